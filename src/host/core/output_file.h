// Opening the files that captures and traces write, so that nothing at the
// name can make the program wait: a FIFO nobody reads, a device. Writing to
// a descriptor that may be a pipe, in a wait that a signal ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace brenthaly::host {

// Opens `file` for writing (made, or emptied when it is a file), without
// waiting: a regular file as usual; a FIFO or a socket only with
// `pipe_allowed`, and then without blocking (WriteAll waits for it); a
// device without blocking, so that a write it cannot take at once fails.
// Returns -1 with the reason in `why` ("it is a FIFO, not a file").
int OpenOutputFile(const std::filesystem::path& file, bool pipe_allowed, std::string& why);

// Writes all of `size` bytes, waiting in poll where the descriptor is full
// (a pipe). Returns 0, or the errno of the failed write; EINTR when a
// signal came while it waited (nothing more is written then).
int WriteAll(int fd, const void* data, std::size_t size);

}  // namespace brenthaly::host
