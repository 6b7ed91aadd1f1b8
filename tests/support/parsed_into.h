// Into: a parse result taken into a test's variable, for tests written against the old out-style.
#pragma once

#include <optional>

namespace quellaris::testing {

// `target` := the parsed value, left as it was when nothing parsed; true when something did.
template <class T>
bool Into(T& target, const std::optional<T>& parsed) {
  if (!parsed) return false;
  target = *parsed;
  return true;
}

}  // namespace quellaris::testing
