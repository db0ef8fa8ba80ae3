#include "host/window/audio.h"

#include <cstdio>

namespace brenthaly::host {

SDL_AudioDeviceID OpenAudioOutput(int rate, int channels) {
  // Named after the show in the desktop's list of streams.
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, kStreamName);
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, kStreamName);
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(channels);
  want.samples = kDeviceSamples;
  SDL_AudioSpec have{};
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

bool AudioOutput::Prepare(int rate, int channels) {
  if (device_ != 0 && rate == rate_ && channels == channels_) return true;
  Close();
  device_ = OpenAudioOutput(rate, channels);
  suspended_ = false;
  if (device_ == 0) {
    std::fprintf(stderr, "brenthaly: cannot reopen the sound output: %s\n", SDL_GetError());
    return false;
  }
  rate_ = rate;
  channels_ = channels;
  return true;
}

bool AudioOutput::Queue(std::span<const std::int16_t> samples) {
  if (device_ == 0) return false;
  return SDL_QueueAudio(device_, samples.data(), static_cast<Uint32>(samples.size_bytes())) == 0;
}

bool AudioOutput::Replace(std::span<const std::int16_t> samples) {
  if (device_ == 0) return false;
  SDL_LockAudioDevice(device_);
  SDL_ClearQueuedAudio(device_);
  const bool queued = SDL_QueueAudio(device_, samples.data(), static_cast<Uint32>(samples.size_bytes())) == 0;
  SDL_UnlockAudioDevice(device_);
  return queued;
}

std::uint32_t AudioOutput::QueuedFrames() const {
  if (device_ == 0 || channels_ <= 0) return 0;
  return SDL_GetQueuedAudioSize(device_) / (2u * static_cast<std::uint32_t>(channels_));  // 16-bit samples
}

void AudioOutput::Start() {
  if (device_ == 0 || playing_) return;
  SDL_PauseAudioDevice(device_, 0);
  playing_ = true;
}

void AudioOutput::Suspend() {
  if (device_ == 0) return;
  Close();
  suspended_ = true;
}

void AudioOutput::Hold() {
  if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
  playing_ = false;
}

void AudioOutput::Clear() {
  Hold();
  if (device_ != 0) SDL_ClearQueuedAudio(device_);
}

void AudioOutput::Close() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
  playing_ = false;
  suspended_ = false;
}

std::string HostVolume::Text() const {
  if (muted_) return "muted";
  return "volume " + std::to_string(percent_) + " %";
}

}  // namespace brenthaly::host
