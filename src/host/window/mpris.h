// The desktop's media controls: the window as an MPRIS player on the
// session bus (org.mpris.MediaPlayer2.brenthaly), through sd-bus. Calls
// from the bus become commands the window takes at its next events; the
// window tells it what it shows. Without a session bus there is none, and
// the window plays on without it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace brenthaly::host {

enum class MprisCommand { kPlay, kPause, kPlayPause, kNext, kPrevious, kSeekBy, kSetPosition, kVolume, kRaise, kQuit };

struct MprisRequest {
  MprisCommand command = MprisCommand::kPlayPause;
  std::int64_t micros = 0;  // kSeekBy: the step; kSetPosition: the position
  double volume = 0.0;      // kVolume: 0 to 1
};

// What the player shows, for the bus's properties.
struct MprisState {
  bool paused = false;
  bool ended = false;
  std::int64_t position_micros = 0;
  std::int64_t length_micros = 0;  // 0 while not known
  std::string chapter;
  double volume = 1.0;
  std::string art_url;  // file:// of the icon, or empty
};

class Mpris {
 public:
  // The player on the session bus; nullptr when there is no bus or the
  // name cannot be had (silently: the desktop then has no controls).
  static std::unique_ptr<Mpris> Connect();
  ~Mpris();
  Mpris(const Mpris&) = delete;
  Mpris& operator=(const Mpris&) = delete;

  // Answers what the bus asked, without waiting; the calls become requests.
  void Process();
  bool Pending() const { return !requests_.empty(); }
  MprisRequest Take();
  // What the window shows now: the bus is told of what changed (the
  // position is asked for, not told, as MPRIS has it; a jump is a Seeked).
  void Update(const MprisState& state, bool jumped);

  // For the bus's callbacks.
  struct Bus;
  const MprisState& State() const { return state_; }
  void Push(MprisRequest request) { requests_.push_back(request); }

 private:
  Mpris() = default;
  std::unique_ptr<Bus> bus_;
  MprisState state_;
  std::deque<MprisRequest> requests_;
};

}  // namespace brenthaly::host
