// Writes the program's icon, the head of "tursas from space" cut from the
// show's own picture, as square RGBA PNGs for the desktop:
//   icon DIR      DIR/16x16/apps/brenthaly.png, 24x24, 32x32, 48x48,
//                 128x128, 256x256, and DIR/scalable/apps/brenthaly.svg
// The scalable one holds the 256-pixel picture, its pixels drawn sharp at
// any size. The bytes are the same on every run and every compiler.
#include <png.h>

#include <cstdio>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "scenes.h"

namespace icon {
namespace {

// The square of the picture the icon shows: the eye and the head round it,
// with the first curls of the arms below. 128 pixels give the 256-pixel icon
// at two screen pixels a picture pixel, like the show's own doubled rows.
constexpr int kCropX = 106;
constexpr int kCropY = 18;
constexpr int kCropSize = 128;
// The detail of the show's own bren13.qvx: the same stars and dither.
constexpr int kDetail = 71;

struct Image {
  int size = 0;
  std::vector<std::uint8_t> rgba;  // row by row
};

std::uint8_t Expand(std::uint8_t v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); }

// The crop in 8-bit RGB, as floats for the resampling below.
std::vector<double> CropRgb() {
  const pictures::Scene scene = pictures::Tursas(kDetail);
  std::vector<double> rgb;
  rgb.reserve(static_cast<std::size_t>(kCropSize * kCropSize * 3));
  for (int y = 0; y < kCropSize; ++y) {
    for (int x = 0; x < kCropSize; ++x) {
      const std::uint8_t c = scene.picture.Get(kCropX + x, kCropY + y);
      for (unsigned k = 0; k < 3; ++k) rgb.push_back(Expand(scene.palette.bytes[c * 3u + k]));
    }
  }
  return rgb;
}

// Coverage of an output pixel by a square with rounded corners, sampled 4 x 4
// times, so that the corners are smooth at every size.
double Coverage(int x, int y, int size) {
  const double radius = size * 0.18;
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
      const double cx = px < radius ? radius : (px > size - radius ? size - radius : px);
      const double cy = py < radius ? radius : (py > size - radius ? size - radius : py);
      const double dx = px - cx, dy = py - cy;
      if (dx * dx + dy * dy <= radius * radius) ++inside;
    }
  }
  return inside / 16.0;
}

// Box filter: each output pixel averages the crop's pixels under it,
// weighted by how much of each it covers. Larger sizes repeat pixels whole.
Image Render(const std::vector<double>& crop, int size) {
  Image image{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size * 4))};
  const double scale = static_cast<double>(kCropSize) / size;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double sum[3] = {0, 0, 0};
      double weight = 0;
      const double x0 = x * scale, x1 = (x + 1) * scale, y0 = y * scale, y1 = (y + 1) * scale;
      for (int sy = static_cast<int>(y0); sy < kCropSize && sy < y1; ++sy) {
        const double wy = (sy + 1 < y1 ? sy + 1 : y1) - (sy > y0 ? sy : y0);
        for (int sx = static_cast<int>(x0); sx < kCropSize && sx < x1; ++sx) {
          const double wx = (sx + 1 < x1 ? sx + 1 : x1) - (sx > x0 ? sx : x0);
          const double w = wx * wy;
          const std::size_t at = static_cast<std::size_t>((sy * kCropSize + sx) * 3);
          for (std::size_t k = 0; k < 3; ++k) sum[k] += crop[at + k] * w;
          weight += w;
        }
      }
      std::uint8_t* out = &image.rgba[static_cast<std::size_t>((y * size + x) * 4)];
      for (std::size_t k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>(sum[k] / weight + 0.5);
      out[3] = static_cast<std::uint8_t>(Coverage(x, y, size) * 255 + 0.5);
    }
  }
  return image;
}

void WritePng(const std::filesystem::path& path, const Image& image) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error(path.string() + ": cannot write");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error(path.string() + ": cannot write");
  }
  png_init_io(png, file);
  const auto size = static_cast<png_uint_32>(image.size);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.size; ++y) {
    png_write_row(png, &image.rgba[static_cast<std::size_t>(y * image.size * 4)]);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(file) != 0) throw std::runtime_error(path.string() + ": cannot write");
}

std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned b0 = bytes[i];
    const unsigned b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const unsigned b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const unsigned word = b0 << 16 | b1 << 8 | b2;
    out += kDigits[word >> 18 & 63];
    out += kDigits[word >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[word >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[word & 63] : '=';
  }
  return out;
}

// The scalable icon: the 256-pixel PNG inside an SVG of that size, drawn
// with its pixels sharp (the rounded corners are in its alpha already).
void WriteSvg(const std::filesystem::path& path, const std::filesystem::path& png) {
  std::ifstream in(png, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in) throw std::runtime_error(png.string() + ": cannot read");
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error(path.string() + ": cannot write");
  const std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
      "  <title>BrEnthaLy</title>\n"
      "  <image width=\"256\" height=\"256\" style=\"image-rendering:pixelated\" href=\"data:image/png;base64," +
      Base64(bytes) + "\"/>\n</svg>\n";
  const bool written = std::fwrite(svg.data(), 1, svg.size(), file) == svg.size();
  if (std::fclose(file) != 0 || !written) throw std::runtime_error(path.string() + ": cannot write");
}

int Run(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: icon DIR\n");
    return 64;
  }
  const std::vector<double> crop = CropRgb();
  const std::filesystem::path root = argv[1];
  for (int size : {16, 24, 32, 48, 128, 256}) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path dir = root / name / "apps";
    std::filesystem::create_directories(dir);
    WritePng(dir / "brenthaly.png", Render(crop, size));
  }
  std::filesystem::create_directories(root / "scalable" / "apps");
  WriteSvg(root / "scalable" / "apps" / "brenthaly.svg", root / "256x256" / "apps" / "brenthaly.png");
  return 0;
}

}  // namespace
}  // namespace icon

int main(int argc, char** argv) {
  try {
    return icon::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "icon: %s\n", e.what());
    return 1;
  }
}
