// Values the gtest programs of the graph share: parsed axes and how pixels and rectangles print.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "graph/plot_geometry.h"
#include "settings/quantity.h"
#include "support/parsed_into.h"

namespace quellaris {

inline void PrintTo(const CanvasRect& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
inline void PrintTo(const PixelPoint& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace testing {

// The axis the texts make; a pair that does not parse fails the test and gives an empty axis.
inline AxisRange TimeAxis(std::string_view minText, std::string_view maxText) {
  AxisRange axis;
  EXPECT_TRUE(Into(axis, ParseTimeAxis(minText, maxText))) << minText << " .. " << maxText;
  return axis;
}

inline AxisRange CurrentAxis(std::string_view minText, std::string_view maxText) {
  AxisRange axis;
  EXPECT_TRUE(Into(axis, ParseCurrentAxis(minText, maxText))) << minText << " .. " << maxText;
  return axis;
}

}  // namespace testing
}  // namespace quellaris
