// A module's music as one stream of samples from its first one, rendered by
// one player as far as anybody has read and kept, so that any stretch of it
// can be read again: the same samples wherever a run reads them from, which
// a player cannot give (its state cannot be copied, and its seek is not
// sample-exact). The streams of a run's sound settings are kept in a
// MusicCache that all runs of a session share: the shown one, and every run
// that goes on from a snapshot of the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace brenthaly::machine {

class ModulePlayer;

class ModuleStream {
 public:
  // Checks and loads the module; nothing (and the kit's message in `error`)
  // when it is not one. A stream that keeps its samples (`keep`) holds the
  // first kKeptFrames of them for good; one that does not keeps only the
  // stretch read last, for a single run reading on.
  static std::shared_ptr<ModuleStream> Open(std::span<const std::uint8_t> module_bytes, int rate, bool stereo,
                                            bool keep, std::string& error);
  ~ModuleStream();
  ModuleStream(const ModuleStream&) = delete;
  ModuleStream& operator=(const ModuleStream&) = delete;

  // Sample frames [first, first + frames) of the music, interleaved, into
  // `out`. Reads from any thread; a stretch no longer kept is rendered again
  // from the start.
  void Read(std::int64_t first, std::int16_t* out, std::size_t frames);

  bool Matches(std::span<const std::uint8_t> module_bytes, int rate, bool stereo) const;
  int Channels() const { return stereo_ ? 2 : 1; }
  // The bytes of samples held now.
  std::size_t HeldBytes() const;

  // About four minutes at the highest rate: more than a whole show.
  static constexpr std::int64_t kKeptFrames = 48000LL * 240;

 private:
  ModuleStream(std::vector<std::uint8_t> module_bytes, int rate, bool stereo, bool keep);
  bool Start(std::string& error);

  const std::vector<std::uint8_t> bytes_;
  const int rate_;
  const bool stereo_;
  const bool keep_;
  mutable std::mutex mutex_;
  std::unique_ptr<ModulePlayer> player_;
  // Frames [base_, base_ + held frames) are in held_; the player has
  // rendered exactly up to their end.
  std::int64_t base_ = 0;
  std::vector<std::int16_t> held_;
};

// The streams of one session, by module and sound settings: a run asks for
// its module's stream when it starts the music.
class MusicCache {
 public:
  std::shared_ptr<ModuleStream> Stream(std::span<const std::uint8_t> module_bytes, int rate, bool stereo,
                                       std::string& error);
  // The bytes of samples all streams hold now.
  std::size_t HeldBytes() const;

 private:
  mutable std::mutex mutex_;
  // The last one asked for: a session's runs all play with the same settings.
  std::shared_ptr<ModuleStream> stream_;
};

}  // namespace brenthaly::machine
