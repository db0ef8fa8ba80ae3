// Capture as a directory of PNG frames, 000000.png onward.
#include <png.h>

#include <cstdio>
#include <system_error>

#include "host/sinks.h"

namespace brenthaly::host {

bool WritePng(const machine::Frame& frame, const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  std::vector<std::uint8_t> rgb;
  frame.ToRgb24(rgb);
  png_init_io(png, f);
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < frame.height; ++y) {
    png_write_row(png, &rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) * 3]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

namespace {

class PngSink : public FrameSink {
 public:
  explicit PngSink(std::filesystem::path directory) : directory_(std::move(directory)) {}
  bool NeedsSound() const override { return false; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    char name[32];
    std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(frame.number));
    if (!WritePng(frame, directory_ / name)) {
      std::fprintf(stderr, "brenthaly: cannot write %s\n", (directory_ / name).c_str());
      session.RequestQuit(kExitIoError);
      return false;
    }
    return true;
  }

 private:
  std::filesystem::path directory_;
};

}  // namespace

std::unique_ptr<FrameSink> CreatePngSink(const std::filesystem::path& directory, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec || !std::filesystem::is_directory(directory)) {
    error = "cannot create the capture directory " + directory.string();
    return nullptr;
  }
  return std::make_unique<PngSink>(directory);
}

}  // namespace brenthaly::host
