// The mouse on the plot: readout cross, Shift+click point edit, rubber-band zoom and unzoom.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/data_point.h"
#include "graph/graph_painter.h"
#include "graph/plot_geometry.h"
#include "platform/canvas.h"
#include "settings/method_record.h"
#include "settings/quantity.h"

namespace quellaris {

// The four axis limit texts of a method, as typed (or as a zoom wrote them).
struct LimitTexts {
  QuantityText timeMinText;
  QuantityText timeMaxText;
  QuantityText currentMinText;
  QuantityText currentMaxText;
  friend bool operator==(const LimitTexts&, const LimitTexts&) = default;
};

LimitTexts LimitTextsOf(const MethodRecord& method);

// What the window remembers between mouse messages. `FrameRedrawn` is the only other thing that
// changes it.
struct MouseReadoutState {
  int cursorIndex = 0;             // meaningful only while cursorShown
  PixelPoint cursorPos{-1, -1};    // (-1, -1): no cross on screen
  bool cursorShown = false;
  CanvasRect bandRect;             // left, top: the anchor; right, bottom: the moving corner
  bool bandActive = false;
  bool zoomed = false;
  LimitTexts saved;                // the texts from before the first zoom, while zoomed

  friend bool operator==(const MouseReadoutState&, const MouseReadoutState&) = default;
};

// Every frame redraw wipes the cross, so the selection ends with it. The band and the zoom stay.
void FrameRedrawn(MouseReadoutState& state);

// What one message sees of the window, as of the last frame drawn. Pointers are borrowed.
struct MouseContext {
  CanvasRect plot;
  GraphScales scales;
  const AxisRange* timeAxis = nullptr;
  const AxisRange* currentAxis = nullptr;
  const MethodRecord* method = nullptr;  // the working method's limit texts
  std::span<const DataPoint> points;
};

enum class MouseEventKind { LeftDown, LeftDoubleClick, RightDown, Move, RightUp, KeyLeft, KeyRight };

// Client pixel coordinates. `shift` is read for LeftDown, `rightButtonHeld` for Move.
struct MouseEvent {
  MouseEventKind kind = MouseEventKind::LeftDown;
  int x = 0;
  int y = 0;
  bool shift = false;
  bool rightButtonHeld = false;
};

enum class MouseActionKind {
  EraseCross,         // DrawReadoutCross at `at`: the cross is drawn inverted, so erasing draws it again
  DrawCross,          // DrawReadoutCross at `at`
  EraseBand,          // InvertBand(`band`)
  DrawBand,           // InvertBand(`band`)
  SetReadout,         // fields 903, 904, 905 := `time`, `current`, `index`; field 906 := empty
  SetCurrentReadout,  // field 904 := `current`
  MoveSampleCurrent,  // MoveSampleOnCanvas(sample `index`, `newCurrent`)
  ZoomTo,             // ApplyLimitTexts(`texts`), then RepaintGraph
  RestoreTexts,       // ApplyLimitTexts(`texts`) (the texts from before the first zoom)
  Repaint,            // RepaintGraph (which must call FrameRedrawn)
  RunCurrentAxisDialog,  // then slot currentMethod of methods := activeMethod
  RunTimeAxisDialog,     // then the slot as above, then message 9 if TooManyPoints
  EditPotential,         // command 303, exactly as the menu runs it
};

struct MouseAction {
  MouseActionKind kind = MouseActionKind::Repaint;
  PixelPoint at;
  CanvasRect band;
  std::string time;
  std::string current;
  std::string index;
  int sample = 0;
  Real48 newCurrent;
  LimitTexts texts;
};

// Actions in the order the window carries them out; a dialog action comes before the actions that
// must follow it when it has closed.
using MouseActions = std::vector<MouseAction>;

// One message: updates `state` and says what the window must do.
MouseActions HandleMouse(MouseReadoutState& state, const MouseContext& context, const MouseEvent& event);

// The sample nearest in time to pixel column x: a 14-step bisection over the samples (in
// ascending time order) and one step to a strictly nearer neighbour, the earlier one tried
// first. Without samples there is nothing to find: -1.
int FindNearestPoint(const CanvasRect& plot, const AxisRange& timeAxis, std::span<const DataPoint> points, int x);

// The status fields hold 20 characters. A value text that would be longer gives up decimals
// first (the number stays right, only less precise); one whose integer part alone does not fit
// (with its unit when asked for) has no text: nullopt.
std::optional<std::string> FittedValueText(long double value, const AxisRange& axis, bool withUnit);

// `FormatFixed`(value / unitFactor, 0, decimals), a blank and the unit, within 20 characters; a
// value too large for the field reads as 20 '#', as a number that does not fit its cell.
std::string ValueText(long double value, const AxisRange& axis);

// Writes the four texts into the method and parses each pair into its axis; a pair that does not
// parse leaves its axis as it was.
void ApplyLimitTexts(const LimitTexts& texts, MethodRecord& method, AxisRange& timeAxis, AxisRange& currentAxis);

// The readout cross: a 20-pixel horizontal and vertical line through `at`, inverted and clipped to
// the plot. Drawing it twice at one place restores every pixel. The canvas is left in copy mode
// and unclipped.
void DrawReadoutCross(Canvas& canvas, const CanvasRect& plot, PixelPoint at);

// The rubber band, inverted; drawing it twice restores the pixels.
void InvertBand(Canvas& canvas, const CanvasRect& band);

// Shift+click: erases the curve around sample k in the background colour, stores the new current
// in `points` itself and draws the curve around it again; the first and last sample have only one
// neighbouring segment. The canvas is left in copy mode.
void MoveSampleOnCanvas(Canvas& canvas, const GraphScene& scene, const GraphScales& scales,
                        std::span<DataPoint> points, int k, const Real48& newCurrent);

}  // namespace quellaris
