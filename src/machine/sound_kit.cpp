#include "machine/sound_kit.h"

#include <algorithm>
#include <cstdint>

#include "machine/module_player.h"
#include "machine/module_stream.h"

namespace brenthaly::machine {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A decimal argument: its leading digits; anything that is not a number
// counts as 0. Values past a million are held there (no setting needs more).
int Decimal(std::string_view text) {
  constexpr int kLargest = 1'000'000;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = std::min(kLargest, value * 10 + (c - '0'));
  }
  return value;
}

int Hexadecimal(std::string_view text) {
  constexpr int kLargest = 0xFFFFF;
  int value = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    value = std::min(kLargest, value * 16 + digit);
  }
  return value;
}

}  // namespace

SoundKit::SoundKit(Files& files, std::shared_ptr<MusicCache> cache) : files_(files), cache_(std::move(cache)) {}

SoundKit::~SoundKit() { Shutdown(); }

void SoundKit::SetDefaults() { state_.settings = SoundSettings{}; }

bool SoundKit::ParseEnvironment(std::string_view environment, std::string& error) {
  std::size_t i = 0;
  while (i < environment.size()) {
    while (i < environment.size() && IsBlank(environment[i])) ++i;
    const std::size_t start = i;
    while (i < environment.size() && !IsBlank(environment[i])) ++i;
    if (i > start && !ParseOption(environment.substr(start, i - start), error)) return false;
  }
  return true;
}

bool SoundKit::ParseOptions(std::span<const std::string> parameters, int first_index, int count,
                            std::string& error) {
  for (int k = 0; k < count; ++k) {
    const long index = static_cast<long>(first_index) + k;  // counted from 1
    if (index < 1 || index > static_cast<long>(parameters.size())) break;
    if (!ParseOption(parameters[static_cast<std::size_t>(index - 1)], error)) return false;
  }
  return true;
}

bool SoundKit::ParseOption(std::string_view option, std::string& error) {
  if (option.empty() || (option[0] != '-' && option[0] != '/')) {
    error = "Invalid command line option";
    return false;
  }
  const char letter = option.size() > 1 ? option[1] : '\0';
  const std::string_view argument = option.size() > 2 ? option.substr(2) : std::string_view{};
  switch (letter) {
    case 's': {
      const int device = Decimal(argument);
      if (device < 1 || device > 5) {
        error = "Illegal Sound Device";
        return false;
      }
      state_.settings.device = static_cast<SoundDevice>(device);
      return true;
    }
    case 'p':
      state_.settings.port = Hexadecimal(argument);
      return true;
    case 'i':
      state_.settings.irq = Decimal(argument);
      return true;
    case 'd':
      state_.settings.dma = Decimal(argument);
      return true;
    case 'm':
      state_.settings.mixing_rate = Decimal(argument);
      return true;
    case 'o':
      for (char c : argument) {
        switch (c) {
          case '8': state_.settings.sixteen_bit = false; break;
          case '1': state_.settings.sixteen_bit = true; break;
          case 'm': state_.settings.stereo = false; break;
          case 's': state_.settings.stereo = true; break;
          default:
            error = "Invalid output mode character";
            return false;
        }
      }
      return true;
    case 'e':
      state_.settings.use_expanded_memory = false;
      return true;
    case 't':
      state_.settings.switch_t = false;
      return true;
    case 'u':
      state_.settings.switch_u = true;
      return true;
    case 'v':
      state_.settings.switch_v = false;
      return true;
    default:
      error = "Unknown option character";
      return false;
  }
}

bool SoundKit::Initialise(bool device_present, std::string& error) {
  if (state_.initialised) {
    error = "Sound Device already initialized";
    return false;
  }
  if (state_.settings.device != SoundDevice::kNoSound && !device_present) {
    // A device asked for by number is looked for at its settings; the
    // automatic search finds no device at all.
    error = state_.settings.device == SoundDevice::kAutomatic ? "Unable to detect Sound Device"
                                                        : "Unable to detect Sound Device values";
    return false;
  }
  state_.rate = std::clamp(state_.settings.mixing_rate, kMinSampleRate, kMaxSampleRate);
  state_.channels = state_.settings.stereo ? 2 : 1;
  // The stream opens at the retrace before this call.
  state_.rendered = SampleIndex(state_.last_until, state_.rate);
  state_.initialised = true;
  state_.producing = true;
  return true;
}

bool SoundKit::PlayModule(std::string_view file_name, int extra_channels, Picos now, int& handle,
                          std::string& error) {
  if (!state_.initialised) {
    error = "Sound Device not initialized";
    return false;
  }
  if (state_.music != nullptr) {
    error = "A module is already playing";
    return false;
  }
  if (extra_channels < 0) {
    error = "Invalid number of channels";
    return false;
  }
  int file = 0;
  if (int e = files_.Open(file_name, file); e != io_error::kNone) {
    error = (e == io_error::kFileNotFound || e == io_error::kPathNotFound)
                ? "File does not exist"
                : "Unable to open file";
    return false;
  }
  std::uint64_t size = 0;
  std::vector<std::uint8_t> bytes;
  int e = files_.Size(file, size);
  if (e == io_error::kNone && size > kMaxModuleBytes) {
    files_.Close(file);
    error = "Not enough memory";
    return false;
  }
  if (e == io_error::kNone) {
    bytes.resize(static_cast<std::size_t>(size));
    e = files_.BlockRead(file, bytes);
  }
  files_.Close(file);
  if (e != io_error::kNone) {
    error = "Unable to read file";
    return false;
  }
  // No Sound mixes nothing, but the module is checked and loaded all the
  // same, so a bad file is reported whatever the device.
  const bool stereo = state_.channels == 2;
  auto music = cache_ != nullptr ? cache_->Stream(bytes, state_.rate, stereo, error)
                                 : ModuleStream::Open(bytes, state_.rate, stereo, false, error);
  if (music == nullptr) return false;
  state_.music = std::move(music);
  state_.module_start = std::max(state_.rendered, SampleIndex(now, state_.rate));
  handle = ++state_.handle;
  return true;
}

bool SoundKit::StopModule(int handle, std::string& error) {
  if (state_.music == nullptr || handle != state_.handle) {
    error = "Invalid module handle";
    return false;
  }
  state_.music.reset();
  return true;
}

bool SoundKit::Close(std::string& error) {
  if (!state_.initialised) {
    error = "Sound Device not initialized";
    return false;
  }
  Shutdown();
  return true;
}

void SoundKit::RenderUntil(Picos until, std::vector<std::int16_t>& out) {
  state_.last_until = std::max(state_.last_until, until);
  if (!state_.producing) return;
  const std::int64_t target = SampleIndex(state_.last_until, state_.rate);
  if (target <= state_.rendered) return;
  const auto channels = static_cast<std::size_t>(state_.channels);
  const std::size_t first = out.size();
  out.resize(first + static_cast<std::size_t>(target - state_.rendered) * channels, 0);
  const bool mixing = state_.music != nullptr && state_.settings.device != SoundDevice::kNoSound;
  if (mixing && target > state_.module_start) {
    const std::int64_t from = std::max(state_.rendered, state_.module_start);
    std::int16_t* dst = out.data() + first + static_cast<std::size_t>(from - state_.rendered) * channels;
    const auto frames = static_cast<std::size_t>(target - from);
    state_.music->Read(from - state_.module_start, dst, frames);
    if (!state_.settings.sixteen_bit) {
      // 8-bit output: the mix keeps its top eight bits.
      for (std::size_t i = 0; i < frames * channels; ++i) {
        dst[i] = static_cast<std::int16_t>(dst[i] & ~0xFF);
      }
    }
  }
  state_.rendered = target;
}

void SoundKit::PassUntil(Picos until) {
  state_.last_until = std::max(state_.last_until, until);
  if (state_.producing) state_.rendered = std::max(state_.rendered, SampleIndex(state_.last_until, state_.rate));
}

void SoundKit::Shutdown() {
  state_.music.reset();
  state_.initialised = false;
  state_.producing = false;
}

}  // namespace brenthaly::machine
