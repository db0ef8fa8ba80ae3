/*
 * Letters the logo mask and the two end texts into 320 x 240 pictures of palette numbers, and
 * supplies the end texts' palette. Ink turns text into a 0/1 layer and Reach turns that layer into
 * distances, from which outlines are picked by threshold. Both end texts go through Overlay, whose
 * colour numbers have to agree with DefaultVgaPalette. The logo mask takes the same two steps but
 * draws with colour 1 alone.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "font.h"
#include "scenes.h"

namespace pictures {

namespace {

// Marks every pixel of `text` at scale (sx, sy) in a 0/1 layer.
std::vector<std::uint8_t> Ink(std::string_view text, double x0, double y0, double sx, double sy) {
  std::vector<std::uint8_t> ink(320 * 240, 0);
  Letter(text, x0, y0, sx, sy, [&](int x, int y) {
    // Letter scans a pixel beyond each glyph box and text may hang over an edge, so painting is
    // clipped: at y 218 and scale 2 the scan runs to row 242.
    if (x >= 0 && y >= 0 && x < 320 && y < 240) ink[static_cast<std::size_t>(y * 320 + x)] = 1;
  });
  return ink;
}

// Distance in pixels (up to `reach`) from each pixel to the nearest ink.
std::vector<double> Reach(const std::vector<std::uint8_t>& ink, int reach) {
  // Pixels out of reach keep reach + 1. The search window is square, so its corners are measured
  // too: with reach 1 a diagonal neighbour gets 1.41, not 1.
  std::vector<double> d(ink.size(), reach + 1.0);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (!ink[static_cast<std::size_t>(y * 320 + x)]) continue;
      for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
          const int px = x + dx, py = y + dy;
          if (px < 0 || py < 0 || px >= 320 || py >= 240) continue;
          double& v = d[static_cast<std::size_t>(py * 320 + px)];
          v = std::min(v, std::sqrt(double(dx * dx + dy * dy)));
        }
      }
    }
  }
  return d;
}

int Centred(std::string_view text, double sx) { return Round((320 - TextWidth(text) * sx) / 2); }

// The end scroller's colours: 3 lets the stripes through, 2 tints them,
// everything else shows the VGA's default colours (1 is white there).
constexpr int kClear = 3, kTint = 2, kWhite = 1, kBlack = 0;
// Entries of the hue wheels in DefaultVgaPalette: 44 is 32 + 12, hue 12 of the first wheel, {63,
// 63, 0}; 92 is the same hue two wheels on, {63, 63, 45}.
constexpr int kYellow = 44, kAmber = 43, kOrange = 42, kPaleYellow = 92, kSky = 78;

// One centred line, with y at the top of the glyph box. Since colour 0 selects the gradient, flat
// black cannot be asked for.
struct Line {
  std::string_view text;
  int y;
  double scale;
  int colour;  // 0: yellow to orange down the letters
};

// Text with a black drop shadow on tinted panels.
Picture Overlay(const std::vector<Line>& lines, const std::vector<std::array<int, 4>>& panels) {
  Picture pic(240, kClear);
  for (const auto& pnl : panels) {
    pic.FillRect(pnl[0], pnl[1], pnl[2], pnl[3], kTint);
    pic.HLine(pnl[0], pnl[2], pnl[1], kBlack);
    pic.HLine(pnl[0], pnl[2], pnl[3], kBlack);
    pic.HLine(pnl[0] + 2, pnl[2] - 2, pnl[1] + 2, kAmber);
    pic.HLine(pnl[0] + 2, pnl[2] - 2, pnl[3] - 2, kAmber);
  }
  for (const Line& l : lines) {
    const int x0 = Centred(l.text, l.scale);
    const auto shadow = Ink(l.text, x0 + l.scale, l.y + l.scale, l.scale, l.scale);
    const auto ink = Ink(l.text, x0, l.y, l.scale, l.scale);
    const auto around = Reach(ink, 1);
    // Black covers the shadow, one glyph pixel right and down, and the ink with its four direct
    // neighbours. The ink is recoloured afterwards, so this pass has to come first.
    for (std::size_t i = 0; i < ink.size(); ++i) {
      if (shadow[i] || around[i] <= 1.0) pic.pixels[i] = kBlack;
    }
    for (std::size_t i = 0; i < ink.size(); ++i) {
      if (!ink[i]) continue;
      int c = l.colour;
      if (c == 0) {
        // t goes from 0 to 1 over glyph rows 3 to 9. At y 62 and scale 4 it starts at row 74: pale
        // yellow to row 81, yellow to 88, amber to 94, then orange.
        const double t = (static_cast<int>(i / 320) - (l.y + 3 * l.scale)) / (6.0 * l.scale);
        c = t < 0.3 ? kPaleYellow : (t < 0.6 ? kYellow : (t < 0.85 ? kAmber : kOrange));
      }
      pic.pixels[i] = static_cast<std::uint8_t>(c);
    }
  }
  return pic;
}

}  // namespace

Picture LogoMask() {
  Picture pic(240);
  constexpr std::string_view kName = "quorvaxe";
  const double sx = 5, sy = 8;
  const int x0 = Centred(kName, sx), y0 = 40;
  const auto ink = Ink(kName, x0, y0, sx, sy);
  // Reach 4 covers the outline's outer limit of 3.5. Its inner limit leaves two clear pixels
  // straight out from a letter.
  const auto dist = Reach(ink, 4);
  const int top = y0 + 3 * 8, bottom = y0 + 9 * 8;
  for (int y = 0; y < 239; ++y) {
    for (int x = 0; x < 320; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * 320 + x);
      bool on = false;
      if (ink[i]) {
        // Slits across the lower part, closer together towards the bottom.
        const int depth = y - top;
        const int span = bottom - top;
        on = true;
        // Depth 0 is row 64 and the span is 48, so slits fall below depth 24: at 30 and 36 with
        // gap 6, then at 40 and 44 with gap 4. That cuts rows 94, 100, 104 and 108.
        if (depth > span / 2 && y < bottom) {
          const int gap = depth > span * 3 / 4 ? 4 : 6;
          on = (depth % gap) != 0;
        }
      } else if (dist[i] > 2.0 && dist[i] <= 3.5) {
        on = true;  // an outline a little off the letters
      }
      if (on) pic.Put(x, y, 1);
    }
  }
  // The demo's name between two rules beneath the logo.
  constexpr std::string_view kDemo = "brenthaly";
  const int dx = Centred(kDemo, 2);
  Letter(kDemo, dx, 150, 2, 2, [&](int x, int y) { pic.Put(x, y, 1); });
  const int width = Round(TextWidth(kDemo) * 2.0);
  for (int y = 162; y <= 164; ++y) {
    pic.HLine(x0 + 4, dx - 10, y, 1);
    pic.HLine(dx + width + 8, 320 - x0 - 4, y, 1);
  }
  return pic;
}

Picture EndTextOne() {
  return Overlay({{"thanks for watching", 14, 2, kWhite},
                  {"brenthaly", 62, 4, 0},
                  {"a quorvaxe production", 122, 2, kWhite},
                  {"released in 1995", 150, 2, kSky},
                  {"music, code and pixels", 196, 2, kWhite},
                  {"all made by ourselves", 218, 2, kWhite}},
                 {{6, 6, 313, 44}, {6, 186, 313, 239}});
}

Picture EndTextTwo() {
  return Overlay({{"greetings to", 4, 2, 0},
                  {"the lost pixels", 34, 2, kWhite},
                  {"copper kings", 54, 2, kWhite},
                  {"raster riders", 74, 2, kWhite},
                  {"nordic vectors", 94, 2, kWhite},
                  {"sine wave society", 114, 2, kWhite},
                  {"write to quorvaxe", 150, 2, kYellow},
                  {"box 321, 99999 nowhere", 172, 2, kWhite},
                  {"quorvaxe", 194, 4, 0}},
                 {{6, 28, 313, 136}, {6, 144, 313, 194}});
}

Palette DefaultVgaPalette() {
  Palette p;
  static constexpr Rgb kEga[16] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                   {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                   {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                   {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  for (int i = 0; i < 16; ++i) p.Set(i, kEga[i]);
  static constexpr int kGrey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) p.Set(16 + i, {kGrey[i], kGrey[i], kGrey[i]});
  // Three brightnesses, three saturations, 24 hues each.
  static constexpr int kLevels[3][3][5] = {
      {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63}},
      {{0, 7, 14, 21, 28}, {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28}},
      {{0, 4, 8, 12, 16}, {8, 10, 12, 14, 16}, {11, 12, 13, 15, 16}}};
  int index = 32;
  for (const auto& bright : kLevels) {
    for (const auto& lv : bright) {
      // Hue wheel: blue, magenta, red, yellow, green, cyan and back.
      for (int h = 0; h < 24; ++h) {
        // In each segment one channel stays at lv[4], one at lv[0] and the third moves between
        // them. Hue 9 is segment 2, step 1: in the first wheel {63, 16, 0}, stored as entry 41.
        const int seg = h / 4;
        const int k = h % 4;
        int r = 0, g = 0, b = 0;
        switch (seg) {
          case 0: r = lv[k]; g = lv[0]; b = lv[4]; break;
          case 1: r = lv[4]; g = lv[0]; b = lv[4 - k]; break;
          case 2: r = lv[4]; g = lv[k]; b = lv[0]; break;
          case 3: r = lv[4 - k]; g = lv[4]; b = lv[0]; break;
          case 4: r = lv[0]; g = lv[4]; b = lv[k]; break;
          default: r = lv[0]; g = lv[4 - k]; b = lv[4]; break;
        }
        p.Set(index++, {r, g, b});
      }
    }
  }
  // Has to follow the first loop, which sets entry 1 to {0, 0, 42}; the white lettering uses this
  // entry.
  p.Set(1, {60, 60, 60});
  return p;
}

}  // namespace pictures
