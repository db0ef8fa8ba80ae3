// --bench --floor: what the show's accesses cost at the least. A run before
// the timed one counts every access the show makes (through the bus's
// watcher, which costs the timed run nothing); after it, a plain loop pushes
// the same counts through a bare four-plane store and clock.
#pragma once

#include <cstdint>
#include <map>

#include "machine/bus.h"

namespace brenthaly::host {

struct AccessCounts {
  std::uint64_t video_writes = 0;
  std::uint64_t video_reads = 0;
  std::map<std::uint32_t, std::uint64_t> word_writes;  // by port << 8 | index
  std::map<std::uint16_t, std::uint64_t> byte_writes;  // by port
  std::map<std::uint16_t, std::uint64_t> port_reads;   // by port
};

class AccessCounter : public machine::BusWatcher {
 public:
  void OnVideoWrite(std::uint16_t, std::uint8_t) override { ++counts_.video_writes; }
  void OnVideoRead(std::uint16_t) override { ++counts_.video_reads; }
  void OnPortWrite(std::uint16_t port, std::uint8_t) override { ++counts_.byte_writes[port]; }
  void OnPortWordWrite(std::uint16_t port, std::uint16_t value) override {
    ++counts_.word_writes[static_cast<std::uint32_t>(port) << 8 | (value & 0xFFu)];
  }
  void OnPortRead(std::uint16_t port) override { ++counts_.port_reads[port]; }
  const AccessCounts& Counts() const { return counts_; }

 private:
  AccessCounts counts_;
};

// The wall time in seconds of the plain loop over these accesses: writes
// and reads as sweeps over a page, port writes as stores into a register
// file by port and index in the counts' mix; every store kept by an
// optimisation barrier on its address, the clock advanced by each access's
// charge and compared with the next retrace per access, as the bus does.
double FloorSeconds(const AccessCounts& counts);

// The wall time in seconds of the same bytes moved in runs: the video
// writes as stores of whole plane words and the reads as loads summed, a
// page at a time, the port writes as byte stores into the register file,
// each run cut where the next retrace falls; the clock is advanced and
// compared once per run. What the bus could reach if every access the
// show makes were part of a run.
double BandwidthFloorSeconds(const AccessCounts& counts);

}  // namespace brenthaly::host
