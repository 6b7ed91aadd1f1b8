// The graph of an experiment as a picture: what the window shows at a given client size.
#pragma once

#include <QImage>

#include <span>

#include "files/data_point.h"
#include "files/experiment_file.h"
#include "settings/display_settings.h"
#include "settings/method_record.h"

namespace quellaris {

struct ClientImage {
  QImage image;  // Format_RGB32, the client area's size
  // An axis whose texts did not parse was drawn with the default method's axis and its texts.
  bool timeAxisReplaced = false;
  bool currentAxisReplaced = false;
};

// The client area of the window showing these samples with this method's limit texts: window
// colour, frame, grid, labels and curve in the given graph style, with the default system colours
// and the application's font; `overlay` drawn over the curve as the window draws it. Needs a
// QGuiApplication; width and height of at least 1.
ClientImage RenderClientImage(const MethodRecord& method, std::span<const DataPoint> points, const GraphStyle& style,
                              int width, int height, std::span<const DataPoint> overlay = {});

// The client area of the window showing this experiment, in the default graph style.
ClientImage RenderClientImage(const Experiment& experiment, int width, int height);

}  // namespace quellaris
