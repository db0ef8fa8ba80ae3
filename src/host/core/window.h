// The SDL2 window with sound.
#pragma once

#include <memory>
#include <string>

#include "host/core/session.h"

namespace brenthaly::host {

struct WindowOpened {
  std::unique_ptr<FrameSink> sink;  // nullptr when no display can be opened
};

// Opens the window and the audio output. Without a display, `sink` is empty
// and `error` says why; without an audio output the window plays silent.
WindowOpened CreateWindowSink(const Options& options, std::string& error);

}  // namespace brenthaly::host
