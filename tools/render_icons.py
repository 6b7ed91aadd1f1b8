#!/usr/bin/env python3
"""Renders the two SVG icons into the PNG sizes the hicolor theme is looked up in.

Run once by hand after changing an SVG; the PNGs are committed, so building needs no SVG renderer.
It needs only the librsvg and cairo libraries (Debian librsvg2-2, libcairo2), reached with ctypes.
32 and 64 pixels are the hand-made ICON_1.png and ICON_1@2x.png (ICON_2 likewise) and are not
rendered. Usage: python3 tools/render_icons.py [resources/icons]
"""
import ctypes
import ctypes.util
import os
import sys

SIZES = (16, 22, 24, 48, 128, 256)
ICONS = ("ICON_1", "ICON_2")


class Rectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_double), ("y", ctypes.c_double),
                ("width", ctypes.c_double), ("height", ctypes.c_double)]


def library(name, soname):
    return ctypes.CDLL(ctypes.util.find_library(name) or soname)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources", "icons")
    rsvg = library("rsvg-2", "librsvg-2.so.2")
    cairo = library("cairo", "libcairo.so.2")
    rsvg.rsvg_handle_new_from_file.restype = ctypes.c_void_p
    rsvg.rsvg_handle_new_from_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
    rsvg.rsvg_handle_render_document.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(Rectangle),
                                                 ctypes.POINTER(ctypes.c_void_p)]
    cairo.cairo_image_surface_create.restype = ctypes.c_void_p
    cairo.cairo_create.restype = ctypes.c_void_p
    cairo.cairo_create.argtypes = [ctypes.c_void_p]
    cairo.cairo_destroy.argtypes = [ctypes.c_void_p]
    cairo.cairo_surface_write_to_png.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    cairo.cairo_surface_destroy.argtypes = [ctypes.c_void_p]
    argb32 = 0
    for icon in ICONS:
        error = ctypes.c_void_p()
        handle = rsvg.rsvg_handle_new_from_file(os.path.join(folder, icon + ".svg").encode(), ctypes.byref(error))
        if not handle:
            sys.exit("cannot read " + icon + ".svg")
        for size in SIZES:
            surface = cairo.cairo_image_surface_create(argb32, size, size)
            context = cairo.cairo_create(surface)
            viewport = Rectangle(0, 0, size, size)
            if not rsvg.rsvg_handle_render_document(ctypes.c_void_p(handle), context, ctypes.byref(viewport),
                                                    ctypes.byref(error)):
                sys.exit("cannot render " + icon + ".svg")
            out = os.path.join(folder, "%s-%d.png" % (icon, size))
            if cairo.cairo_surface_write_to_png(surface, out.encode()) != 0:
                sys.exit("cannot write " + out)
            cairo.cairo_destroy(context)
            cairo.cairo_surface_destroy(surface)
            print(out)


if __name__ == "__main__":
    main()
