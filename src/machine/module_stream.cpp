#include "machine/module_stream.h"

#include <algorithm>

#include "machine/module_player.h"

namespace brenthaly::machine {

ModuleStream::ModuleStream(std::vector<std::uint8_t> module_bytes, int rate, bool stereo, bool keep)
    : bytes_(std::move(module_bytes)), rate_(rate), stereo_(stereo), keep_(keep) {}

ModuleStream::~ModuleStream() = default;

std::shared_ptr<ModuleStream> ModuleStream::Open(std::span<const std::uint8_t> module_bytes, int rate, bool stereo,
                                                 bool keep, std::string& error) {
  std::shared_ptr<ModuleStream> stream(
      new ModuleStream(std::vector<std::uint8_t>(module_bytes.begin(), module_bytes.end()), rate, stereo, keep));
  if (!stream->Start(error)) return nullptr;
  return stream;
}

bool ModuleStream::Start(std::string& error) {
  auto player = std::make_unique<ModulePlayer>(rate_, stereo_);
  if (!player->Load(bytes_, error)) return false;
  player_ = std::move(player);
  base_ = 0;
  held_.clear();
#ifndef __EMSCRIPTEN__
  // Room for all that is kept, so that it is never moved while it grows
  // (untouched, the room costs no memory; in a browser it would).
  if (keep_) held_.reserve(static_cast<std::size_t>(kKeptFrames) * static_cast<std::size_t>(Channels()));
#endif
  return true;
}

bool ModuleStream::Matches(std::span<const std::uint8_t> module_bytes, int rate, bool stereo) const {
  return rate == rate_ && stereo == stereo_ && std::equal(module_bytes.begin(), module_bytes.end(), bytes_.begin(),
                                                          bytes_.end());
}

std::size_t ModuleStream::HeldBytes() const {
  const std::lock_guard lock(mutex_);
  return held_.size() * sizeof(std::int16_t);
}

void ModuleStream::Read(std::int64_t first, std::int16_t* out, std::size_t frames) {
  const std::lock_guard lock(mutex_);
  const auto channels = static_cast<std::size_t>(Channels());
  const std::int64_t end = first + static_cast<std::int64_t>(frames);
  auto held_end = [&] { return base_ + static_cast<std::int64_t>(held_.size() / channels); };
  if (first < base_) {
    // Dropped already: the player starts again, and renders unheard up to
    // the stretch.
    std::string error;
    if (!Start(error)) {
      std::fill_n(out, frames * channels, std::int16_t{0});
      return;
    }
    std::vector<std::int16_t> scratch(4096 * channels);
    while (base_ < first) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(4096, first - base_));
      player_->Render(scratch.data(), n);
      base_ += static_cast<std::int64_t>(n);
    }
  }
  if (end > held_end()) {
    const std::size_t from = held_.size();
    const auto more = static_cast<std::size_t>(end - held_end());
    held_.resize(from + more * channels);
    player_->Render(held_.data() + from, more);
  }
  const auto offset = static_cast<std::size_t>(first - base_) * channels;
  std::copy_n(held_.data() + offset, frames * channels, out);
  // A stream for one run keeps only what it read last; a kept one, its
  // first frames, and only while the music has not gone past them.
  if (!keep_ || held_end() > kKeptFrames) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(offset));
    base_ = first;
  }
}

std::shared_ptr<ModuleStream> MusicCache::Stream(std::span<const std::uint8_t> module_bytes, int rate, bool stereo,
                                                 std::string& error) {
  const std::lock_guard lock(mutex_);
  if (stream_ != nullptr && stream_->Matches(module_bytes, rate, stereo)) return stream_;
  auto stream = ModuleStream::Open(module_bytes, rate, stereo, true, error);
  if (stream != nullptr) stream_ = stream;
  return stream;
}

std::size_t MusicCache::HeldBytes() const {
  const std::lock_guard lock(mutex_);
  return stream_ != nullptr ? stream_->HeldBytes() : 0;
}

}  // namespace brenthaly::machine
