// Writes the show's pictures, palettes, font and mesh into a data directory:
//   pictures DATA_DIR [--contact-sheet FILE.png]
// The bytes are the same on every run and every compiler.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "font.h"
#include "pcx.h"
#include "scenes.h"
#include "sheet.h"

namespace pictures {
namespace {

void WriteFile(const std::string& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Tested after close() because buffered bytes may fail only when flushed. A failed open is
  // caught here too, since the stream stays in error.
  if (!out) throw std::runtime_error(path + ": cannot write");
}

std::vector<std::uint8_t> PaletteFile(const Palette& p) { return {p.bytes.begin(), p.bytes.end()}; }

// The richest version of a picture whose file still fits: `build` takes a
// detail level, more detail makes a larger file.
Scene FitDetail(const std::string& name, int lo, int hi, const std::function<Scene(int)>& build,
                const std::function<std::vector<std::uint8_t>(const Scene&)>& encode,
                std::vector<std::uint8_t>& file) {
  std::string last_error;
  // Largest detail that encodes; the size grows with detail.
  int good = -1;
  std::vector<std::uint8_t> good_file;
  // Binary search with both ends included, at most 7 tries for 0..100. It relies on the levels
  // being ordered: too short, then fitting, then too large. good and good_file change only after
  // encode has returned, so a throw leaves the last success intact.
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    try {
      std::vector<std::uint8_t> bytes = encode(build(mid));
      good = mid;
      good_file = std::move(bytes);
      lo = mid + 1;
    } catch (const std::exception& e) {
      last_error = e.what();
      // The message text steers the search: "too short" asks for more detail, while any other
      // exception, even one from build, counts as too much. After a first try at 50 the next is 75
      // or 24.
      if (last_error.find("too short") != std::string::npos) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
  }
  if (good < 0) throw std::runtime_error(last_error.empty() ? name + ": does not fit" : last_error);
  file = std::move(good_file);
  if (std::getenv("PICTURES_VERBOSE") != nullptr) std::printf("%s: detail %d, %zu bytes\n", name.c_str(), good, file.size());
  // The scene is built again instead of being kept from the search, so build must give the same
  // result for the same level, or the returned palette would not match the file.
  return build(good);
}

// Everything one run makes: the scenes and pictures feed the contact sheet, while files holds
// names and bytes in the order they are written to disk.
struct DataSet {
  Palette opening, watcher_palette;
  Picture sky, lake;
  Scene watcher, text, tursas, tower, farewell;
  Picture mask, end_one, end_two;
  std::vector<std::uint8_t> font, points;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
};

DataSet Build() {
  DataSet d;
  d.opening = OpeningPalette();
  d.sky = OpeningSky(d.opening);
  d.lake = OpeningLake(d.opening);
  d.watcher = Watcher();
  d.text = TextBackground();
  d.farewell = Farewell();
  d.mask = LogoMask();
  d.end_one = EndTextOne();
  d.end_two = EndTextTwo();
  d.font = FontFile();
  d.points = MeshPoints();
  const Palette vga = DefaultVgaPalette();
  Palette mono;
  mono.Set(1, {63, 63, 63});

  auto& f = d.files;
  f.push_back({"bren0.qvx", d.font});
  f.push_back({"bren1.pal", PaletteFile(d.watcher.palette)});
  f.push_back({"bren2.pal", PaletteFile(d.opening)});
  f.push_back({"bren5.pal", PaletteFile(d.text.palette)});
  f.push_back({"bren6.pal", PaletteFile(d.farewell.palette)});
  f.push_back({"bren9.qvx", WholePictureFile("bren9.qvx", d.sky, d.opening)});
  f.push_back({"bren10.qvx", WholePictureFile("bren10.qvx", d.lake, d.opening)});
  f.push_back({"bren11.qvx", WholePictureFile("bren11.qvx", d.text.picture, d.text.palette)});
  std::vector<std::uint8_t> tursas_file;
  // FitDetail fills tursas_file and returns the scene of the same level. bren7.pal is taken from
  // that scene, so it can only be stored afterwards.
  d.tursas = FitDetail(
      "bren13.qvx", 0, 100, [](int k) { return Tursas(k); },
      [](const Scene& s) { return ThreePiecePictureFile("bren13.qvx", s.picture, s.palette); }, tursas_file);
  f.push_back({"bren7.pal", PaletteFile(d.tursas.palette)});
  f.push_back({"bren13.qvx", tursas_file});
  std::vector<std::uint8_t> tower_file;
  d.tower = FitDetail(
      "bren14.qvx", 0, 100, [](int k) { return Tower(k); },
      [](const Scene& s) { return TallPictureFile("bren14.qvx", s.picture, s.palette); }, tower_file);
  f.push_back({"bren8.pal", PaletteFile(d.tower.palette)});
  f.push_back({"bren14.qvx", tower_file});
  f.push_back({"bren15.qvx", WholePictureFile("bren15.qvx", d.watcher.picture, d.watcher.palette)});
  f.push_back({"bren16.qvx", WholePictureFile("bren16.qvx", d.mask, mono)});
  f.push_back({"bren17.qvx", d.points});
  f.push_back({"bren18.qvx", WholePictureFile("bren18.qvx", d.end_one, vga)});
  f.push_back({"bren19.qvx", WholePictureFile("bren19.qvx", d.end_two, vga)});
  f.push_back({"bren20.qvx", WholePictureFile("bren20.qvx", d.farewell.picture, d.farewell.palette)});
  return d;
}

// The text page as the writer shows it: every ink pixel raised by 4.
Picture WriteSample(Picture page, const std::vector<std::pair<int, std::string>>& lines) {
  for (const auto& [y, text] : lines) {
    int x = 10;
    for (std::size_t k = 0; k < text.size(); ++k) {
      const char ch = text[k];
      // Characters step by 7; an i sits 1 further left and pulls all that follow back by 3. In
      // "this" t is at 10, h at 17, i at 23 and s at 7 + 21 = 28.
      const int gx = (ch == 'i' ? x - 1 : x) + 7 * static_cast<int>(k);
      const int g = GlyphNumber(ch);
      if (g > 0) {
        const Glyph& glyph = FontGlyphs()[static_cast<std::size_t>(g - 1)];
        for (int r = 0; r < 11; ++r) {
          for (int j = 0; j < 8; ++j) {
            if (glyph[static_cast<std::size_t>(r * 11 + j)] == 0) continue;
            const int px = gx + 1 + j, py = y + r;
            // Adding keeps the background's differences visible inside the letters. Values wrap,
            // so 254 becomes 2. Cells are 8 wide but 7 apart, so a pixel inked by two neighbours
            // is raised twice.
            page.Put(px, py, (page.Get(px, py) + 4) & 255);
          }
        }
      }
      if (ch == 'i') x -= 3;
    }
  }
  return page;
}

// Stripes in the end scroller's red ramp with an overlay laid over them.
Tile OverlayTile(const std::string& label, const Picture& overlay) {
  Palette p = DefaultVgaPalette();
  // Entries 10..20 climb and 21..31 come back down. This replaces default colours, so the numbers
  // the overlays letter with (0, 1, 42, 43, 44, 78, 92) have to stay outside 10..31 and 50..70.
  for (int n = 10; n <= 20; ++n) {
    p.Set(n, {n + 30, n - 5, n - 5});
    p.Set(41 - n, {n + 30, n - 5, n - 5});
  }
  for (int n = 0; n <= 10; ++n) {
    p.Set(50 + n, {n + 40, n, n});
    p.Set(70 - n, {n + 40, n, n});
  }
  Picture page(240);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      // Counted from the bottom: row 239 gives 10, row 219 gives 30 and row 218 starts again at
      // 10. Tinted pixels add 40 and land in 50..70.
      const int stripe = 10 + (239 - y) % 21;
      const int v = overlay.Get(x, y);
      page.Put(x, y, v == 3 ? stripe : (v == 2 ? stripe + 40 : v));
    }
  }
  return PictureTile(label, page, p);
}

// The mask's shape in white over flowing red stripes, as the view at row
// 239 shows it: the top row is page 0's last row.
Tile MaskTile(const Picture& mask) {
  Palette p;
  // A loop of 20 entries, 1..10 rising and 11..20 falling, which matches the % 20 below so the
  // stripes repeat without a jump. The mask's entry 50 lies outside it.
  for (int g = 1; g <= 10; ++g) {
    p.Set(g, {40 + g, g, g});
    p.Set(21 - g, {40 + g, g, g});
  }
  p.Set(50, {60, 60, 60});
  Picture screen(240);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int row = y - 1;  // page 1 row
      // The colour moves on every 8 pixels across, and one row down counts as much as 6 pixels
      // across, which slants the stripes. At x 80, y 0 it is 1 + 40 / 4 = 11.
      int c = 1 + ((x / 2 + 3 * y) / 4) % 20;
      if (row >= 0 && mask.Get(x, row) == 1) c = 50;
      screen.Put(x, y, c);
    }
  }
  return PictureTile("bren16.qvx over the stripes", screen, p);
}

// One frame of the mesh as the bouncing mesh draws it.
Tile MeshTile(const std::vector<std::uint8_t>& points, int frame, double sx, double sy, int swing, int hop) {
  Palette p;
  // Line colours are depth + 70, so depths 0..70 use entries 70..140, brighter when nearer. That
  // leaves entry 49 free for the panel behind the mesh.
  for (int i = 1; i <= 140; ++i) p.Set(i, {Round(i / 2.5), Round(i / 3.0), Round(i / 3.0)});
  p.Set(49, {12, 6, 8});
  Picture page(240);
  page.FillRect(40, 11, 159, 90, 49);
  int X[81], Y[81], C[81];
  for (int v = 1; v <= 80; ++v) {
    // Three bytes a point, 80 points a frame, both numbered from 1: point 1 of frame 2 starts at
    // byte 240.
    const std::size_t at = static_cast<std::size_t>(((frame - 1) * 80 + (v - 1)) * 3);
    // Scaling is about 80, which lands on column 160 and row 145 before swing and hop; a positive
    // hop lifts the mesh. With sx 1.2 and swing 54, an x of 90 gives 12 + 54 + 160 = 226.
    X[v] = Round((points[at] - 80) * sx + swing) + 160;
    Y[v] = Round((points[at + 1] - 80) * sy - hop) + 145;
    C[v] = points[at + 2] + 70;
  }
  const auto line = [&](int a, int b) { page.Line(X[a], Y[a], X[b], Y[b], C[a]); };
  for (int r = 0; r <= 7; ++r)
    for (int k = 1; k <= 9; ++k) line(10 * r + k, 10 * r + k + 1);
  // Hoops join points 10 apart, such as 1 to 11. k stops at 9, so points 10, 20 and on to 80 get
  // none.
  for (int k = 1; k <= 9; ++k)
    for (int r = 0; r <= 6; ++r) line(10 * r + k, 10 * r + 10 + k);
  // Closes each hoop from its eighth point back to its first, such as 71 to 1.
  for (int k = 1; k <= 9; ++k) line(70 + k, k);
  return PictureTile("bren17.qvx frame " + std::to_string(frame), page, p);
}

Tile FontTile() {
  Palette p;
  p.Set(0, {4, 6, 12});
  p.Set(1, {63, 60, 50});
  p.Set(2, {10, 14, 24});
  Picture pic(240);
  pic.FillRect(0, 0, 319, 239, 0);
  for (int g = 0; g < kGlyphCount; ++g) {
    // Ten glyphs a row, in steps of 31 x 40 around cells of 24 x 33. The last glyph starts at 287,
    // 128 and still fits the page.
    const int cx = 8 + (g % 10) * 31, cy = 8 + (g / 10) * 40;
    pic.FillRect(cx, cy, cx + 8 * 3 - 1, cy + 11 * 3 - 1, 2);
    for (int r = 0; r < 11; ++r)
      for (int j = 0; j < 8; ++j)
        if (FontGlyphs()[static_cast<std::size_t>(g)][static_cast<std::size_t>(r * 11 + j)])
          pic.FillRect(cx + j * 3, cy + r * 3, cx + j * 3 + 2, cy + r * 3 + 2, 1);
  }
  return PictureTile("bren0.qvx, 3x", pic, p);
}

std::vector<Tile> SheetTiles(const DataSet& d) {
  std::vector<Tile> t;
  // Sky and lake have 240 rows each, so copying the lake in 320 * 240 pixels further on rejoins
  // the 480-row scene.
  Picture both(480);
  std::copy(d.sky.pixels.begin(), d.sky.pixels.end(), both.pixels.begin());
  std::copy(d.lake.pixels.begin(), d.lake.pixels.end(), both.pixels.begin() + 320 * 240);
  t.push_back(PictureTile("bren9.qvx over bren10.qvx, bren2.pal", both, d.opening));
  t.push_back(PictureTile("bren14.qvx  bren8.pal", d.tower.picture, d.tower.palette));
  Palette lit = d.watcher.palette;
  lit.Set(10, {63, 63, 63});
  lit.Set(50, {63, 0, 0});
  t.push_back(PictureTile("bren15.qvx  bren1.pal", d.watcher.picture, d.watcher.palette));
  t.push_back(PictureTile("bren15.qvx, 10 white, 50 red", d.watcher.picture, lit));
  t.push_back(MaskTile(d.mask));
  t.push_back(PictureTile("bren11.qvx  bren5.pal", d.text.picture, d.text.palette));
  t.push_back(PictureTile("bren11.qvx with text",
                          WriteSample(d.text.picture, {{30, "welcome to brenthaly!"},
                                                       {70, "a little demo by quorvaxe"},
                                                       {110, "in the year 1995. this is it!"},
                                                       {150, "abcdefghijklmnopqrstuvwxyz"},
                                                       {190, "\x84\x94 0123456789 ...!"},
                                                       {229, "filling the bottom line too"}}),
                          d.text.palette));
  t.push_back(FontTile());
  t.push_back(PictureTile("bren13.qvx  bren7.pal", d.tursas.picture, d.tursas.palette));
  Palette washed = d.tursas.palette;
  for (int i = 0; i <= 55; ++i) washed.Set(i, {63, 63, 63});
  t.push_back(PictureTile("bren13.qvx, 0..55 washed", d.tursas.picture, washed));
  t.push_back(OverlayTile("bren18.qvx over the stripes", d.end_one));
  t.push_back(OverlayTile("bren19.qvx over the stripes", d.end_two));
  t.push_back(PictureTile("bren20.qvx  bren6.pal", d.farewell.picture, d.farewell.palette));
  t.push_back(MeshTile(d.points, 2, 1.0, 1.0, 0, -10));
  t.push_back(MeshTile(d.points, 18, 1.2, 0.8, 54, 50));
  t.push_back(MeshTile(d.points, 34, 0.8, 1.2, -70, -4));
  t.push_back(MeshTile(d.points, 50, 1.2, 1.2, 20, 25));
  return t;
}

int Run(int argc, char** argv) {
  std::string dir;
  std::string sheet;
  std::string tiles_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option needs a value after it. Given last, it also fails the directory test, which turns
    // away names starting with --, and so ends in the usage message, as a second directory does.
    if (arg == "--contact-sheet" && i + 1 < argc) {
      sheet = argv[++i];
    } else if (arg == "--tiles" && i + 1 < argc) {
      tiles_dir = argv[++i];  // every tile of the sheet on its own, twice the size
    } else if (dir.empty() && !arg.starts_with("--")) {
      dir = arg;
    } else {
      std::fprintf(stderr, "usage: %s DATA_DIR [--contact-sheet FILE.png]\n", argv[0]);
      return 2;
    }
  }
  if (dir.empty() && sheet.empty() && tiles_dir.empty()) {
    std::fprintf(stderr, "usage: %s DATA_DIR [--contact-sheet FILE.png]\n", argv[0]);
    return 2;
  }
  // Every file is made in memory before the first is written, so a picture that cannot be encoded
  // leaves the directory untouched.
  const DataSet d = Build();
  if (!dir.empty()) {
    for (const auto& [name, bytes] : d.files) WriteFile(dir, name, bytes);
  }
  if (!sheet.empty()) WriteContactSheet(sheet, SheetTiles(d), 4);
  if (!tiles_dir.empty()) {
    int n = 0;
    for (const Tile& t : SheetTiles(d)) {
      // Doubles the tile by repeating pixels: output pixel (5, 3) copies (2, 1). Files are
      // numbered from 0 in sheet order.
      Tile big{t.label, t.width * 2, t.height * 2, {}};
      big.rgb.resize(static_cast<std::size_t>(big.width * big.height * 3));
      for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x)
          for (int k = 0; k < 3; ++k)
            big.rgb[static_cast<std::size_t>((y * big.width + x) * 3 + k)] =
                t.rgb[static_cast<std::size_t>(((y / 2) * t.width + x / 2) * 3 + k)];
      WriteContactSheet(tiles_dir + "/tile" + std::to_string(n++) + ".png", {big}, 1);
    }
  }
  return 0;
}

}  // namespace
}  // namespace pictures

// A std::exception from building or writing becomes a message on stderr and exit code 1; wrong
// usage returns 2 from Run.
int main(int argc, char** argv) {
  try {
    return pictures::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pictures: %s\n", e.what());
    return 1;
  }
}
