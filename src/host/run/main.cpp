#include <string>
#include <vector>

#include "host/run/program.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  return brenthaly::host::Main(words, argv[0]);
}
