// The show's calls of the sound kit.
#pragma once

#include <stdexcept>
#include <string>

namespace brenthaly {

// A failure inside the sound kit; reported as "MIDAS Error: " and the message.
class KitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure while the kit is being closed; reported as
// "FATAL: MIDAS uninitialization error: " and the message.
class KitCloseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Set defaults, parse the "MIDAS" environment variable, parse the
// command-line options from the second parameter on, initialise, and play
// the module with 0 extra channels, keeping its handle.
void StartMusic(const std::string& module_name);

// Stops the module and closes the kit.
void StopMusic();

}  // namespace brenthaly
