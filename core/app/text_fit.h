#pragma once

// Cutting a text to a width with an ellipsis, at whole user-perceived
// characters. A pure function, usable from any thread.

#include <functional>
#include <string>
#include <string_view>

namespace tsr {

struct TextFit {
  using Measure = std::function<double(std::string_view text)>;

  // The text when it fits; the empty text when not even "…" fits; else the
  // most leading characters followed by "…" that fit, found by binary
  // search. `measure` is assumed to grow with the text; one that does not
  // gives some cut, never a read past the text. Calls it at most
  // ceil(log2(characters)) + 2 times.
  static std::string truncate(std::string_view text, double width, const Measure& measure);
};

}  // namespace tsr
