// "tursas from space": the old sea monster of the northern tales, adrift in
// space above a blue planet. Space, stars and the planet use colours 0..55
// (they wash to white while the picture swirls); the beast uses 56..255 and
// keeps its colours, so it stands out against the white.
#include <algorithm>
#include <cmath>
#include <vector>

#include "scenes.h"

namespace pictures {
namespace {

constexpr int kSpace = 1;    // 1..23 black to the nebula's brightest
constexpr int kPlanet = 24;  // 24..39 night side to day side
constexpr int kAir = 40;     // 40..47 the planet's atmosphere, faint to bright
constexpr int kStar = 48;    // 48..55 faint to bright
constexpr int kSkin = 56;    // 56..103 the beast's hide, dark to light (48)
constexpr int kUnder = 104;  // 104..127 tentacle undersides and suckers (24)
constexpr int kIris = 136;   // 136..159 the eye, dark rim to golden centre (24)
constexpr int kPupil = 168;  // 168..171 the slit and the wet glint
constexpr int kRim = 176;    // 176..191 light from the planet on the hide (16)

struct Lit {
  double nx, ny, nz;
};

// Light from the upper right (the sun) and from the planet below left.
double KeyLight(const Lit& n) { return std::max(0.0, n.nx * 0.55 - n.ny * 0.45 + n.nz * 0.70); }
double PlanetLight(const Lit& n) { return std::max(0.0, -n.nx * 0.6 + n.ny * 0.7 + n.nz * 0.1); }

class Canvas {
 public:
  explicit Canvas(double dither) : pic_(240), depth_(320 * 240, -1e9), dither_(dither) {}
  Picture& picture() { return pic_; }

  // Puts a shaded hide pixel with depth test.
  void Hide(int x, int y, double z, const Lit& n, double albedo, bool underside) {
    if (x < 0 || y < 0 || x >= 320 || y >= 240) return;
    double& d = depth_[static_cast<std::size_t>(y * 320 + x)];
    if (z < d) return;
    d = z;
    const double key = KeyLight(n);
    const double rim = PlanetLight(n);
    const double dith = 0.5 + dither_ * (Bayer4(x, y) - 0.5);
    const double edge = (1 - n.nz) * (1 - n.nz);
    if (rim * edge > 0.16 + key * 0.5 && !underside) {
      pic_.Put(x, y, kRim + Clamp(static_cast<int>((rim * edge - 0.16) * 30 * albedo + dith), 0, 15));
      return;
    }
    const double v = (0.10 + 0.9 * key) * albedo;
    if (underside) {
      pic_.Put(x, y, kUnder + Clamp(static_cast<int>(v * 23 + dith), 0, 23));
    } else {
      pic_.Put(x, y, kSkin + Clamp(static_cast<int>(v * 47 + dith), 0, 47));
    }
  }
  void Flat(int x, int y, double z, int colour) {
    if (x < 0 || y < 0 || x >= 320 || y >= 240) return;
    double& d = depth_[static_cast<std::size_t>(y * 320 + x)];
    if (z < d) return;
    d = z;
    pic_.Put(x, y, colour);
  }
  double dither() const { return dither_; }

 private:
  Picture pic_;
  std::vector<double> depth_;
  double dither_;
};

void Space(Picture& pic, double dither) {
  Random rnd(0x5eau);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      // A nebula drifting across the upper left, thin elsewhere.
      const double n = Fractal(x / 90.0, y / 70.0, 41u, 5);
      const double reach = Exp(-((x - 60) * (x - 60) + (y - 50) * (y - 50)) / 26000.0);
      const double v = std::max(0.0, (n - 0.38) * 2.4) * (0.35 + 0.9 * reach) + 0.04 * (1 - y / 240.0);
      const double dith = 0.5 + dither * (Bayer4(x, y) - 0.5);
      pic.Put(x, y, kSpace + Clamp(static_cast<int>(v * 22 + dith) - 1, -1, 22));
    }
  }
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      if (pic.Get(x, y) == 0) pic.Put(x, y, 0);
  // The planet: a great arc across the lower left, lit from the right.
  const double pcx = 20, pcy = 470, pr = 290;
  for (int y = 150; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const double dx = (x - pcx) / pr, dy = (y - pcy) / pr;
      const double d = std::sqrt(dx * dx + dy * dy);
      const double dith = 0.5 + dither * (Bayer4(x, y) - 0.5);
      if (d < 1.0) {
        const double nz = std::sqrt(std::max(0.0, 1 - d * d));
        const double light = std::max(0.0, dx * 0.75 + nz * 0.45 - dy * 0.2);
        const double clouds = Fractal(x / 40.0, y / 9.0, 77u, 4);
        double v = light * (0.7 + 0.5 * clouds);
        int c = kPlanet + Clamp(static_cast<int>(v * 15 + dith), 0, 15);
        if (d > 0.985) c = kAir + Clamp(static_cast<int>((light + 0.3) * 6 + dith), 0, 7);
        pic.Put(x, y, c);
      } else if (d < 1.03) {
        const double glow = (1.03 - d) / 0.03 * (0.3 + std::max(0.0, dx + 0.2));
        const int c = kAir + Clamp(static_cast<int>(glow * 4 + dith) - 1, -1, 5);
        if (c >= kAir) pic.Put(x, y, c);
      }
    }
  }
  // Stars, fewer in the nebula's glow; the brightest with small spikes.
  for (int i = 0; i < 700; ++i) {
    const int x = rnd.Below(320), y = rnd.Below(240);
    const int under = pic.Get(x, y);
    if (under >= kPlanet && under < kStar) continue;
    if (under > kSpace + 10 && rnd.Below(3) != 0) continue;
    const int b = rnd.Below(100);
    const int c = kStar + (b < 50 ? rnd.Below(3) : (b < 90 ? 3 + rnd.Below(2) : 5 + rnd.Below(3)));
    pic.Put(x, y, c);
    if (c == kStar + 7) {
      for (int k = 1; k <= 3; ++k) {
        const int cc = kStar + 6 - k * 2;
        pic.Put(x - k, y, cc);
        pic.Put(x + k, y, cc);
        pic.Put(x, y - k, cc);
        pic.Put(x, y + k, cc);
      }
    }
  }
}

// A tentacle: a tapering tube along a curling path, suckers on its
// underside. `side` picks which edge faces the viewer's underside.
void Tentacle(Canvas& cv, double x0, double y0, double angle, double length, double curl, double width,
              double z0, std::uint32_t seed) {
  const int steps = static_cast<int>(length * 2);
  double x = x0, y = y0, a = angle;
  for (int i = 0; i < steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    const double r = width * (1.0 - 0.85 * t) + 0.8;
    // Curl tighter towards the tip.
    a += curl * (0.002 + 0.03 * t * t * t) + 0.004 * Sine(i * 0.05 + seed);
    const double dx = Cosine(a), dy = Sine(a);
    x += dx * 0.5;
    y += dy * 0.5;
    const double z = z0 - t * 20;
    const int ri = static_cast<int>(r) + 1;
    for (int py = static_cast<int>(y) - ri; py <= static_cast<int>(y) + ri; ++py) {
      for (int px = static_cast<int>(x) - ri; px <= static_cast<int>(x) + ri; ++px) {
        const double ox = px + 0.5 - x, oy = py + 0.5 - y;
        const double dist2 = ox * ox + oy * oy;
        if (dist2 > r * r) continue;
        // Across the tube: -1 .. 1 on the side turned by `curl`.
        const double u = (ox * -dy + oy * dx) / r * (curl > 0 ? 1 : -1);
        const double uu = Clampd(u, -1, 1);
        const double nz = std::sqrt(std::max(0.0, 1 - uu * uu));
        const double sx = -dy * (curl > 0 ? 1 : -1), sy = dx * (curl > 0 ? 1 : -1);
        const Lit n{uu * sx, uu * sy, nz};
        const bool under = u > 0.45;
        double albedo = 0.85 + 0.15 * Noise(i * 0.25, uu * 3, seed);
        // Rings of the hide along the tentacle.
        albedo *= 0.9 + 0.1 * Sine(i * 0.55);
        cv.Hide(px, py, z + nz * r, n, albedo, under);
      }
    }
    // Suckers: small pale rings with dark centres along the underside.
    if (i % std::max(4, static_cast<int>(r * 1.6)) == 0 && r > 2.0) {
      const double s = (curl > 0 ? 1 : -1);
      const double cx = x + (-dy) * s * r * 0.62, cy = y + dx * s * r * 0.62;
      const double sr = std::max(1.0, r * 0.30);
      const int si = static_cast<int>(sr) + 1;
      for (int py = static_cast<int>(cy) - si; py <= static_cast<int>(cy) + si; ++py)
        for (int px = static_cast<int>(cx) - si; px <= static_cast<int>(cx) + si; ++px) {
          const double d = std::sqrt((px + 0.5 - cx) * (px + 0.5 - cx) + (py + 0.5 - cy) * (py + 0.5 - cy));
          if (d > sr) continue;
          const int c = d < sr * 0.45 ? kUnder + 2 : kUnder + 18 - static_cast<int>(d / sr * 4);
          cv.Flat(px, py, z + r + 1, c);
        }
    }
  }
}

// A shaded ellipsoid blob leaning by `lean` radians: the mantle and the
// head are made of these.
void Blob(Canvas& cv, double cx, double cy, double ru, double rv, double lean, double z0, double zr,
          std::uint32_t seed, double spots) {
  const double c = Cosine(lean), sn = Sine(lean);
  const double reach = std::max(ru, rv) * 1.1;
  for (int y = static_cast<int>(cy - reach); y <= static_cast<int>(cy + reach); ++y) {
    for (int x = static_cast<int>(cx - reach); x <= static_cast<int>(cx + reach); ++x) {
      const double rx = x + 0.5 - cx, ry = y + 0.5 - cy;
      const double u = (rx * c + ry * sn) / ru;
      const double v = (-rx * sn + ry * c) / rv;
      const double bumps = 0.06 * Fractal(x / 13.0, y / 13.0, seed, 3);
      const double d = u * u + v * v - bumps;
      if (d >= 1.0) continue;
      const double nz = std::sqrt(1 - d);
      const double nu = u * rv / ru, nv = v;
      const double nx = nu * c - nv * sn;
      const double ny = nu * sn + nv * c;
      const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
      const double wrinkle = 0.9 + 0.1 * Sine(u * 20 + 4 * Fractal(x / 24.0, y / 24.0, seed + 6, 2));
      const double spot = Fractal(x / 8.0, y / 8.0, seed + 9, 2) > 0.64 ? spots : 1.0;
      cv.Hide(x, y, z0 + nz * zr, {nx / len, ny / len, nz / len}, wrinkle * spot, false);
    }
  }
}

void Head(Canvas& cv) {
  // The mantle leans back to the upper right; the head with the eye sits
  // below it, and the arms start under the head.
  Blob(cv, 214, 52, 100, 58, -0.55, 50, 40, 55u, 0.86);
  Blob(cv, 168, 92, 66, 50, 0.12, 70, 45, 65u, 0.92);
}

void Eye(Canvas& cv) {
  const double ex = 168, ey = 72, rx = 24, ry = 17;
  // Heavy lids: a dark fold round the eye.
  for (int y = static_cast<int>(ey - ry - 9); y <= ey + ry + 9; ++y) {
    for (int x = static_cast<int>(ex - rx - 10); x <= ex + rx + 10; ++x) {
      const double u = (x + 0.5 - ex) / (rx + 8), v = (y + 0.5 - ey) / (ry + 7);
      const double d = u * u + v * v;
      if (d >= 1.0) continue;
      const double nz = std::sqrt(1 - d);
      // A ridge: the normal points outwards from the eye's middle.
      const Lit n{u * 0.9, v * 0.9, nz * 0.6 + 0.2};
      cv.Hide(x, y, 150, n, 0.62 + 0.4 * d, false);
    }
  }
  for (int y = static_cast<int>(ey - ry); y <= ey + ry; ++y) {
    for (int x = static_cast<int>(ex - rx); x <= ex + rx; ++x) {
      const double u = (x + 0.5 - ex) / rx, v = (y + 0.5 - ey) / ry;
      const double d = u * u + v * v;
      if (d >= 1.0) continue;
      // Golden iris, darker at its rim, with fibres running to the centre.
      const double fibres = 0.85 + 0.15 * Sine(Atan2(v, u) * 23) * Sine(Atan2(v, u) * 7 + 1);
      double level = (1.0 - 0.75 * d) * fibres - 0.25 * std::max(0.0, -v);  // the upper lid's shadow
      const double dith = 0.5 + cv.dither() * (Bayer4(x, y) - 0.5);
      int c = kIris + Clamp(static_cast<int>(level * 23 + dith), 0, 23);
      // The slit pupil, wide in the dark.
      const bool slit = std::abs(v) < 0.17 * std::sqrt(std::max(0.0, 1 - u * u * 1.5)) + 0.02;
      if (slit && std::abs(u) < 0.8) c = kPupil + (std::abs(v) > 0.13 ? 1 : 0);
      if (d > 0.92) c = kPupil + 1;
      cv.Flat(x, y, 160, c);
    }
  }
  // The wet glint of the sun.
  for (int y = -3; y <= 2; ++y)
    for (int x = -3; x <= 3; ++x)
      if (x * x + y * y * 2 <= 9) cv.Flat(Round(ex + 10 + x), Round(ey - 8 + y), 170, x * x + y * y < 3 ? kPupil + 3 : kPupil + 2);
  cv.Flat(Round(ex - 11), Round(ey + 7), 170, kPupil + 2);
}

}  // namespace

Scene Tursas(int detail) {
  Scene s;
  Palette& p = s.palette;
  p.Set(0, {0, 0, 0});
  // Nebula: black, deep blue, violet and a rose glow.
  const Rgb neb[] = {{1, 1, 4}, {3, 3, 12}, {9, 5, 22}, {20, 8, 30}, {34, 14, 36}, {48, 26, 44}};
  p.Gradient(kSpace, 23, neb);
  p.Ramp(kPlanet, kPlanet + 7, {1, 3, 8}, {6, 16, 34});
  p.Ramp(kPlanet + 8, kPlanet + 15, {8, 20, 38}, {34, 50, 60});
  p.Ramp(kAir, kAir + 7, {8, 18, 36}, {40, 58, 63});
  p.Ramp(kStar, kStar + 7, {16, 16, 26}, {63, 63, 63});
  // Hide: nearly black green through sea green to a pale lichen.
  p.Ramp(kSkin, kSkin + 15, {2, 4, 4}, {7, 16, 13});
  p.Ramp(kSkin + 16, kSkin + 31, {8, 18, 14}, {20, 36, 22});
  p.Ramp(kSkin + 32, kSkin + 47, {22, 38, 23}, {48, 56, 34});
  p.Ramp(kUnder, kUnder + 11, {6, 3, 8}, {30, 14, 26});
  p.Ramp(kUnder + 12, kUnder + 23, {33, 16, 28}, {60, 42, 46});
  p.Ramp(kIris, kIris + 11, {14, 4, 0}, {46, 20, 2});
  p.Ramp(kIris + 12, kIris + 23, {50, 24, 3}, {63, 56, 20});
  p.Set(kPupil, {0, 0, 0});
  p.Set(kPupil + 1, {8, 3, 1});
  p.Set(kPupil + 2, {44, 50, 52});
  p.Set(kPupil + 3, {63, 63, 63});
  p.Ramp(kRim, kRim + 15, {6, 14, 22}, {36, 60, 63});

  const double dither = detail / 100.0;
  Canvas cv(dither);
  Space(cv.picture(), dither);
  // Tentacles behind the head first, then the head, then those in front.
  Tentacle(cv, 120, 120, 2.6, 150, 1.0, 9, 30, 1u);
  Tentacle(cv, 230, 110, 0.2, 150, -1.0, 9, 30, 2u);
  Tentacle(cv, 150, 132, 2.1, 130, 1.2, 11, 40, 3u);
  Head(cv);
  Tentacle(cv, 200, 136, 0.9, 150, -1.1, 12, 110, 4u);
  Tentacle(cv, 140, 140, 1.9, 150, -0.9, 12, 112, 5u);
  Tentacle(cv, 180, 142, 1.45, 110, 1.3, 11, 114, 6u);
  Tentacle(cv, 240, 120, 0.5, 120, 1.1, 10, 108, 7u);
  Eye(cv);
  s.picture = cv.picture();
  return s;
}

}  // namespace pictures
