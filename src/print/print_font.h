// The printed texts' stored font (LogFont) as a QFont for the font dialog, and the dialog's choice back.
#pragma once

#include <QFont>

#include "settings/display_settings.h"

namespace quellaris {

// The stored height counts in the printing's own points (the page scales it by dpi * 0.01), so the
// font dialog shows it as a point size. A negative height is the characters' height and is shown as
// it is; a positive one is the height of the whole cell (the characters and the room above and
// below them), shown as the character height that gives such a cell in that face. Height 0, the
// old system's "default size", is shown as the program's default of 12.
//
// The face name is read as Windows-1252, weight 0 is the default weight 400, italic, underline and
// strike-out are on when their bytes are not 0, fixed pitch when the pitch bits say so; the family
// bits (roman, swiss, modern, script, decorative) pick the fallback for a face the system lacks.
QFont ToQFont(const LogFont& font);

// `stored` with what the user changed in the font dialog: `offered` is the font the dialog showed
// at its start (as the dialog itself took ToQFont's font), `chosen` the one it was closed with.
// Only the fields a QFont holds are changed, and each only when it differs from `offered`: face
// name (cut to 31 bytes of Windows-1252), height (keeping its sign, see ToQFont), weight, italic,
// underline, strike-out and the pitch bits. Width, escapement, orientation, character set,
// precisions, quality and the family bits stay as stored, so picking the same font changes nothing.
LogFont WithChosenFont(const LogFont& stored, const QFont& offered, const QFont& chosen);

}  // namespace quellaris
