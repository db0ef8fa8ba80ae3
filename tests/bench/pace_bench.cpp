// The window's pace on simulated displays: for each, whether the show
// plays at the display's rate, the frames shown for exactly their
// refreshes, the repeats and drops a minute, the sound's ratio, and how far
// the sound heard strays from the picture on screen. Ten minutes each.
//
//   build/tests/brenthaly_pace_bench [seconds]   (cmake --build build --target brenthaly_pace_bench)
#include <cstdio>
#include <cstdlib>

#include "host/window/pacing.h"

int main(int argc, char** argv) {
  using brenthaly::host::SimulatedDisplay;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
  if (!(seconds >= 10.0 && seconds <= 36000.0)) {
    std::fprintf(stderr, "brenthaly_pace_bench: the seconds are from 10 to 36000, not %s\n", argv[1]);
    return 2;
  }
  struct Row {
    const char* name;
    double hz;
    double named;
    double jitter_ms;
    bool vsync;
    bool waits;
  };
  const Row rows[] = {
      {"60.00 Hz", 60.0, 60, 1.0, true, true},       {"59.94 Hz", 59.94, 60, 1.0, true, true},
      {"59.71 Hz", 59.71, 60, 1.0, true, true},      {"60 Hz, 4 ms jitter", 60.0, 60, 4.0, true, true},
      {"75 Hz", 75.0, 75, 1.0, true, true},          {"120 Hz", 120.0, 120, 1.0, true, true},
      {"144 Hz", 144.0, 144, 1.0, true, true},       {"50 Hz", 50.0, 50, 1.0, true, true},
      {"60 Hz, no vsync", 60.0, 60, 1.0, false, false}, {"60 Hz, vsync not waiting", 60.0, 60, 1.0, true, false},
  };
  std::printf("%-26s %-7s %8s %10s %8s %8s %9s %9s\n", "display (show 59.71 Hz)", "pace", "refresh", "exact",
              "rep/min", "drop/min", "sound", "av ms");
  for (const Row& row : rows) {
    SimulatedDisplay d;
    d.refresh_hz = row.hz;
    d.named_hz = row.named;
    d.jitter_ms = row.jitter_ms;
    d.vsync = row.vsync;
    d.presents_wait = row.waits;
    d.seconds = seconds;
    const auto f = brenthaly::host::SimulatePace(d);
    char pace[16];
    std::snprintf(pace, sizeof pace, f.locked ? "%d/frame" : "by time", f.refreshes_per_frame);
    std::printf("%-26s %-7s %8.3f %9.4f%% %8.1f %8.1f %9.5f %4.1f-%4.1f\n", row.name, pace, f.refresh_hz,
                100.0 * static_cast<double>(f.exact) / static_cast<double>(f.frames), f.repeats_per_minute,
                f.drops_per_minute, f.sound_ratio, f.av_min_ms, f.av_max_ms);
  }
  return 0;
}
