// The SDL2 window with sound.
#pragma once

#include <memory>
#include <string>

#include "host/session.h"

namespace brenthaly::host {

// Opens the window (and the audio device); nullptr with a reason when no
// display can be opened.
std::unique_ptr<FrameSink> CreateWindowSink(const Options& options, std::string& error);

}  // namespace brenthaly::host
