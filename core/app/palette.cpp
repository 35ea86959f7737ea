#include "core/app/palette.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tsr {
namespace {

struct Colours {
  uint32_t light;
  uint32_t dark;
};

// Indexed by token, in declaration order: made at compile time, so there is
// no first use to guard.
constexpr std::array<Colours, 20> kTable = {{
    {0xecf0ea, 0x111714},  // paper
    {0xf8faf6, 0x18201c},  // sheet
    {0xe2e8df, 0x1f2924},  // sheet2
    {0xd5ddd2, 0x29342e},  // sheet3
    {0x15201a, 0xe3eae4},  // ink
    {0x3c4a43, 0xb3bfb7},  // ink2
    {0x56645d, 0x909d95},  // ink3
    {0xc9d3c6, 0x2e3a34},  // rule
    {0x9dae9a, 0x4a5951},  // rule2
    {0xdfe6dc, 0x1c2520},  // ledger
    {0x1d4e9e, 0x86aef2},  // pen
    {0xdae4f5, 0x1f2e48},  // penTint
    {0xffffff, 0x0e1420},  // onPen
    {0xf3e2a6, 0x4d4117},  // hl
    {0x2a7442, 0x74c98f},  // ok
    {0xdcecdf, 0x1c3324},  // okTint
    {0x855600, 0xe5b654},  // warn
    {0xf4e6c4, 0x3a2f14},  // warnTint
    {0xae2a22, 0xf08c80},  // red
    {0xf5ddd9, 0x3b201d},  // redTint
}};
static_assert(kTable.size() == kAllPaletteTokens.size());

uint32_t colour(PaletteToken token, Appearance appearance) {
  const Colours& colours = kTable[static_cast<size_t>(token)];
  return appearance == Appearance::light ? colours.light : colours.dark;
}

// sRGB to linear light, with the sRGB threshold 0.04045.
double linear(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const RGB& colour) {
  return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

}  // namespace

std::string_view rawValue(PaletteToken token) { return rawValueIn(kPaletteTokens, token); }

std::optional<PaletteToken> paletteTokenFromRawValue(std::string_view raw) {
  return valueIn(kPaletteTokens, raw);
}

std::string Palette::hex(PaletteToken token, Appearance appearance) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(colour(token, appearance)));
  return text;
}

RGB Palette::rgb(PaletteToken token, Appearance appearance) {
  const uint32_t value = colour(token, appearance);
  return RGB{static_cast<double>((value >> 16) & 0xff) / 255,
             static_cast<double>((value >> 8) & 0xff) / 255,
             static_cast<double>(value & 0xff) / 255};
}

double Palette::contrast(const RGB& a, const RGB& b) {
  const double first = luminance(a);
  const double second = luminance(b);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

}  // namespace tsr
