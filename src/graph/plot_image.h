// The graph of an experiment as a picture: what the window shows at a given client size, and the
// `plot` command that writes it as a PNG file.
#pragma once

#include <QImage>

#include <ostream>
#include <span>
#include <string_view>

#include "files/experiment_file.h"

namespace quellaris {

struct ClientImage {
  QImage image;  // Format_RGB32, the client area's size
  // An axis whose texts did not parse was drawn with the default method's axis and its texts.
  bool timeAxisReplaced = false;
  bool currentAxisReplaced = false;
};

// The client area of the window showing this experiment: window colour, frame, grid, labels and
// curve, with the default graph style, the default system colours and the application's font.
// Needs a QGuiApplication; width and height of at least 1.
ClientImage RenderClientImage(const Experiment& experiment, int width, int height);

inline constexpr int kPlotDefaultWidth = 1024;
inline constexpr int kPlotDefaultHeight = 768;
inline constexpr int kPlotLargestSide = 10000;

// `quellaris plot FILE.qls OUT.png [--size WIDTHxHEIGHT]`; `args` are the words after "plot".
// Exit 0 done, 1 unreadable or bad experiment or unwritable output (one line on `err` naming the
// file and the reason), 2 wrong command line. The PNG is written to a temporary file and renamed,
// so a failure leaves no file behind. Needs a QGuiApplication.
int RunPlotCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace quellaris
