// A frame as the study views show it, as one JSON object: its record (the
// port accesses with their registers and meanings, the step lines, the
// written blocks and changed DAC entries), the registers decoded with what
// changed since the frame before, and the steps' names.
#pragma once

#include <cstdint>
#include <string>

#include "machine/frame.h"
#include "machine/recorder.h"
#include "machine/vga_state.h"

namespace brenthaly::host {

// `shown_panning` is the pel panning the frame was scanned with (taken over
// at the retrace before it); `note` what the study has to say beyond the
// frame (a frame past the end, a find's result), `last` the show's last
// frame; without `events`, the port accesses are left out (an empty list,
// "events":false), for a frame shown while playing.
std::string StudyFrameJson(const machine::Frame& frame, std::uint64_t hash, const machine::Vga& vga,
                           const machine::Recorder& recorder, const machine::VgaRegisters& before,
                           std::uint8_t shown_panning, const std::string& note = {}, std::uint64_t last = 0,
                           bool events = true);

}  // namespace brenthaly::host
