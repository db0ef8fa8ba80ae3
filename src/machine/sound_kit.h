// The sound kit: plays one tracker module in the background, rendered as the
// virtual clock passes.
//
// The show drives it with the kit's calls, in this order: SetDefaults,
// ParseEnvironment, ParseOptions, Initialise, PlayModule, and at the end
// StopModule and Close. Each call returns false with the kit's message on
// failure. The machine drives the rest: at every vertical retrace it asks for
// the samples of the period that the retrace ends (RenderUntil), so the sound
// is a pure function of the virtual clock and the module.
//
// The output stream opens at Initialise: its first sample belongs to the
// vertical retrace before the call, and from then on the period between two
// retraces at times t0 and t1 carries floor(t1 * rate) - floor(t0 * rate)
// sample frames (times in seconds), silence until the module starts. No
// Sound (device 5) opens the same stream and fills it with silence.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/clock.h"
#include "machine/files.h"

namespace brenthaly::machine {

class ModuleStream;
class MusicCache;

// The devices of option s.
enum class SoundDevice : int {
  kAutomatic = 0,
  kGravisUltrasound = 1,
  kProAudioSpectrum = 2,
  kWindowsSoundSystem = 3,
  kSoundBlaster = 4,
  kNoSound = 5,
};

// The kit's settings, as the options leave them.
struct SoundSettings {
  SoundDevice device = SoundDevice::kAutomatic;
  int port = -1;  // -1: detected
  int irq = -1;
  int dma = -1;
  int mixing_rate = 44100;  // as asked for; the rate used is clamped
  bool sixteen_bit = true;
  bool stereo = true;
  bool use_expanded_memory = true;
  // The kit's own switches of options t, u and v; nothing here depends on
  // them.
  bool switch_t = true;
  bool switch_u = false;
  bool switch_v = true;

  template <class F>
  void Fields(F&& f) { List(*this, f); }
  template <class F>
  void Fields(F&& f) const { List(*this, f); }
  bool operator==(const SoundSettings&) const = default;

 private:
  template <class S, class F>
  static void List(S& s, F& f) {
    f("device", s.device);
    f("port", s.port);
    f("irq", s.irq);
    f("dma", s.dma);
    f("mixing_rate", s.mixing_rate);
    f("sixteen_bit", s.sixteen_bit);
    f("stereo", s.stereo);
    f("use_expanded_memory", s.use_expanded_memory);
    f("switch_t", s.switch_t);
    f("switch_u", s.switch_u);
    f("switch_v", s.switch_v);
  }
};

// Everything the kit keeps from one moment to the next, as a value: a copy
// of it goes on exactly where the kit was, the music at the same sample.
struct SoundKitState {
  SoundSettings settings;
  bool initialised = false;
  bool producing = false;
  int rate = 44100;
  int channels = 2;
  std::shared_ptr<ModuleStream> music;  // the module playing, if any
  int handle = 0;
  Picos last_until = 0;           // the time of the last RenderUntil
  std::int64_t rendered = 0;      // sample frames of the stream so far (absolute index)
  std::int64_t module_start = 0;  // the absolute index of the module's first sample

  template <class F>
  void Fields(F&& f) { List(*this, f); }
  template <class F>
  void Fields(F&& f) const { List(*this, f); }
  bool operator==(const SoundKitState&) const = default;

 private:
  template <class S, class F>
  static void List(S& s, F& f) {
    f("settings", s.settings);
    f("initialised", s.initialised);
    f("producing", s.producing);
    f("rate", s.rate);
    f("channels", s.channels);
    f("music", s.music);
    f("handle", s.handle);
    f("last_until", s.last_until);
    f("rendered", s.rendered);
    f("module_start", s.module_start);
  }
};

// The largest module file the kit loads.
inline constexpr std::uint32_t kMaxModuleBytes = 16u << 20;

class SoundKit {
 public:
  // The music of a module comes from `cache` (shared by the runs that want
  // the same samples), or, without one, from a stream of the kit's own.
  SoundKit(Files& files, std::shared_ptr<MusicCache> cache = nullptr);
  ~SoundKit();
  SoundKit(const SoundKit&) = delete;
  SoundKit& operator=(const SoundKit&) = delete;

  // --- The kit's calls ---------------------------------------------------------
  // Sound device detected automatically, 44,100 Hz, 16-bit stereo.
  void SetDefaults();
  // The blank-separated words of the "MIDAS" environment variable, each an
  // option as on the command line.
  bool ParseEnvironment(std::string_view environment, std::string& error);
  // Parameters first_index to first_index + count - 1, counted from 1 as
  // `parameters` holds them (parameter 1 first); nothing when count < 1.
  bool ParseOptions(std::span<const std::string> parameters, int first_index, int count,
                    std::string& error);
  // One option: "-" or "/", a letter, then its argument.
  bool ParseOption(std::string_view option, std::string& error);
  // Finds the device and opens the output stream. `device_present` says
  // whether the host has a sound output; without one only No Sound opens.
  bool Initialise(bool device_present, std::string& error);
  // Reads the module from the data directory, checks and loads it, and starts
  // it at virtual time `now` from its first position, repeating it for ever.
  // `handle` identifies it to StopModule.
  bool PlayModule(std::string_view file_name, int extra_channels, Picos now, int& handle,
                  std::string& error);
  bool StopModule(int handle, std::string& error);
  // Closes the output stream and releases everything.
  bool Close(std::string& error);

  const SoundSettings& Settings() const { return state_.settings; }
  bool Initialised() const { return state_.initialised; }
  bool ModulePlaying() const { return state_.music != nullptr; }

  // --- Machine side ------------------------------------------------------------
  // The sound of the virtual time up to `until`, appended to `out` as
  // interleaved 16-bit samples. Nothing is appended while no stream is open.
  void RenderUntil(Picos until, std::vector<std::int16_t>& out);
  // The same time passing unheard: nothing is mixed; the module moves on as
  // if heard.
  void PassUntil(Picos until);
  bool Producing() const { return state_.producing; }
  int Rate() const { return state_.rate; }
  int Channels() const { return state_.channels; }

  const SoundKitState& State() const { return state_; }
  void Load(const SoundKitState& state) { state_ = state; }

  // Stops and releases everything (on every way out of the program).
  void Shutdown();

 private:
  Files& files_;
  std::shared_ptr<MusicCache> cache_;
  SoundKitState state_;
};

}  // namespace brenthaly::machine
