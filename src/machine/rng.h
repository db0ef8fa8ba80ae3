// The uniform number generator of the run-time library: a 32-bit linear
// congruential generator, seeded from the time of day.
#pragma once

#include <cstdint>

namespace brenthaly::machine {

class Rng {
 public:
  void Seed(std::uint32_t seed) { state_ = seed; }
  std::uint32_t State() const { return state_; }
  bool operator==(const Rng&) const = default;
  // A whole number from 0 to n - 1 (0 when n is 0).
  std::uint32_t Draw(std::uint32_t n) {
    state_ = state_ * 134775813u + 1u;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(state_) * n) >> 32);
  }

 private:
  std::uint32_t state_ = 0;
};

}  // namespace brenthaly::machine
