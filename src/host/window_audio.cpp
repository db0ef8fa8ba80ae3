#include "host/window_audio.h"

#include <cstdio>

namespace brenthaly::host {

SDL_AudioDeviceID OpenAudioOutput(int rate, int channels) {
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(channels);
  want.samples = kDeviceSamples;
  SDL_AudioSpec have{};
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

bool AudioOutput::Queue(const machine::AudioBlock& audio) {
  if (audio.rate != rate_ || audio.channels != channels_) {
    Close();
    device_ = OpenAudioOutput(audio.rate, audio.channels);
    if (device_ == 0) {
      std::fprintf(stderr, "brenthaly: cannot reopen the sound output: %s\n", SDL_GetError());
      return false;
    }
    rate_ = audio.rate;
    channels_ = audio.channels;
  }
  return SDL_QueueAudio(device_, audio.samples.data(),
                        static_cast<Uint32>(audio.samples.size() * sizeof(std::int16_t))) == 0;
}

void AudioOutput::Start() {
  if (device_ == 0 || playing_) return;
  SDL_PauseAudioDevice(device_, 0);
  playing_ = true;
}

void AudioOutput::SetPaused(bool paused) {
  if (device_ != 0 && playing_) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void AudioOutput::Close() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
  playing_ = false;
}

}  // namespace brenthaly::host
