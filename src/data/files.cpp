#include "data/files.h"

#include <span>

#include "data/buffers.h"
#include "data/run_time_error.h"
#include "machine/pc.h"
#include "vga/palette.h"

namespace brenthaly {

DataFile::DataFile(std::string_view name) : name_(name) {
  int handle = -1;
  Check(pc::FileSystem().Open(name_, handle));
  handle_ = handle;
}

DataFile::~DataFile() {
  if (handle_ >= 0) pc::FileSystem().Close(handle_);
}

void DataFile::Check(int error) {
  if (error == 0) return;
  throw RunTimeError(error, machine::IoErrorText(error) + ": \"" + name_ + "\"");
}

std::uint64_t DataFile::Size() {
  std::uint64_t size = 0;
  Check(pc::FileSystem().Size(handle_, size));
  return size;
}

void DataFile::BlockRead(std::uint64_t count) {
  if (count > kWorkBufferBytes) {
    throw RunTimeError(run_time_error::kFileTooLarge,
                       "\"" + name_ + "\" is " + std::to_string(count) +
                           " bytes, larger than the " + std::to_string(kWorkBufferBytes) +
                           "-byte work buffer");
  }
  Check(pc::FileSystem().BlockRead(handle_, std::span(Buffers().WorkBuffer.Data(), static_cast<std::size_t>(count))));
}

std::uint8_t DataFile::ReadByte() {
  std::uint8_t value = 0;
  Check(pc::FileSystem().ReadByte(handle_, value));
  return value;
}

void DataFile::Close() {
  const int handle = handle_;
  handle_ = -1;
  Check(pc::FileSystem().Close(handle));
}

std::uint32_t ReadWholeFile(std::string_view name) {
  DataFile file(name);
  const std::uint64_t size = file.Size();
  file.BlockRead(size);
  file.Close();
  return static_cast<std::uint32_t>(size);  // no more than the work buffer holds
}

void ReadPaletteFile(std::string_view name) {
  DataFile file(name);
  file.BlockRead(768);
  file.Close();
}

void CopyPaletteToSaved() {
  for (std::size_t i = 0; i < 768; ++i) Graphics().SavedPalette[i] = Buffers().WorkBuffer[i + 1];
}

void LoadFont() {
  DataFile file("bren0.qvx");
  for (std::size_t g = 1; g <= 40; ++g) {
    for (std::size_t k = 1; k <= 121; ++k) Buffers().FontGlyphs(g, k) = file.ReadByte();
  }
  file.Close();
}

void LoadPointTables() {
  DataFile file("bren17.qvx");
  for (std::size_t f = 1; f <= 64; ++f) {
    for (std::size_t p = 1; p <= 80; ++p) {
      Buffers().PointTableX(p, f) = file.ReadByte();
      Buffers().PointTableY(p, f) = file.ReadByte();
      Buffers().PointTableZ(p, f) = file.ReadByte();
    }
  }
  file.Close();
}

}  // namespace brenthaly
