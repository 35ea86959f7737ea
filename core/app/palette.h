#pragma once

// The one fixed palette of the host's drawing: twenty colour roles, each with
// a colour for the light and one for the dark appearance, the WCAG 2 contrast
// of two colours and the text-on-background pairs the palette promises to
// keep readable. Constant data and pure functions: no lock, no allocation
// beyond the text hex() returns; usable from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/raw_value_table.h"

namespace tsr {

// Components from 0 to 1.
struct RGB {
  double r = 0;
  double g = 0;
  double b = 0;

  bool operator==(const RGB&) const = default;
};

enum class Appearance { light, dark };

enum class PaletteToken {
  paper, sheet, sheet2, sheet3, ink, ink2, ink3, rule, rule2, ledger,
  pen, penTint, onPen, hl, ok, okTint, warn, warnTint, red, redTint,
};

// The tokens with their raw values (the case names), in declaration order.
inline constexpr RawValueTable<PaletteToken, 20> kPaletteTokens = {{
    {PaletteToken::paper, "paper"},
    {PaletteToken::sheet, "sheet"},
    {PaletteToken::sheet2, "sheet2"},
    {PaletteToken::sheet3, "sheet3"},
    {PaletteToken::ink, "ink"},
    {PaletteToken::ink2, "ink2"},
    {PaletteToken::ink3, "ink3"},
    {PaletteToken::rule, "rule"},
    {PaletteToken::rule2, "rule2"},
    {PaletteToken::ledger, "ledger"},
    {PaletteToken::pen, "pen"},
    {PaletteToken::penTint, "penTint"},
    {PaletteToken::onPen, "onPen"},
    {PaletteToken::hl, "hl"},
    {PaletteToken::ok, "ok"},
    {PaletteToken::okTint, "okTint"},
    {PaletteToken::warn, "warn"},
    {PaletteToken::warnTint, "warnTint"},
    {PaletteToken::red, "red"},
    {PaletteToken::redTint, "redTint"},
}};

inline constexpr std::array<PaletteToken, 20> kAllPaletteTokens = casesOf(kPaletteTokens);

std::string_view rawValue(PaletteToken token);
// The case names exactly; nothing for any other text.
std::optional<PaletteToken> paletteTokenFromRawValue(std::string_view raw);

struct Palette {
  struct TextPair {
    PaletteToken text;
    PaletteToken background;

    bool operator==(const TextPair&) const = default;
  };

  // "#" and six lower-case hexadecimal digits.
  static std::string hex(PaletteToken token, Appearance appearance);
  static RGB rgb(PaletteToken token, Appearance appearance);
  // The WCAG 2 contrast ratio, from 1 to 21; the order does not matter.
  static double contrast(const RGB& a, const RGB& b);

  static constexpr std::array<TextPair, 24> textPairs = {{
      {PaletteToken::ink, PaletteToken::sheet},
      {PaletteToken::ink, PaletteToken::sheet2},
      {PaletteToken::ink, PaletteToken::paper},
      {PaletteToken::ink2, PaletteToken::sheet},
      {PaletteToken::ink2, PaletteToken::sheet2},
      {PaletteToken::ink2, PaletteToken::paper},
      {PaletteToken::ink3, PaletteToken::sheet},
      {PaletteToken::ink3, PaletteToken::sheet2},
      {PaletteToken::ink3, PaletteToken::paper},
      {PaletteToken::ink, PaletteToken::hl},
      {PaletteToken::ink, PaletteToken::ledger},
      {PaletteToken::ink, PaletteToken::penTint},
      {PaletteToken::pen, PaletteToken::sheet},
      {PaletteToken::pen, PaletteToken::sheet2},
      {PaletteToken::pen, PaletteToken::penTint},
      {PaletteToken::onPen, PaletteToken::pen},
      {PaletteToken::ok, PaletteToken::paper},
      {PaletteToken::ok, PaletteToken::okTint},
      {PaletteToken::warn, PaletteToken::warnTint},
      {PaletteToken::warn, PaletteToken::paper},
      {PaletteToken::red, PaletteToken::redTint},
      {PaletteToken::red, PaletteToken::sheet},
      {PaletteToken::ink2, PaletteToken::sheet3},
      {PaletteToken::ink, PaletteToken::warnTint},
  }};
};

}  // namespace tsr
