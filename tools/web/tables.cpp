// What the browser build's site carries from a native run, made at build
// time so that the page runs nothing unseen before its first frame:
//   web_tables DATA_DIR OUT_DIR
// OUT_DIR/steps-0.tsv and steps-1.tsv: the whole run's steps for the
// answers 0 and 1 (host/web/step_table_file.h);
// OUT_DIR/preview.png: a frame of the show at twice its size, the picture
// that a link to the page shows where it is shared.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/core/session.h"
#include "host/core/sinks.h"
#include "host/core/steps.h"
#include "host/web/step_table_file.h"

namespace {

// The frame shown where a link is shared: the sine plasma band in full swing.
constexpr const char* kPreviewStep = "SinePlasma";
constexpr std::uint64_t kPreviewFrames = 150;

// Takes the frames from kPreviewStep on and writes the last of the first
// kPreviewFrames, each pixel doubled, and says in `written` whether it could.
// The session owns its sinks and ends them with its run, so what the sink
// found lives outside it.
class PreviewSink : public brenthaly::host::FrameSink {
 public:
  PreviewSink(std::filesystem::path file, bool& written) : file_(std::move(file)), written_(written) {}

  bool NeedsSound() const override { return false; }

  bool Consume(const brenthaly::machine::Frame& frame, const brenthaly::machine::AudioBlock&,
               brenthaly::host::Session& session) override {
    if (++seen_ < kPreviewFrames) return true;
    brenthaly::machine::Frame big = frame;
    big.width = frame.width * 2;
    big.height = frame.height * 2;
    big.pixels.resize(static_cast<std::size_t>(big.width) * static_cast<std::size_t>(big.height));
    for (int y = 0; y < big.height; ++y) {
      for (int x = 0; x < big.width; ++x) {
        big.pixels[static_cast<std::size_t>(y * big.width + x)] =
            frame.pixels[static_cast<std::size_t>((y / 2) * frame.width + x / 2)];
      }
    }
    written_ = brenthaly::host::WritePng(big, file_);
    session.RequestQuit(written_ ? 0 : 1);
    return false;
  }


 private:
  std::filesystem::path file_;
  std::uint64_t seen_ = 0;
  bool& written_;
};

int Run(const std::filesystem::path& data, const std::filesystem::path& out) {
  std::filesystem::create_directories(out);
  brenthaly::machine::MachineConfig config;
  config.data_dir = data;
  for (const char* answer : {"0", "1"}) {
    const brenthaly::host::StepTable table = brenthaly::host::RunForSteps(config, std::string(answer) + "\n");
    if (table.exit_code != 0) {
      std::fprintf(stderr, "web_tables: the show with answer %s ended with exit code %d: %s\n", answer,
                   table.exit_code, table.message.c_str());
      return 1;
    }
    const auto file = out / ("steps-" + std::string(answer) + ".tsv");
    std::ofstream text(file, std::ios::binary);
    text << brenthaly::host::web::WriteStepTable(table);
    text.close();
    if (!text) {
      std::fprintf(stderr, "web_tables: cannot write %s\n", file.c_str());
      return 1;
    }
  }

  brenthaly::host::Options options;
  options.from = brenthaly::host::ShowPoint{kPreviewStep, 1, 0.0};
  brenthaly::host::Session session(options);
  bool written = false;
  session.AddSink(std::make_unique<PreviewSink>(out / "preview.png", written));
  std::istringstream input("1\n");
  std::ostream silent(nullptr);
  session.Run(brenthaly::host::Unseen(config, input, silent));
  if (!written) {
    std::fprintf(stderr, "web_tables: cannot write %s\n", (out / "preview.png").c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: web_tables DATA_DIR OUT_DIR\n");
    return 64;
  }
  try {
    return Run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web_tables: %s\n", e.what());
    return 1;
  }
}
