// The study trace: one JSON line per frame of what the frame did to the
// adapter, from the machine's recorder (machine/recorder.h). A pure
// function makes the line, so that the browser's test mode gives the same
// lines as the file sink.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "host/core/session.h"
#include "machine/frame.h"
#include "machine/recorder.h"

namespace brenthaly::host {

// {"frame":N,"t":T,"step":"NAME#N","ports":{"3c4":n,...},"blocks":[four
// hex strings],"reads":[four hex strings],"dac":"hex","start":S,"panning":P,"hash":"%016x"} with its
// newline. Ports by number, a word write counted at both ports; blocks are
// each plane's 1,024 bits of 64-byte blocks written, reads the same of the
// blocks read (machine/recorder.h says which planes a read counts in), dac the 256 bits of
// entries changed, as bytes in order, block or entry 0 the lowest bit of
// the first; start and panning as taken over at the frame's retrace.
std::string StudyTraceLine(const machine::FrameRecord& record, const machine::Recorder& recorder,
                           const machine::Frame& frame, std::uint64_t hash);

// The lines of a run, frame by frame: a frame that the machine marks
// unchanged shares the hash of the one before.
class StudyTraceLines {
 public:
  // The line of the frame being handed over now; false when the machine
  // records nothing (a run that was not asked to).
  bool Add(const machine::Frame& frame, Session& session, std::string& out);

 private:
  bool hashed_ = false;
  std::uint64_t hash_ = 0;
};

// --study-trace FILE: the study trace's lines in a file.
std::unique_ptr<FrameSink> CreateStudyTraceSink(const std::filesystem::path& file, std::string& error);

}  // namespace brenthaly::host
