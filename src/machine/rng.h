// The uniform number generator of the run-time library: a 32-bit linear
// congruential generator, seeded from the time of day.
#pragma once

#include <cstdint>

namespace brenthaly::machine {

// A plain value: the whole of the generator's state.
struct Rng {
  std::uint32_t state = 0;

  void Seed(std::uint32_t seed) { state = seed; }
  std::uint32_t State() const { return state; }
  // A whole number from 0 to n - 1 (0 when n is 0).
  std::uint32_t Draw(std::uint32_t n) {
    state = state * 134775813u + 1u;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(state) * n) >> 32);
  }

  template <class F>
  void Fields(F&& f) { List(*this, f); }
  template <class F>
  void Fields(F&& f) const { List(*this, f); }
  bool operator==(const Rng&) const = default;

 private:
  template <class S, class F>
  static void List(S& s, F& f) {
    f("state", s.state);
  }
};

}  // namespace brenthaly::machine
