// The brenthaly program: its command line, its front ends and its exit codes.
#pragma once

#include <string>
#include <vector>

namespace brenthaly::host {

int Main(const std::vector<std::string>& words, const char* argv0);

}  // namespace brenthaly::host
