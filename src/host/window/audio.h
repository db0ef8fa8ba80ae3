// The window's sound output: SDL's audio queue, fed one frame's sound at a
// time, and the host's volume.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <span>
#include <string>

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
  // Makes the output take this rate and channels, reopening it when they
  // differ from the device's. False when there is no output.
  bool Prepare(int rate, int channels);
  bool Queue(std::span<const std::int16_t> samples);
  // What is queued and not yet taken by the device, in sample frames.
  std::uint32_t QueuedFrames() const;
  // Whether the device plays what is queued (it starts held).
  bool Playing() const { return playing_; }
  void Start();
  // Holds the device with its queue, and lets it go on.
  void SetPaused(bool paused);
  // Holds the device until Start, keeping its queue (a queue run dry fills
  // up to its depth again before it plays on).
  void Hold();
  // Holds the device and drops its queue.
  void Clear();
  void Close();

 private:
  SDL_AudioDeviceID device_;
  int rate_;
  int channels_;
  bool playing_ = false;
};

// The host's volume: 0 to 100 % in steps of 10, and a mute that keeps it.
class HostVolume {
 public:
  void Up() { percent_ = percent_ >= 90 ? 100 : percent_ + 10; muted_ = false; }
  void Down() { percent_ = percent_ <= 10 ? 0 : percent_ - 10; muted_ = false; }
  void ToggleMute() { muted_ = !muted_; }
  // As kept in the settings: rounded to a step, within 0 to 100.
  void Set(int percent, bool muted) {
    percent_ = percent < 0 ? 0 : percent > 100 ? 100 : percent / 10 * 10;
    muted_ = muted;
  }
  int Percent() const { return percent_; }
  bool Muted() const { return muted_; }
  double Gain() const { return muted_ ? 0.0 : percent_ / 100.0; }
  // "volume 70 %" or "muted".
  std::string Text() const;

 private:
  int percent_ = 100;
  bool muted_ = false;
};

}  // namespace brenthaly::host
