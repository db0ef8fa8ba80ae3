#include "host/window.h"

namespace brenthaly::host {

std::unique_ptr<FrameSink> CreateWindowSink(const Options&, std::string& error) {
  error = "this build has no window yet";
  return nullptr;
}

}  // namespace brenthaly::host
