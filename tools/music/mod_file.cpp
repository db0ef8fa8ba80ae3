/*
 * Turns a Module into the bytes of a module file by appending fields in file order to one vector.
 * Limits on the song as a whole are checked before the first byte is written, samples and cells as
 * they are reached; a failure throws, so no partial result is returned. Sizes and loop points are
 * bytes in memory but big-endian 16-bit words in the file.
 */
#include "mod_file.h"

#include <stdexcept>

namespace music {
namespace {

constexpr std::array<std::uint16_t, kNotes> kPeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  // C-1
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  // C-2
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,  // C-3
};

void PutText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t width,
             const std::string& what) {
  if (text.size() > width) throw std::invalid_argument(what + " \"" + text + "\" is longer than " + std::to_string(width));
  for (std::size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

// High byte first: a 2050-byte sample is 1025 words, written as 04 01. Higher bits would be
// dropped silently, so callers must keep value within 65535.
void PutWord(std::vector<std::uint8_t>& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// number counts from 1, as in the song, and only serves the error messages.
void CheckSample(const Sample& s, int number) {
  const std::string what = "sample " + std::to_string(number) + " \"" + s.name + "\"";
  if (s.data.size() % 2 != 0) throw std::invalid_argument(what + ": odd length");
  if (s.data.size() > 2 * 65535) throw std::invalid_argument(what + ": longer than 65535 words");
  // One-shots are written with a one-word loop at offset 0, so a player may keep repeating these
  // two bytes; zeros keep that silent.
  if (s.data.size() < 2 || s.data[0] != 0 || s.data[1] != 0)
    throw std::invalid_argument(what + ": must start with two zero bytes");
  if (s.volume > 64) throw std::invalid_argument(what + ": volume above 64");
  if (s.loop_start % 2 != 0 || s.loop_length % 2 != 0) throw std::invalid_argument(what + ": odd loop");
  if (s.loop_length != 0 && s.loop_start + s.loop_length > s.data.size())
    throw std::invalid_argument(what + ": loop ends past the sample");
}

}  // namespace

// The range check guards the table index, and callers such as RateOfNote rely on it.
std::uint16_t NotePeriod(int note) {
  if (note < 0 || note >= kNotes) throw std::invalid_argument("note " + std::to_string(note) + " outside C-1..B-3");
  return kPeriods[static_cast<std::size_t>(note)];
}

std::vector<std::uint8_t> WriteModule(const Module& module) {
  if (module.samples.size() > kMaxSamples) throw std::invalid_argument("more than 31 samples");
  if (module.orders.empty() || module.orders.size() > kMaxOrders)
    throw std::invalid_argument("order table length " + std::to_string(module.orders.size()) + " outside 1..128");
  if (module.patterns.empty() || module.patterns.size() > 100) throw std::invalid_argument("pattern count outside 1..100");
  for (std::uint8_t o : module.orders)
    if (o >= module.patterns.size()) throw std::invalid_argument("order names pattern " + std::to_string(o) + " that does not exist");

  std::vector<std::uint8_t> out;
  PutText(out, module.title, 20, "title");
  // The file has no sample count, so all 31 records are written. That fixes the tag's offset: 20 +
  // 31 * 30 + 2 + 128 = 1080.
  for (int i = 0; i < kMaxSamples; ++i) {
    if (static_cast<std::size_t>(i) < module.samples.size()) {
      const Sample& s = module.samples[static_cast<std::size_t>(i)];
      CheckSample(s, i + 1);
      PutText(out, s.name, 22, "sample name");
      PutWord(out, s.data.size() / 2);
      out.push_back(0);  // finetune
      out.push_back(s.volume);
      if (s.loop_length == 0) {
        PutWord(out, 0);
        // A loop length of one word is the format's way of saying that there is no loop.
        PutWord(out, 1);
      } else {
        PutWord(out, s.loop_start / 2);
        PutWord(out, s.loop_length / 2);
      }
    } else {
      PutText(out, "", 22, "sample name");
      PutWord(out, 0);
      out.push_back(0);
      out.push_back(0);
      PutWord(out, 0);
      PutWord(out, 1);
    }
  }
  out.push_back(static_cast<std::uint8_t>(module.orders.size()));
  out.push_back(127);
  // The table has a fixed size of 128 bytes; entries past the song length are filled with 0.
  for (int i = 0; i < kMaxOrders; ++i)
    out.push_back(static_cast<std::size_t>(i) < module.orders.size() ? module.orders[static_cast<std::size_t>(i)] : 0);
  for (char c : std::string("M.K.")) out.push_back(static_cast<std::uint8_t>(c));

  for (const Pattern& p : module.patterns) {
    for (const auto& row : p.rows) {
      for (const Cell& c : row) {
        if (c.sample > kMaxSamples || c.period > 0xFFF || c.effect > 0xF)
          throw std::invalid_argument("pattern cell out of range");
        // The sample number is split around the period. Sample 11, period 428 (0x1AC), effect 0xC
        // and parameter 0x14 become 01 AC BC 14. The check above keeps each field within its bits,
        // so none spills into another.
        out.push_back(static_cast<std::uint8_t>((c.sample & 0xF0) | (c.period >> 8)));
        out.push_back(static_cast<std::uint8_t>(c.period & 0xFF));
        out.push_back(static_cast<std::uint8_t>(((c.sample & 0x0F) << 4) | c.effect));
        out.push_back(c.param);
      }
    }
  }
  // No offsets are stored: a reader finds each sample by adding up the lengths before it, so the
  // order must match the records.
  for (const Sample& s : module.samples)
    for (std::int8_t v : s.data) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

}  // namespace music
