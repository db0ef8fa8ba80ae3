// Writes the show's music module:
//   music_generator OUTPUT.qvx
// The bytes are the same on every run and every compiler.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "mod_file.h"
#include "song.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: music_generator OUTPUT.qvx\n");
    return 2;
  }
  const std::string path = argv[1];
  try {
    const std::vector<std::uint8_t> bytes = music::WriteModule(music::ComposeSong());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "music_generator: %s: cannot write\n", path.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "music_generator: %s: %s\n", path.c_str(), e.what());
    return 1;
  }
  return 0;
}
