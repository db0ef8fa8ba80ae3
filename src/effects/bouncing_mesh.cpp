// The wire mesh: 80 points of 64 stored frames, drawn as 144 lines per frame
// on a black screen, pulsing in width and height, swinging from side to side
// and hopping, beside a fixed dark panel. Pages 0 and 1 take turns.
#include <array>
#include <cmath>
#include <cstdint>

#include "data/buffers.h"
#include "effects/effects.h"
#include "effects/shared.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly {

namespace {

constexpr int kMeshPoints = 80;
constexpr std::uint8_t kPanelColour = 49;
constexpr int kPanelBytes = 30;
constexpr int kPanelFirstRow = 11;
constexpr int kPanelLastRow = 90;
constexpr int kPanelFirstByte = 10;

std::int16_t Round(double v) { return static_cast<std::int16_t>(std::round(v)); }

}  // namespace

void BouncingMesh() {
  std::array<double, 101> MeshStretchX{};  // indexed 1 to 100
  std::array<double, 101> MeshStretchY{};
  std::array<std::int16_t, 101> MeshHop{};
  std::array<std::uint8_t, 40> panel_row{};
  std::array<std::int16_t, kMeshPoints + 1> X{};  // indexed 1 to 80
  std::array<std::int16_t, kMeshPoints + 1> Y{};
  std::array<std::uint16_t, kMeshPoints + 1> colour{};

  // Set-up: black, and a ramp from black to a slightly reddish grey.
  WriteDac(0, 0, 0, 0);
  ClearDrawPage(0);
  for (int i = 1; i <= 140; ++i) {
    WriteDac(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(Round(i / 2.5)),
             static_cast<std::uint8_t>(Round(i / 3.0)), static_cast<std::uint8_t>(Round(i / 3.0)));
  }

  double a = 0.0;
  double b = 0.0;
  for (int q = 1; q <= 100; ++q) {
    a = a + 0.4;
    b = b + 0.2;
    MeshStretchX[q] = 1.0 + 0.2 * std::sin(a);
    MeshStretchY[q] = 1.0 - 0.2 * std::sin(a);
    MeshHop[q] = Round(50.0 * std::sin(b));
  }

  // Frame state. The first frame draws on page 0 and shows page 1; from
  // then on the two pages alternate.
  std::uint8_t f = 2;
  double sx = 1.0;
  double sy = 1.0;
  std::int16_t s = 0;
  bool swing_left = false;
  std::int16_t h = -10;
  std::uint16_t j = 30;
  std::uint16_t cycles = 0;
  std::uint8_t draw_page = 0;
  std::uint8_t show_page = 1;
  panel_row.fill(kPanelColour);
  const auto last_cycle = static_cast<std::uint16_t>(3 * Effects().CpuClass + 9);

  SetDrawPage(1);
  ClearDrawPage(0);
  SetDrawPage(0);
  ClearDrawPage(0);

  auto line = [&](int p, int q) {
    DrawLine(static_cast<std::uint16_t>(X[p]), static_cast<std::uint16_t>(Y[p]),
             static_cast<std::uint16_t>(X[q]), static_cast<std::uint16_t>(Y[q]), colour[p]);
  };

  // Each pass of the loop is one call of pc::RunFrame, which says whether it goes on.
  const auto frame_body = [&] {
    SetDrawPage(draw_page);
    ShowPage(show_page);
    ClearDrawPage(0);
    if (KeyWaiting()) return false;

    // The map mask is still 0x0F from the clear: each byte is four pixels.
    for (int row = kPanelFirstRow; row <= kPanelLastRow; ++row) {
      const auto offset = static_cast<std::uint16_t>(Graphics().DrawOffset + row * 80 + kPanelFirstByte);
      // for i < kPanelBytes: Poke(offset + i, panel_row[i])
      pc::PokeRun(offset, panel_row.data(), kPanelBytes);
    }

    for (int v = 1; v <= kMeshPoints; ++v) {
      const int x = Buffers().PointTableX(static_cast<std::size_t>(v), f);
      const int y = Buffers().PointTableY(static_cast<std::size_t>(v), f);
      const int z = Buffers().PointTableZ(static_cast<std::size_t>(v), f);
      X[v] = static_cast<std::int16_t>(Round((x - 80) * sx + s) + 160);
      Y[v] = static_cast<std::int16_t>(Round((y - 80) * sy - h) + 145);
      colour[v] = static_cast<std::uint16_t>(z + 70);
    }

    // 8 rows of 10 points: each row an open chain, columns 1 to 9 closed
    // rings of 8 points, column 10 without lines across the rows.
    for (int r = 0; r <= 7; ++r) {
      for (int k = 1; k <= 9; ++k) line(10 * r + k, 10 * r + k + 1);
    }
    for (int k = 1; k <= 9; ++k) {
      for (int r = 0; r <= 6; ++r) line(10 * r + k, 10 * r + 10 + k);
    }
    for (int k = 1; k <= 9; ++k) line(70 + k, k);

    if (f == 64) f = 2;
    sx = MeshStretchX[f];
    sy = MeshStretchY[f];
    f = static_cast<std::uint8_t>(f + 1);

    if (!swing_left) s = static_cast<std::int16_t>(s + 2);
    if (s == 56) swing_left = true;
    if (swing_left) s = static_cast<std::int16_t>(s - 2);
    if (s == -70) swing_left = false;

    if (draw_page == 1) {
      draw_page = 0;
      show_page = 1;
    } else {
      draw_page = 1;
      show_page = 0;
    }

    j = static_cast<std::uint16_t>(j + 1);
    h = MeshHop[j];
    if (j == 46) {
      j = 30;
      cycles = static_cast<std::uint16_t>(cycles + 1);
    }
    if (cycles == last_cycle) return false;
    return true;
  };
  while (pc::RunFrame(frame_body)) {
  }
}

}  // namespace brenthaly
