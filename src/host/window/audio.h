// The window's sound output: SDL's audio queue, fed one frame's sound at a
// time, and the host's volume.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <span>
#include <string>

namespace brenthaly::host {

// The device's own buffer: 1024 sample frames are 23 ms at 44,100 Hz,
// which with the queue's 80 ms rides over a loaded machine's late wake-ups
// (512 and a 50 ms queue left holes of 3 to 15 ms under load). The picture
// waits as long, so that the two stay together.
inline constexpr Uint16 kDeviceSamples = 1024;
// The stream's name, as the desktop's sound settings list it.
inline constexpr const char* kStreamName = "BrEnthaLy";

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

  // Whether there is an output: open, or closed while the show is paused.
  bool Open() const { return device_ != 0 || suspended_; }
  // Whether the device itself is open (not closed for a pause).
  bool Ready() const { return device_ != 0; }
  // Makes the output take this rate and channels, reopening it when they
  // differ from the device's. False when there is no output.
  bool Prepare(int rate, int channels);
  bool Queue(std::span<const std::int16_t> samples);
  // Puts these samples in place of all that is queued, at once (the
  // device's thread takes either the old queue or the new one): a device
  // that plays goes on without a gap. False when there is no output.
  bool Replace(std::span<const std::int16_t> samples);
  // What is queued and not yet taken by the device, in sample frames.
  std::uint32_t QueuedFrames() const;
  // Whether the device plays what is queued (it starts held).
  bool Playing() const { return playing_; }
  void Start();
  // Closes the device while the show is paused, its queue dropped, so that
  // the desktop sees no stream playing (a paused SDL device plays silence);
  // the next Prepare opens it again.
  void Suspend();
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
  bool suspended_ = false;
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
