#include "show/music.h"

#include <string>

#include "machine/pc.h"
#include "show/state.h"

namespace brenthaly {

namespace {

[[noreturn]] void Fail(const std::string& message) { throw KitError(message); }

}  // namespace

void StartMusic(const std::string& module_name) {
  machine::SoundKit& kit = pc::Sound();
  const machine::MachineConfig& config = pc::Config();
  std::string error;
  kit.SetDefaults();
  if (config.midas_environment && !kit.ParseEnvironment(*config.midas_environment, error)) {
    Fail(error);
  }
  // Parameters 2 to the last: parameter 1 is never looked at.
  const int count = static_cast<int>(config.parameters.size()) - 1;
  if (!kit.ParseOptions(config.parameters, 2, count, error)) Fail(error);
  if (!kit.Initialise(config.sound_device_available, error)) Fail(error);
  int handle = 0;
  if (!kit.PlayModule(module_name, 0, pc::Now(), handle, error)) Fail(error);
  Show().module_handle = handle;
}

void StopMusic() {
  machine::SoundKit& kit = pc::Sound();
  std::string error;
  const int handle = Show().module_handle;
  Show().module_handle = 0;
  if (!kit.StopModule(handle, error)) Fail(error);
  if (!kit.Close(error)) throw KitCloseError(error);
}

}  // namespace brenthaly
