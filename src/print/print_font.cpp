#include "print/print_font.h"

#include <QFontInfo>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/qt_canvas.h"
#include "platform/text_codec.h"

namespace quellaris {

namespace {

constexpr int kDefaultHeight = 12;
constexpr int kDefaultWeight = 400;  // what weight 0 means

// The low two bits of pitchAndFamily: the pitch.
constexpr std::uint8_t kPitchMask = 0x03;
constexpr std::uint8_t kFixedPitch = 1;
constexpr std::uint8_t kDefaultPitch = 0;

// How much taller a character cell of this face is than its characters (at least 1).
qreal CellPerCharacter(QFont font) {
  constexpr int kProbePixels = 1000;
  font.setPixelSize(kProbePixels);
  const qreal cell = QFontMetricsF(font).height();
  return cell > kProbePixels ? cell / kProbePixels : 1.0;
}

std::int16_t ToHeight(long long value) {
  return static_cast<std::int16_t>(std::clamp<long long>(value, std::numeric_limits<std::int16_t>::min(),
                                                         std::numeric_limits<std::int16_t>::max()));
}

// The stored height for the point size of `chosen`, as a character height when `stored` was one.
std::int16_t HeightOf(const QFont& chosen, std::int16_t stored) {
  const qreal points = chosen.pointSizeF() > 0 ? chosen.pointSizeF() : QFontInfo(chosen).pointSizeF();
  if (stored < 0) return ToHeight(-std::max(1LL, std::llround(points)));
  return ToHeight(std::max(1LL, std::llround(points * CellPerCharacter(chosen))));
}

bool FixedPitch(const QFont& font) { return QFontInfo(font).fixedPitch(); }

}  // namespace

QFont ToQFont(const LogFont& stored) {
  QFont font;
  font.setFamily(QString::fromStdString(Windows1252ToUtf8(stored.faceName.view())));
  font.setStyleHint(StyleHintOfFamily(stored.pitchAndFamily));
  font.setWeight(QFont::Weight(stored.weight == 0 ? kDefaultWeight : std::clamp<int>(stored.weight, 1, 1000)));
  font.setItalic(stored.italic != 0);
  font.setUnderline(stored.underline != 0);
  font.setStrikeOut(stored.strikeOut != 0);
  font.setFixedPitch((stored.pitchAndFamily & kPitchMask) == kFixedPitch);
  if (stored.height < 0) {
    font.setPointSizeF(-static_cast<qreal>(stored.height));
  } else {
    const int cell = stored.height == 0 ? kDefaultHeight : stored.height;
    font.setPointSizeF(cell / CellPerCharacter(font));
  }
  return font;
}

LogFont WithChosenFont(const LogFont& stored, const QFont& offered, const QFont& chosen) {
  LogFont font = stored;
  const bool faceChanged = chosen.family() != offered.family();
  if (faceChanged) font.faceName.Set(Utf8ToWindows1252(chosen.family().toStdString()));
  // A new face in the same point size makes a different cell, so a cell height follows the face.
  if (chosen.pointSizeF() != offered.pointSizeF() || (faceChanged && stored.height > 0)) {
    font.height = HeightOf(chosen, stored.height);
  }
  if (chosen.weight() != offered.weight()) font.weight = static_cast<std::int16_t>(chosen.weight());
  if (chosen.italic() != offered.italic()) font.italic = chosen.italic() ? 1 : 0;
  if (chosen.underline() != offered.underline()) font.underline = chosen.underline() ? 1 : 0;
  if (chosen.strikeOut() != offered.strikeOut()) font.strikeOut = chosen.strikeOut() ? 1 : 0;
  if (faceChanged && FixedPitch(chosen) != FixedPitch(offered)) {
    font.pitchAndFamily = static_cast<std::uint8_t>((font.pitchAndFamily & ~kPitchMask) |
                                                    (FixedPitch(chosen) ? kFixedPitch : kDefaultPitch));
  }
  return font;
}

}  // namespace quellaris
