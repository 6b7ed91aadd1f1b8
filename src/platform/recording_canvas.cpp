/*
 * Logs drawing calls in order, so that a test can ask afterwards what was drawn and in which
 * state. Each drawing method appends an entry through Record, which copies the running state, and
 * then fills in its arguments. Methods that select, move or clip change the running state only
 * after that, so an entry shows the state before its own effect. The line queries rebuild segments
 * from these snapshots.
 */
#include "platform/recording_canvas.h"

#include <algorithm>
#include <iterator>

namespace quellaris {

bool operator==(const Pen& a, const Pen& b) {
  return a.style == b.style && a.width == b.width && a.colour == b.colour;
}

bool operator==(const Brush& a, const Brush& b) { return a.colour == b.colour && a.hollow == b.hollow; }

// The returned reference points into calls_, so it must be filled in before the next Record, which
// may reallocate the vector.
CanvasCall& RecordingCanvas::Record(CanvasOp op) {
  CanvasCall& call = calls_.emplace_back();
  call.op = op;
  call.state = state_;
  return call;
}

// Resets the state too, so the next recording starts with default pen, position and no clip.
void RecordingCanvas::Clear() {
  calls_.clear();
  state_ = CanvasState{};
}

void RecordingCanvas::SelectPen(const Pen& pen) {
  Record(CanvasOp::SelectPen).pen = pen;
  state_.pen = pen;
}

void RecordingCanvas::SelectBrush(const Brush& brush) {
  Record(CanvasOp::SelectBrush).brush = brush;
  state_.brush = brush;
}

void RecordingCanvas::SelectFont(const CanvasFont& font) {
  Record(CanvasOp::SelectFont).font = font;
  state_.font = font;
}

void RecordingCanvas::SetBkColor(CanvasColour colour) {
  Record(CanvasOp::SetBkColor).colour = colour;
  state_.bkColour = colour;
}

void RecordingCanvas::SetTextColor(CanvasColour colour) {
  Record(CanvasOp::SetTextColor).colour = colour;
  state_.textColour = colour;
}

void RecordingCanvas::SetRop2(RasterOp op) {
  Record(CanvasOp::SetRop2).rop = op;
  state_.rop = op;
}

void RecordingCanvas::MoveTo(int x, int y) {
  CanvasCall& call = Record(CanvasOp::MoveTo);
  call.x = x;
  call.y = y;
  state_.x = x;
  state_.y = y;
}

// Moving the position to the end point lets consecutive LineTo calls join up.
void RecordingCanvas::LineTo(int x, int y) {
  CanvasCall& call = Record(CanvasOp::LineTo);
  call.x = x;
  call.y = y;
  state_.x = x;
  state_.y = y;
}

void RecordingCanvas::Rectangle(const CanvasRect& rect) { Record(CanvasOp::Rectangle).rect = rect; }

void RecordingCanvas::FillRect(const CanvasRect& rect, CanvasColour colour) {
  CanvasCall& call = Record(CanvasOp::FillRect);
  call.rect = rect;
  call.colour = colour;
}

void RecordingCanvas::InvertRect(const CanvasRect& rect) { Record(CanvasOp::InvertRect).rect = rect; }

void RecordingCanvas::DrawText(std::string_view text, const CanvasRect& rect, TextAlign align,
                               TextVertical vertical) {
  CanvasCall& call = Record(CanvasOp::DrawText);
  // Copies the characters, since the view may not outlive the call.
  call.text = std::string(text);
  call.rect = rect;
  call.align = align;
  call.vertical = vertical;
}

void RecordingCanvas::IntersectClipRect(const CanvasRect& rect) {
  Record(CanvasOp::IntersectClipRect).rect = rect;
  if (!state_.clip) {
    state_.clip = rect;
    return;
  }
  // Clips only narrow: left 0, right 10 met by left 4, right 20 gives left 4, right 10. Disjoint
  // rectangles leave an edge pair reversed.
  CanvasRect& c = *state_.clip;
  c = {std::max(c.left, rect.left), std::max(c.top, rect.top), std::min(c.right, rect.right),
       std::min(c.bottom, rect.bottom)};
}

void RecordingCanvas::ResetClip() {
  Record(CanvasOp::ResetClip);
  state_.clip.reset();
}

std::vector<CanvasCall> RecordingCanvas::CallsOf(CanvasOp op) const {
  std::vector<CanvasCall> out;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out), [op](const CanvasCall& c) { return c.op == op; });
  return out;
}

std::vector<CanvasSegment> RecordingCanvas::Segments() const {
  std::vector<CanvasSegment> out;
  for (const CanvasCall& c : calls_) {
    // The snapshot still holds the starting point: MoveTo(2, 3) then LineTo(2, 9) gives the
    // segment 2, 3 to 2, 9.
    if (c.op == CanvasOp::LineTo) out.push_back({c.state.x, c.state.y, c.x, c.y, c.state});
  }
  return out;
}

std::vector<int> RecordingCanvas::VerticalLinesWith(const Pen& pen) const {
  std::vector<int> out;
  for (const CanvasSegment& s : Segments()) {
    // A segment of no length counts as neither vertical nor horizontal. Repeated lines stay in the
    // result as duplicates.
    if (s.vertical() && s.state.pen == pen) out.push_back(s.x0);
  }
  return out;
}

std::vector<int> RecordingCanvas::HorizontalLinesWith(const Pen& pen) const {
  std::vector<int> out;
  for (const CanvasSegment& s : Segments()) {
    if (s.horizontal() && s.state.pen == pen) out.push_back(s.y0);
  }
  return out;
}

}  // namespace quellaris
