// Capture as a directory of PNG frames, 000000.png onward, with frames.tsv
// beside them giving each frame's number, time and size.
//
// Each file is written on a worker thread. Every frame has at most 256 colours: it is written as a palette PNG (the
// DAC's 256 entries, one byte per pixel, no filtering), a third of the
// bytes of RGB for zlib to take, and decodes to the same RGB. Its pHYs
// chunk gives its pixels' shape on a 4:3 display.
#include <png.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <numeric>
#include <system_error>

#include "host/sinks.h"
#include "host/worker_pool.h"

namespace brenthaly::host {

namespace {

// Writes the frame; on failure returns false with the reason in `error`
// and leaves no file.
bool WritePngFile(const machine::Frame& frame, const std::filesystem::path& file, int& error) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) {
    error = errno;
    return false;
  }
  error = 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  auto fail = [&] {
    if (error == 0) error = errno != 0 ? errno : EIO;
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return false;
  };
  if (png == nullptr || info == nullptr) return fail();
  if (setjmp(png_jmpbuf(png))) return fail();
  errno = 0;
  png_init_io(png, f);
  png_set_compression_level(png, 3);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  const auto width = static_cast<png_uint_32>(frame.width);
  const auto height = static_cast<png_uint_32>(frame.height);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::array<png_color, 256> palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {frame.palette[i * 3], frame.palette[i * 3 + 1], frame.palette[i * 3 + 2]};
  }
  png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  // Pixels per unit across and down in the ratio that makes the picture
  // 4:3: a 320 x 240 pixel is square, a 320 x 480 one twice as wide as
  // tall, a 720 x 400 one 20:27.
  if (width > 0 && height > 0) {
    const png_uint_32 across = 3 * width;
    const png_uint_32 down = 4 * height;
    const png_uint_32 common = std::gcd(across, down);
    png_set_pHYs(png, info, across / common, down / common, PNG_RESOLUTION_UNKNOWN);
  }
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < height; ++y) {
    png_write_row(png, &frame.pixels[static_cast<std::size_t>(y) * width]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fflush(f) != 0 || std::ferror(f)) {
    error = errno != 0 ? errno : EIO;
    std::fclose(f);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return false;
  }
  if (std::fclose(f) != 0) {
    error = errno;
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return false;
  }
  return true;
}

// PNG files are written on worker threads, frames.tsv in frame order here.
class PngSink : public FrameSink {
 public:
  PngSink(std::filesystem::path directory, std::FILE* times)
      : directory_(std::move(directory)), times_(times) {
    std::fputs("frame\ttime\twidth\theight\n", times_);
  }
  ~PngSink() override { Finish(); }
  bool NeedsSound() const override { return false; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    if (failed_ || TakeWorkerError()) return Quit(session);
    char name[32];
    std::snprintf(name, sizeof name, "%06" PRIu64 ".png", frame.number);
    auto copy = std::make_shared<const machine::Frame>(frame);
    workers_.Run([this, copy, file = directory_ / name] {
      int error = 0;
      if (!WritePngFile(*copy, file, error)) {
        std::lock_guard lock(error_mutex_);
        if (!worker_error_) worker_error_ = std::make_pair(file, error);
      }
    });
    std::fprintf(times_, "%" PRIu64 "\t%.6f\t%d\t%d\n", frame.number,
                 static_cast<double>(frame.time) / machine::kPicosPerSecond, frame.width, frame.height);
    if (std::ferror(times_)) {
      Report(directory_ / "frames.tsv", errno);
      return Quit(session);
    }
    return true;
  }

  void Finish() override {
    if (times_ == nullptr) return;
    workers_.WaitIdle();
    TakeWorkerError();
    const bool written = std::fflush(times_) == 0 && !std::ferror(times_);
    const int error = errno;
    const bool closed = std::fclose(times_) == 0;
    times_ = nullptr;
    if ((!written || !closed) && !failed_) Report(directory_ / "frames.tsv", written ? errno : error);
  }

  bool Failed() const override { return failed_; }

 private:
  // Whether a worker could not write its file (said once).
  bool TakeWorkerError() {
    std::lock_guard lock(error_mutex_);
    if (worker_error_ && !failed_) Report(worker_error_->first, worker_error_->second);
    return worker_error_.has_value();
  }

  bool Quit(Session& session) {
    session.RequestQuit(kExitIoError);
    return false;
  }

  void Report(const std::filesystem::path& file, int error) {
    failed_ = true;
    std::fprintf(stderr, "brenthaly: cannot write %s: %s\n", Echo(file.string(), 200).c_str(),
                 std::strerror(error != 0 ? error : EIO));
  }

  std::filesystem::path directory_;
  std::FILE* times_;
  bool failed_ = false;
  std::mutex error_mutex_;
  std::optional<std::pair<std::filesystem::path, int>> worker_error_;
  WorkerPool workers_;  // last: its threads end before what they use goes
};

}  // namespace

bool WritePng(const machine::Frame& frame, const std::filesystem::path& file) {
  int error = 0;
  return WritePngFile(frame, file, error);
}

std::unique_ptr<FrameSink> CreatePngSink(const std::filesystem::path& directory, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec || !std::filesystem::is_directory(directory)) {
    error = "cannot create the capture directory " + Echo(directory.string(), 200);
    return nullptr;
  }
  std::FILE* times = std::fopen((directory / "frames.tsv").c_str(), "w");
  if (times == nullptr) {
    error = "cannot write " + Echo((directory / "frames.tsv").string(), 200) + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PngSink>(directory, times);
}

}  // namespace brenthaly::host
