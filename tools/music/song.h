// The show's tune: its composition, section by section.
#pragma once

#include "mod_file.h"

namespace music {

Module ComposeSong();

}  // namespace music
