// The window's sound output: SDL's audio queue, fed one frame's sound at a
// time.
#pragma once

#include <SDL.h>

#include "machine/frame.h"

namespace brenthaly::host {

// The device's own buffer: 512 samples are 11.6 ms at 44,100 Hz.
inline constexpr Uint16 kDeviceSamples = 512;

// Opens the default output for 16-bit samples at this rate and channels;
// 0 when there is none.
SDL_AudioDeviceID OpenAudioOutput(int rate, int channels);

class AudioOutput {
 public:
  // Takes over `device` (0 for none), opened with `rate` and `channels`.
  AudioOutput(SDL_AudioDeviceID device, int rate, int channels)
      : device_(device), rate_(rate), channels_(channels) {}
  ~AudioOutput() { Close(); }
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  bool Open() const { return device_ != 0; }
  // Queues one frame's sound, reopening the output when the kit's rate or
  // channels differ from the device's. False when there is no output.
  bool Queue(const machine::AudioBlock& audio);
  Uint32 QueuedBytes() const { return device_ != 0 ? SDL_GetQueuedAudioSize(device_) : 0; }
  // Whether the device plays what is queued (it starts paused).
  bool Playing() const { return playing_; }
  void Start();
  // Holds the device and its queue, and lets it go on.
  void SetPaused(bool paused);
  void Close();

 private:
  SDL_AudioDeviceID device_;
  int rate_;
  int channels_;
  bool playing_ = false;
};

}  // namespace brenthaly::host
