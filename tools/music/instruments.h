// The module's instruments, synthesised as 8-bit signed samples.
//
// Pitched instruments hold a whole number of waveform cycles between their
// loop points, so the loops are seamless; they are built additively from
// sine partials whose phases are exact functions of the sample index modulo
// the loop length. Drums are one-shots that start at zero and fade to zero.
#pragma once

#include <vector>

#include "mod_file.h"

namespace music {

// Sample numbers in the module.
enum Instrument : int {
  kKick = 1,
  kSnare,
  kClosedHat,
  kOpenHat,
  kCrash,
  kBass,
  kLead,
  kPadMajor,
  kPadMinor,
  kChip,
  kKickCrash,
  kInstrumentCount = kKickCrash,
};

// The note number (0 = C-1) a drum is played at; its sample was made for
// that playback rate.
int DrumNote(Instrument drum);

// MIDI note number that a pitched instrument sounds when played at C-2:
// tracker note = MIDI note - BaseMidi + 12.
int BaseMidi(Instrument pitched);

// All samples, in sample-number order (kKick first).
std::vector<Sample> MakeInstruments();

}  // namespace music
