#include "machine/sound_kit.h"

#include <algorithm>
#include <cstdint>

#include "machine/module_player.h"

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

SoundKit::SoundKit(Files& files) : files_(files) {}

SoundKit::~SoundKit() { Shutdown(); }

void SoundKit::SetDefaults() { settings_ = SoundSettings{}; }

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
      settings_.device = static_cast<SoundDevice>(device);
      return true;
    }
    case 'p':
      settings_.port = Hexadecimal(argument);
      return true;
    case 'i':
      settings_.irq = Decimal(argument);
      return true;
    case 'd':
      settings_.dma = Decimal(argument);
      return true;
    case 'm':
      settings_.mixing_rate = Decimal(argument);
      return true;
    case 'o':
      for (char c : argument) {
        switch (c) {
          case '8': settings_.sixteen_bit = false; break;
          case '1': settings_.sixteen_bit = true; break;
          case 'm': settings_.stereo = false; break;
          case 's': settings_.stereo = true; break;
          default:
            error = "Invalid output mode character";
            return false;
        }
      }
      return true;
    case 'e':
      settings_.use_expanded_memory = false;
      return true;
    case 't':
      settings_.switch_t = false;
      return true;
    case 'u':
      settings_.switch_u = true;
      return true;
    case 'v':
      settings_.switch_v = false;
      return true;
    default:
      error = "Unknown option character";
      return false;
  }
}

bool SoundKit::Initialise(bool device_present, std::string& error) {
  if (initialised_) {
    error = "Sound Device already initialized";
    return false;
  }
  if (settings_.device != SoundDevice::kNoSound && !device_present) {
    // A device asked for by number is looked for at its settings; the
    // automatic search finds no device at all.
    error = settings_.device == SoundDevice::kAutomatic ? "Unable to detect Sound Device"
                                                        : "Unable to detect Sound Device values";
    return false;
  }
  rate_ = std::clamp(settings_.mixing_rate, kMinSampleRate, kMaxSampleRate);
  channels_ = settings_.stereo ? 2 : 1;
  // The stream opens at the retrace before this call.
  rendered_ = SampleIndex(last_until_, rate_);
  initialised_ = true;
  producing_ = true;
  return true;
}

bool SoundKit::PlayModule(std::string_view file_name, int extra_channels, Picos now, int& handle,
                          std::string& error) {
  if (!initialised_) {
    error = "Sound Device not initialized";
    return false;
  }
  if (player_ != nullptr) {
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
  auto player = std::make_unique<ModulePlayer>(rate_, channels_ == 2);
  if (!player->Load(bytes, error)) return false;
  player_ = std::move(player);
  module_start_ = std::max(rendered_, SampleIndex(now, rate_));
  handle = ++handle_;
  return true;
}

bool SoundKit::StopModule(int handle, std::string& error) {
  if (player_ == nullptr || handle != handle_) {
    error = "Invalid module handle";
    return false;
  }
  player_.reset();
  return true;
}

bool SoundKit::Close(std::string& error) {
  if (!initialised_) {
    error = "Sound Device not initialized";
    return false;
  }
  Shutdown();
  return true;
}

void SoundKit::RenderUntil(Picos until, std::vector<std::int16_t>& out) {
  last_until_ = std::max(last_until_, until);
  if (!producing_) return;
  const std::int64_t target = SampleIndex(last_until_, rate_);
  if (target <= rendered_) return;
  const auto channels = static_cast<std::size_t>(channels_);
  const std::size_t first = out.size();
  out.resize(first + static_cast<std::size_t>(target - rendered_) * channels, 0);
  const bool mixing = player_ != nullptr && settings_.device != SoundDevice::kNoSound;
  if (mixing && target > module_start_) {
    const std::int64_t from = std::max(rendered_, module_start_);
    std::int16_t* dst = out.data() + first + static_cast<std::size_t>(from - rendered_) * channels;
    const auto frames = static_cast<std::size_t>(target - from);
    player_->Render(dst, frames);
    if (!settings_.sixteen_bit) {
      // 8-bit output: the mix keeps its top eight bits.
      for (std::size_t i = 0; i < frames * channels; ++i) {
        dst[i] = static_cast<std::int16_t>(dst[i] & ~0xFF);
      }
    }
  }
  rendered_ = target;
}

void SoundKit::PassUntil(Picos until) {
  last_until_ = std::max(last_until_, until);
  if (producing_) rendered_ = std::max(rendered_, SampleIndex(last_until_, rate_));
}

void SoundKit::Shutdown() {
  player_.reset();
  initialised_ = false;
  producing_ = false;
}

}  // namespace brenthaly::machine
