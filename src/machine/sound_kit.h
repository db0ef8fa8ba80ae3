// The sound kit: plays one tracker module in the background, rendered as the
// virtual clock passes.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/clock.h"
#include "machine/files.h"

namespace brenthaly::machine {

class SoundKit {
 public:
  explicit SoundKit(Files& files);
  ~SoundKit();
  SoundKit(const SoundKit&) = delete;
  SoundKit& operator=(const SoundKit&) = delete;

  // Machine side: the sound of the virtual time up to `until`, appended to
  // `out` as interleaved 16-bit samples. Nothing is appended while no sound
  // device is open.
  void RenderUntil(Picos until, std::vector<std::int16_t>& out);
  bool Producing() const { return producing_; }
  int Rate() const { return rate_; }
  int Channels() const { return channels_; }

  // Stops and releases everything (on every way out of the program).
  void Shutdown();

 private:
  Files& files_;
  bool producing_ = false;
  int rate_ = 44100;
  int channels_ = 2;
};

}  // namespace brenthaly::machine
