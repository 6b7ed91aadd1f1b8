# What `cmake --install` puts beside the two programs (installed by their own folders): the
# desktop entry, the AppStream metainfo, the MIME type of experiment files, the icons in the
# hicolor theme, the manual pages and the copyright file.
include(GNUInstallDirs)

# In Debian's machine-readable form, where the package's documents live (named after the package,
# not after the project).
install(FILES ${PROJECT_SOURCE_DIR}/resources/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quellaris)

set(QUELLARIS_APP_ID org.quellaris.Quellaris)
# The experiment files' type, and the icon name the shared MIME database derives from it.
set(QUELLARIS_MIME_ICON application-x-quellaris-experiment)

# Manual pages, with the version filled in, compressed as Debian keeps them.
find_program(QUELLARIS_GZIP gzip REQUIRED)
foreach(page quellaris quellaris-sim)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     COMMAND ${QUELLARIS_GZIP} -9nc ${CMAKE_BINARY_DIR}/man/${page}.1 > ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 VERBATIM)
  list(APPEND QUELLARIS_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(quellaris_man_pages ALL DEPENDS ${QUELLARIS_MAN_PAGES})
install(FILES ${QUELLARIS_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(QUELLARIS_GUI)
  set(resources ${PROJECT_SOURCE_DIR}/resources)
  install(FILES ${resources}/${QUELLARIS_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${resources}/${QUELLARIS_APP_ID}.metainfo.xml ${CMAKE_BINARY_DIR}/share/${QUELLARIS_APP_ID}.metainfo.xml
                 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/share/${QUELLARIS_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${resources}/quellaris-experiment.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME quellaris.xml)

  # ICON_1 is the program, ICON_2 the experiment document. 32 and 64 pixels are the window's own
  # icons; the other sizes were rendered from the SVGs by tools/render_icons.py.
  set(icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${resources}/icons/ICON_1.svg DESTINATION ${icons}/scalable/apps RENAME quellaris.svg)
  install(FILES ${resources}/icons/ICON_2.svg DESTINATION ${icons}/scalable/mimetypes RENAME ${QUELLARIS_MIME_ICON}.svg)
  foreach(size 16 22 24 32 48 64 128 256)
    if(size EQUAL 32)
      set(suffix "")
    elseif(size EQUAL 64)
      set(suffix "@2x")
    else()
      set(suffix "-${size}")
    endif()
    install(FILES ${resources}/icons/ICON_1${suffix}.png DESTINATION ${icons}/${size}x${size}/apps RENAME quellaris.png)
    install(FILES ${resources}/icons/ICON_2${suffix}.png DESTINATION ${icons}/${size}x${size}/mimetypes
            RENAME ${QUELLARIS_MIME_ICON}.png)
  endforeach()
endif()
