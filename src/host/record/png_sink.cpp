// Capture as a directory of PNG frames, 000000.png onward, with frames.tsv
// beside them giving each frame's number, time and size.
//
// Every frame has at most 256 colours: it is written as a palette PNG (the
// DAC's 256 entries, one byte per pixel, no filtering), a third of the
// bytes of RGB to deflate, and decodes to the same RGB. Its pHYs chunk gives
// its pixels' shape on a 4:3 display. The image data is deflated with
// libdeflate on worker threads; a frame whose pixels are those of the frame
// before takes that frame's deflated data as it is (its palette, which may
// differ, is in a chunk of its own).
//
// Each file is in place whole or not at all (WriteWholeFile: made without a
// name and linked in, or where the file system cannot, written under a
// temporary name carrying the process id and renamed); its row of
// frames.tsv is written as soon as the file and every file before it are in
// place. So a row never lacks its file, a run that ends leaves no file
// without its row, and a run that was killed leaves at most temporary files
// that the next run recognises by their dead owner and removes. The files
// are written on the worker threads too, a repeated frame's by the worker
// that deflated the pixels it repeats, once it has.
#include <libdeflate.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <vector>

#include "host/core/output_file.h"
#include "host/core/sinks.h"
#include "host/record/worker_pool.h"

namespace brenthaly::host {

namespace {

// The deflated rows of a frame (each row led by filter byte 0): the IDAT
// chunk's contents.
using ImageData = std::vector<std::uint8_t>;

// Level 1 of libdeflate makes smaller files than zlib's level 3 did, in
// about half the time, for these frames.
constexpr int kDeflateLevel = 1;

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

ImageData DeflateRows(const machine::Frame& frame) {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(kDeflateLevel));
  thread_local std::vector<std::uint8_t> rows;
  const auto width = static_cast<std::size_t>(frame.width);
  const auto height = static_cast<std::size_t>(frame.height);
  rows.resize((width + 1) * height);
  for (std::size_t y = 0; y < height; ++y) {
    rows[y * (width + 1)] = 0;
    std::memcpy(&rows[y * (width + 1) + 1], &frame.pixels[y * width], width);
  }
  if (!compressor) return {};
  ImageData out(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
  const std::size_t size = libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), out.data(), out.size());
  out.resize(size);
  return out;
}

void PutBe32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
  out.append(bytes, 4);
}

void PutChunk(std::string& out, const char type[4], const void* data, std::size_t size) {
  PutBe32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(static_cast<const char*>(data), size);
  PutBe32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

// The whole file but its image data's bytes, which go between `head` and
// `tail`.
void PngParts(const machine::Frame& frame, std::size_t data_size, std::string& head, std::string& tail) {
  head.assign("\x89PNG\r\n\x1a\n", 8);
  const auto width = static_cast<std::uint32_t>(frame.width);
  const auto height = static_cast<std::uint32_t>(frame.height);
  std::string ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr += std::string("\x08\x03\x00\x00\x00", 5);  // 8 bits, palette, deflate, no filter choice, no interlace
  PutChunk(head, "IHDR", ihdr.data(), ihdr.size());
  PutChunk(head, "PLTE", frame.palette.data(), frame.palette.size());
  // Pixels per unit across and down in the ratio that makes the picture
  // 4:3: a 320 x 240 pixel is square, a 320 x 480 one twice as wide as
  // tall, a 720 x 400 one 20:27.
  if (width > 0 && height > 0) {
    const std::uint32_t across = 3 * width;
    const std::uint32_t down = 4 * height;
    const std::uint32_t common = std::gcd(across, down);
    std::string phys;
    PutBe32(phys, across / common);
    PutBe32(phys, down / common);
    phys += '\0';
    PutChunk(head, "pHYs", phys.data(), phys.size());
  }
  PutBe32(head, static_cast<std::uint32_t>(data_size));
  head += "IDAT";
  tail.clear();
  tail.resize(4);  // the IDAT chunk's CRC, filled in by WritePngFile
  PutChunk(tail, "IEND", nullptr, 0);
}

// Writes the frame with its deflated rows as the whole of `file`; on
// failure returns false with the reason in `error` and leaves no file.
bool PublishPngFile(const machine::Frame& frame, const ImageData& data, const std::filesystem::path& file,
                    std::string& error) {
  if (data.empty()) {
    error = "the frame could not be deflated";
    return false;
  }
  std::string head;
  std::string tail;
  PngParts(frame, data.size(), head, tail);
  std::uint32_t crc = libdeflate_crc32(0, "IDAT", 4);
  crc = libdeflate_crc32(crc, data.data(), data.size());
  tail[0] = static_cast<char>(crc >> 24);
  tail[1] = static_cast<char>(crc >> 16);
  tail[2] = static_cast<char>(crc >> 8);
  tail[3] = static_cast<char>(crc);
  const std::string_view parts[] = {head, {reinterpret_cast<const char*>(data.data()), data.size()}, tail};
  return WriteWholeFile(file, parts, error);
}

class PngSink : public FrameSink {
 public:
  PngSink(std::filesystem::path directory, std::unique_ptr<OutputFile> times, bool made_directory)
      : directory_(std::move(directory)), times_(std::move(times)), made_directory_(made_directory) {}
  ~PngSink() override { Finish(); }
  bool NeedsSound() const override { return false; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    if (stopped_ || !WriteRows(false)) return Quit(session);
    if (rows_ == 0 && jobs_.empty() && times_->Write("frame\ttime\twidth\theight\n") != 0) {
      ReportRows();
      return Quit(session);
    }
    auto job = std::make_shared<Job>();
    job->row = FrameRow(frame);
    job->file = directory_ / FileName(frame.number);
    const bool same = last_ && last_->pixels.size() == frame.pixels.size() && last_->width == frame.width &&
                      last_->height == frame.height && last_->pixels == frame.pixels;
    jobs_.push_back(job);
    if (same) {
      // Written with the deflated data of the frame whose pixels it repeats,
      // by the task that made it, or here once that task has ended.
      job->source = last_job_->source ? last_job_->source : last_job_;
      job->frame.width = frame.width;
      job->frame.height = frame.height;
      job->frame.palette = frame.palette;
      bool ready = false;
      {
        const std::lock_guard<std::mutex> lock(job->source->mutex);
        ready = job->source->deflated;
        if (!ready) job->source->followers.push_back(job);
      }
      if (ready) workers_.Run([job] { PublishFollower(*job); });
    } else {
      last_ = std::make_shared<const machine::Frame>(frame);
      workers_.Run([copy = last_, job] {
        job->data = DeflateRows(*copy);
        const bool written = PublishPngFile(*copy, job->data, job->file, job->error);
        job->state.store(written ? kWritten : kFailed);
        std::vector<std::shared_ptr<Job>> followers;
        {
          const std::lock_guard<std::mutex> lock(job->mutex);
          job->deflated = true;
          followers.swap(job->followers);
        }
        for (const auto& follower : followers) PublishFollower(*follower);
      });
    }
    last_job_ = job;
    if (!WriteRows(false)) return Quit(session);
    return true;
  }

  void Finish() override {
    if (!times_->IsOpen()) return;
    workers_.WaitIdle();
    WriteRows(true);
    if (rows_ == 0) {
      // Nothing to keep: no empty table is left behind.
      times_->Discard();
      std::error_code ec;
      if (made_directory_) std::filesystem::remove(directory_, ec);
      if (!stopped_) {
        stopped_ = true;
        std::fprintf(stderr, "brenthaly: no frame was shown, so no frame was written to %s\n",
                     Echo(directory_.string(), 200).c_str());
      }
      return;
    }
    if (times_->Close() != 0 && !stopped_) ReportRows();
  }

  bool Failed() const override { return stopped_; }

 private:
  static constexpr int kPending = 0;
  static constexpr int kWritten = 1;
  static constexpr int kFailed = 2;

  struct Job {
    std::string row;
    std::filesystem::path file;
    // For a frame with the pixels of the one before: the job that deflated
    // them (whose data lives as long as a job takes it), and its own size
    // and colours.
    std::shared_ptr<Job> source;
    machine::Frame frame;
    ImageData data;
    std::string error;
    std::atomic<int> state{kPending};
    // For a frame that others repeat: whether its task is done with its data
    // (then `data` and `state` hold), and those that wait for it till then.
    std::mutex mutex;
    bool deflated = false;
    std::vector<std::shared_ptr<Job>> followers;
  };

  // A repeated frame's file, from its source's data, once the source's task
  // is done with it.
  static void PublishFollower(Job& job) {
    const bool written = job.source->state.load() == kWritten &&
                         PublishPngFile(job.frame, job.source->data, job.file, job.error);
    if (!written && job.error.empty()) job.error = "the frame before it was not written";
    job.state.store(written ? kWritten : kFailed);
  }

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

  // The rows of the frames at the front whose files are in place (with
  // `all`, every frame's, waiting for the workers), each written at once.
  // After a failure no more rows are written and the files that came after
  // it are removed: the folder keeps the frames before it with their rows.
  bool WriteRows(bool all) {
    while (!jobs_.empty()) {
      const std::shared_ptr<Job> front = jobs_.front();
      if (front->state.load() == kPending) {
        if (!all) break;
        workers_.WaitUntil([&front] { return front->state.load() != kPending; });
      }
      jobs_.pop_front();
      if (stopped_) {
        Remove(*front);
        continue;
      }
      if (front->state.load() != kWritten) {
        Stop(front->file, front->error);
        continue;
      }
      if (times_->Write(front->row) != 0 || times_->Flush() != 0) {
        Remove(*front);
        ReportRows();
        continue;
      }
      ++rows_;
    }
    return !stopped_;
  }

  static void Remove(const Job& job) {
    if (job.state.load() != kWritten) return;
    std::error_code ec;
    std::filesystem::remove(job.file, ec);
  }

  bool Quit(Session& session) {
    session.RequestQuit(kExitIoError);
    return false;
  }

  void ReportRows() {
    const WriteStatus error = times_->Failure();
    Stop(directory_ / "frames.tsv", std::strerror(error != 0 ? error : EIO), error == EINTR);
  }

  // Says why (once, and not for a signal) and how much the folder keeps.
  void Stop(const std::filesystem::path& file, const std::string& error, bool signal = false) {
    if (stopped_) return;
    stopped_ = true;
    if (signal) return;
    std::fprintf(stderr, "brenthaly: cannot write %s: %s; %s keeps %llu frames with their rows in frames.tsv\n",
                 Echo(file.string(), 200).c_str(), error.c_str(), Echo(directory_.string(), 200).c_str(),
                 static_cast<unsigned long long>(rows_));
  }

  std::filesystem::path directory_;
  std::unique_ptr<OutputFile> times_;  // frames.tsv
  bool made_directory_;
  std::uint64_t rows_ = 0;  // frames written with their rows
  bool stopped_ = false;
  std::shared_ptr<const machine::Frame> last_;  // the last frame deflated
  std::shared_ptr<Job> last_job_;               // the last frame's job
  std::deque<std::shared_ptr<Job>> jobs_;
  WorkerPool workers_;  // last: its threads end before what they use goes
};

}  // namespace

bool WritePng(const machine::Frame& frame, const std::filesystem::path& file) {
  std::string error;
  return PublishPngFile(frame, DeflateRows(frame), file, error);
}

bool WritePng(const machine::Frame& frame, const std::filesystem::path& file, std::string& error) {
  return PublishPngFile(frame, DeflateRows(frame), file, error);
}

std::unique_ptr<FrameSink> CreatePngSink(const std::filesystem::path& directory, bool force, std::string& error) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(directory, ec);
  std::filesystem::create_directories(directory, ec);
  if (ec || !std::filesystem::is_directory(directory)) {
    error = "cannot create the capture directory " + Echo(directory.string(), 200) + ": " +
            (ec ? ec.message() : std::string("it is not a directory"));
    return nullptr;
  }
  const std::filesystem::path table = directory / "frames.tsv";
  const bool table_existed = std::filesystem::exists(std::filesystem::symlink_status(table, ec));
  // frames.tsv is the folder's lock: taken before anything in it is looked
  // at, so that two runs never both find it free.
  std::string why;
  auto times = std::make_unique<OutputFile>();
  if (!times->Open(table, {.pipe_allowed = false, .buffer = 1 << 12, .empty = false}, why)) {
    error = "cannot write " + Echo(table.string(), 200) + ": " + why;
    return nullptr;
  }
  // What a run that was killed left (its temporary files, named with its
  // process id) goes; the frames of other runs stay unless --force.
  std::vector<std::filesystem::path> frames;
  std::uint64_t leftovers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") && ProcessEnded(TemporaryOwner(name))) {
      std::error_code removed;
      if (std::filesystem::remove(entry.path(), removed)) ++leftovers;
    } else if (LooksLikeFrame(name)) {
      frames.push_back(entry.path());
    }
  }
  if (leftovers > 0) {
    std::fprintf(stderr, "brenthaly: removed %llu unfinished files that a run which has ended left in %s\n",
                 static_cast<unsigned long long>(leftovers), Echo(directory.string(), 200).c_str());
  }
  const bool sound = std::filesystem::exists(std::filesystem::symlink_status(directory / "sound.wav", ec));
  if (!force && (table_existed || sound || !frames.empty())) {
    if (!table_existed) times->Discard();
    if (!frames.empty()) {
      std::sort(frames.begin(), frames.end());
      error = Echo(directory.string(), 200) + " holds " + std::to_string(frames.size()) + " frames (" +
              Echo(frames.front().filename().string(), 60) + (frames.size() > 1 ? " and on" : "") +
              "); --force replaces the capture";
    } else {
      error = Echo((directory / (table_existed ? "frames.tsv" : "sound.wav")).string(), 200) +
              " exists; --force replaces the capture";
    }
    return nullptr;
  }
  // --force: the old frames go, so that the folder holds this run's alone.
  for (const auto& frame : frames) {
    std::error_code removed;
    std::filesystem::remove(frame, removed);
    if (removed) {
      error = "cannot remove " + Echo(frame.string(), 200) + ": " + removed.message();
      return nullptr;
    }
  }
  if (const WriteStatus status = times->Truncate(0); status != 0) {
    error = "cannot write " + Echo(table.string(), 200) + ": " + std::strerror(status);
    return nullptr;
  }
  return std::make_unique<PngSink>(directory, std::move(times), !existed);
}

}  // namespace brenthaly::host
