// A session's frames, each taken as a value: without points, every frame of
// the whole run by number; with points, once the second pass has made every
// snapshot, a seek to each in turn (as a window's keys make them), keeping
// the frame landed on and the one after it, then a quit.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "host/core/session.h"

namespace brenthaly::testing {

template <typename Value>
class SeekWalk : public host::SteeringSink {
 public:
  explicit SeekWalk(std::vector<host::ShowPoint> points) : points_(std::move(points)) {}

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, host::Session& session) final {
    for (int i = 0; !points_.empty() && next_ == 0 && i < 30000 && session.Snapshots().second_pass_running; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Value value = Take(frame, session);
    if (points_.empty()) {
      (*whole)[frame.number] = std::move(value);
      return true;
    }
    if (next_ > 0) {
      after_seeks->emplace_back(frame.number, std::move(value));
      ++since_landing_;
    }
    if (next_ == 0 || since_landing_ == 2) {
      if (next_ == points_.size()) {
        session.RequestQuit(0);
      } else {
        session.RequestSeek(points_[next_++]);
        since_landing_ = 0;
      }
    }
    return true;
  }
  bool NeedsSound() const override { return false; }
  bool PressesKeys() const override { return false; }
  bool WantsSnapshots() const override { return !points_.empty(); }

  // The whole run's frames, by number (without points).
  std::shared_ptr<std::map<std::uint64_t, Value>> whole = std::make_shared<std::map<std::uint64_t, Value>>();
  // The frames from each landing on (with points).
  std::shared_ptr<std::vector<std::pair<std::uint64_t, Value>>> after_seeks =
      std::make_shared<std::vector<std::pair<std::uint64_t, Value>>>();

 protected:
  virtual Value Take(const machine::Frame& frame, host::Session& session) = 0;

 private:
  std::vector<host::ShowPoint> points_;
  std::size_t next_ = 0;
  int since_landing_ = 0;
};

}  // namespace brenthaly::testing
