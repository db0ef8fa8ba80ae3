#include "machine/module_player.h"

#include <xmp.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace brenthaly::machine {

namespace {

// libxmp draws its random vibrato and tremolo waveforms from rand(); the
// generator is seeded with this whenever a module starts, so every run of
// the same module renders the same samples.
constexpr unsigned kPlayerRandomSeed = 1995;

// The names the player gives the formats of its MOD loaders: Protracker and
// its clones ("M.K.", "M!K!", "nCHN", "nnCH") and Startrekker ("FLT4").
bool IsModFormatName(const char* name) {
  return std::strcmp(name, "Amiga Protracker/Compatible") == 0 ||
         std::strcmp(name, "Startrekker") == 0;
}

}  // namespace

bool IsModuleTag(std::span<const std::uint8_t> first_bytes) {
  if (first_bytes.size() < kModuleHeaderBytes) return false;
  const std::uint8_t* tag = first_bytes.data() + kModuleTagOffset;
  auto is = [tag](const char* text, std::size_t from, std::size_t count) {
    return std::memcmp(tag + from, text, count) == 0;
  };
  if (is("M.K.", 0, 4) || is("M!K!", 0, 4) || is("FLT4", 0, 4) || is("OCTA", 0, 4)) return true;
  if (is("CHN", 1, 3)) return true;     // "6CHN", "8CHN", ...
  if (is("CH", 2, 2)) return true;      // "10CH", "16CH", ...
  if (is("TDZ", 0, 3)) return true;     // "TDZ1" to "TDZ3"
  return false;
}

ModulePlayer::ModulePlayer(int sample_rate, bool stereo)
    : context_(xmp_create_context()),
      sample_rate_(std::clamp(sample_rate, kMinSampleRate, kMaxSampleRate)),
      stereo_(stereo) {}

ModulePlayer::~ModulePlayer() {
  Unload();
  if (context_ != nullptr) xmp_free_context(context_);
}

bool ModulePlayer::Load(std::span<const std::uint8_t> module_bytes, std::string& error) {
  Unload();
  if (context_ == nullptr) {
    error = "Not enough memory";
    return false;
  }
  if (!IsModuleTag(module_bytes) || module_bytes.size() > static_cast<std::size_t>(LONG_MAX)) {
    error = "Unknown module format";
    return false;
  }
  // Only the player's MOD loaders may read the file: a file that carries a
  // MOD tag but that the player takes for another format is refused.
  xmp_test_info test{};
  if (xmp_test_module_from_memory(module_bytes.data(), static_cast<long>(module_bytes.size()),
                                  &test) != 0 ||
      !IsModFormatName(test.type)) {
    error = "Unknown module format";
    return false;
  }
  if (xmp_load_module_from_memory(context_, module_bytes.data(),
                                  static_cast<long>(module_bytes.size())) != 0) {
    error = "Unknown module format";
    return false;
  }
  std::srand(kPlayerRandomSeed);
  const int format = stereo_ ? 0 : XMP_FORMAT_MONO;
  if (xmp_start_player(context_, sample_rate_, format) != 0) {
    xmp_release_module(context_);
    error = "Unable to start the module";
    return false;
  }
  xmp_module_info info{};
  xmp_get_module_info(context_, &info);
  duration_ms_ = (info.num_sequences > 0 && info.seq_data != nullptr) ? info.seq_data[0].duration : 0;
  loaded_ = true;
  return true;
}

void ModulePlayer::Render(std::int16_t* interleaved, std::size_t sample_frames) {
  const std::size_t samples = sample_frames * static_cast<std::size_t>(Channels());
  if (samples == 0) return;
  if (!loaded_) {
    std::fill_n(interleaved, samples, std::int16_t{0});
    return;
  }
  // xmp_play_buffer counts bytes in an int: render in pieces well below it.
  constexpr std::size_t kPieceSamples = 1 << 20;
  std::size_t done = 0;
  while (done < samples) {
    const std::size_t piece = std::min(kPieceSamples, samples - done);
    // A loop count of 0 repeats the song for ever.
    if (xmp_play_buffer(context_, interleaved + done,
                        static_cast<int>(piece * sizeof(std::int16_t)), 0) != 0) {
      std::fill_n(interleaved + done, piece, std::int16_t{0});
    }
    done += piece;
  }
}

int ModulePlayer::DurationMs() const { return loaded_ ? duration_ms_ : 0; }

void ModulePlayer::Unload() {
  if (!loaded_) return;
  xmp_end_player(context_);
  xmp_release_module(context_);
  loaded_ = false;
  duration_ms_ = 0;
}

}  // namespace brenthaly::machine
