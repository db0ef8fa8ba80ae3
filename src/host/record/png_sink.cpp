// Capture as a directory of PNG frames, 000000.png onward, with frames.tsv
// beside them giving each frame's number, time and size.
//
// Each file is written on a worker thread. Every frame has at most 256 colours: it is written as a palette PNG (the
// DAC's 256 entries, one byte per pixel, no filtering), a third of the
// bytes of RGB for zlib to take, and decodes to the same RGB. Its pHYs
// chunk gives its pixels' shape on a 4:3 display.
#include <png.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <numeric>
#include <system_error>

#include "host/core/output_file.h"
#include "host/core/sinks.h"
#include "host/record/worker_pool.h"

namespace brenthaly::host {

namespace {

// libpng's own messages: an error ends the file (through the jump buffer),
// and its text is kept for when no errno says more; warnings are dropped.
struct PngMessages {
  std::string error;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  if (auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png))) messages->error = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Writes the frame; on failure returns false with the reason in `error`
// and leaves no file.
bool WritePngFile(const machine::Frame& frame, const std::filesystem::path& file, std::string& error) {
  std::string why;
  const int fd = OpenOutputFile(file, false, why);
  std::FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) {
      why = std::strerror(errno);
      ::close(fd);
    }
    error = why;
    return false;
  }
  error.clear();
  PngMessages messages;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, OnPngError, OnPngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  auto fail = [&] {
    if (error.empty()) {
      error = errno != 0 ? std::strerror(errno) : !messages.error.empty() ? messages.error : std::strerror(EIO);
    }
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
    error = std::strerror(errno != 0 ? errno : EIO);
    std::fclose(f);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return false;
  }
  if (std::fclose(f) != 0) {
    error = std::strerror(errno);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return false;
  }
  return true;
}

// PNG files are written on worker threads; frames.tsv here, in frame
// order, a row for each file once it is written, so that after any failure
// the table has exactly the rows of the files that exist.
class PngSink : public FrameSink {
 public:
  PngSink(std::filesystem::path directory, int times)
      : directory_(std::move(directory)), times_(times) {
    buffer_ = "frame\ttime\twidth\theight\n";
  }
  ~PngSink() override { Finish(); }
  bool NeedsSound() const override { return false; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    if (failed_ || TakeWorkerError()) return Quit(session);
    auto job = std::make_shared<Job>();
    job->number = frame.number;
    job->row = FrameRow(frame);
    job->file = directory_ / FileName(frame.number);
    auto copy = std::make_shared<const machine::Frame>(frame);
    jobs_.push_back(job);
    workers_.Run([this, copy, job] {
      std::string error;
      const bool written = WritePngFile(*copy, job->file, error);
      if (!written) {
        std::lock_guard lock(error_mutex_);
        if (!worker_error_) worker_error_ = std::make_pair(job->file, error);
      }
      job->state.store(written ? kWritten : kFailed);
    });
    if (!WriteRows(false)) return Quit(session);
    return true;
  }

  void Finish() override {
    if (times_ < 0) return;
    workers_.WaitIdle();
    TakeWorkerError();
    const bool written = WriteRows(true);
    if (::close(times_) != 0 && written && !failed_) Report(directory_ / "frames.tsv", std::strerror(errno));
    times_ = -1;
  }

  bool Failed() const override { return failed_; }

 private:
  static constexpr int kPending = 0;
  static constexpr int kWritten = 1;
  static constexpr int kFailed = 2;

  struct Job {
    std::uint64_t number = 0;
    std::string row;
    std::filesystem::path file;
    std::atomic<int> state{kPending};
  };

  static std::string FileName(std::uint64_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "%06" PRIu64 ".png", number);
    return name;
  }

  static std::string FrameRow(const machine::Frame& frame) {
    char row[96];
    std::snprintf(row, sizeof row, "%" PRIu64 "\t%.6f\t%d\t%d\n", frame.number,
                  static_cast<double>(frame.time) / machine::kPicosPerSecond, frame.width, frame.height);
    return row;
  }

  // Rows for the frames at the front whose files are done (with `all`,
  // every frame's, waiting for the workers), written once there are enough
  // of them. When frames.tsv cannot be written, it is cut back to its last
  // whole row and the files of the frames without a row are removed.
  bool WriteRows(bool all) {
    if (times_ < 0) return false;
    while (!jobs_.empty()) {
      const std::shared_ptr<Job>& front = jobs_.front();
      if (front->state.load() == kPending) {
        if (!all) break;
        workers_.WaitUntil([&front] { return front->state.load() != kPending; });
      }
      if (front->state.load() == kWritten) {
        if (tsv_failed_) {
          std::error_code ec;
          std::filesystem::remove(front->file, ec);
        } else {
          buffer_ += front->row;
          unwritten_.push_back(front->file);
        }
      }
      jobs_.pop_front();
    }
    if (tsv_failed_ || (!all && buffer_.size() < (1u << 14))) return !tsv_failed_;
    const int error = WriteAll(times_, buffer_.data(), buffer_.size());
    if (error == 0) {
      complete_ += buffer_.size();
      buffer_.clear();
      unwritten_.clear();
      return true;
    }
    tsv_failed_ = true;
    [[maybe_unused]] const int cut = ::ftruncate(times_, static_cast<off_t>(complete_));
    for (const auto& file : unwritten_) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
    }
    unwritten_.clear();
    buffer_.clear();
    if (!failed_ && error != EINTR) Report(directory_ / "frames.tsv", std::strerror(error));
    failed_ = true;
    return false;
  }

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

  void Report(const std::filesystem::path& file, const std::string& error) {
    failed_ = true;
    std::fprintf(stderr, "brenthaly: cannot write %s: %s\n", Echo(file.string(), 200).c_str(), error.c_str());
  }

  std::filesystem::path directory_;
  int times_;                                    // frames.tsv
  std::string buffer_;                           // rows not yet written
  std::vector<std::filesystem::path> unwritten_;  // the files of those rows
  std::uint64_t complete_ = 0;                   // bytes of whole rows in frames.tsv
  bool tsv_failed_ = false;
  bool failed_ = false;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::mutex error_mutex_;
  std::optional<std::pair<std::filesystem::path, std::string>> worker_error_;
  WorkerPool workers_;  // last: its threads end before what they use goes
};

}  // namespace

bool WritePng(const machine::Frame& frame, const std::filesystem::path& file) {
  std::string error;
  return WritePngFile(frame, file, error);
}

std::unique_ptr<FrameSink> CreatePngSink(const std::filesystem::path& directory, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec || !std::filesystem::is_directory(directory)) {
    error = "cannot create the capture directory ";
    error += Echo(directory.string(), 200);
    return nullptr;
  }
  std::string why;
  const int times = OpenOutputFile(directory / "frames.tsv", false, why);
  if (times < 0) {
    error = "cannot write ";
    error += Echo((directory / "frames.tsv").string(), 200);
    error += ": ";
    error += why;
    return nullptr;
  }
  return std::make_unique<PngSink>(directory, times);
}

}  // namespace brenthaly::host
