// A tracker module in the MOD format, rendered to 16-bit samples on demand.
// The module is recognised by its tag before the player sees it, loaded from
// memory, played from its first position and repeated from its start when it
// ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brenthaly::machine {

// The bytes a MOD file is recognised by: its first 1,084 bytes, with the tag
// at offset 1080.
inline constexpr std::size_t kModuleHeaderBytes = 1084;
inline constexpr std::size_t kModuleTagOffset = 1080;

// Whether `first_bytes` (at least the first 1,084 bytes of a file) carry one
// of the MOD tags at offset 1080: "M.K.", "M!K!", "FLT4", "OCTA", one
// character and "CHN", two characters and "CH", or "TDZ" and one character.
// Fewer than 1,084 bytes are never a module.
bool IsModuleTag(std::span<const std::uint8_t> first_bytes);

// The mixing rates the player can render at.
inline constexpr int kMinSampleRate = 4000;
inline constexpr int kMaxSampleRate = 48000;

class ModulePlayer {
 public:
  // `sample_rate` is clamped to [kMinSampleRate, kMaxSampleRate].
  ModulePlayer(int sample_rate, bool stereo);
  ~ModulePlayer();
  ModulePlayer(const ModulePlayer&) = delete;
  ModulePlayer& operator=(const ModulePlayer&) = delete;

  // Checks the tag ("Unknown module format" otherwise), loads the module from
  // memory and starts it at position 0. On failure `error` holds the message
  // and nothing is loaded. A second Load replaces the first module.
  bool Load(std::span<const std::uint8_t> module_bytes, std::string& error);
  // The next `sample_frames` frames (one sample per channel each),
  // interleaved; the song repeats from its start when it ends. Silence while
  // no module is loaded.
  void Render(std::int16_t* interleaved, std::size_t sample_frames);
  // The length of one pass of the song in milliseconds (0 when none is
  // loaded).
  int DurationMs() const;

  bool Loaded() const { return loaded_; }
  int SampleRate() const { return sample_rate_; }
  int Channels() const { return stereo_ ? 2 : 1; }
  // Stops the module and frees it.
  void Unload();

 private:
  char* context_ = nullptr;  // xmp_context
  int sample_rate_;
  bool stereo_;
  bool loaded_ = false;
  int duration_ms_ = 0;
};

}  // namespace brenthaly::machine
