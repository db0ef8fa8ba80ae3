// The show's file access: every operation is followed by the I/O-result
// check, and a failure ends the program with its run-time error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brenthaly {

// A data file opened by name for reading, with records of one byte.
class DataFile {
 public:
  explicit DataFile(std::string_view name);
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  std::uint64_t Size();
  // Reads `count` bytes into WorkBuffer from its byte 1; more than it holds
  // is the too-large error.
  void BlockRead(std::uint64_t count);
  std::uint8_t ReadByte();
  void Close();

 private:
  void Check(int error);
  std::string name_;
  int handle_ = -1;
};

// Reads a whole file into WorkBuffer from byte 1; returns its size. A file
// larger than WorkBuffer ends the program with a run-time error that names
// the file, its size and the limit.
std::uint32_t ReadWholeFile(std::string_view name);

// Reads the first 768 bytes of a palette file into WorkBuffer bytes 1 to 768.
void ReadPaletteFile(std::string_view name);
// Copies all 256 entries of a palette read by ReadPaletteFile into SavedPalette.
void CopyPaletteToSaved();

// "bren0.qvx" into FontGlyphs, one byte at a time.
void LoadFont();
// "bren17.qvx" into PointTableX, PointTableY and PointTableZ, one byte at a time.
void LoadPointTables();

}  // namespace brenthaly
