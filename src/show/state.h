// Everything the show keeps from step to step, as one value: the graphics
// state, the shared buffers, the effects' tables with the start-up answer,
// and the module handle. A run of the show owns one; a fresh value is the
// state at program start, and a copy is a copy of the whole. The show's code
// reaches the state of its run through a binding on the thread that runs it,
// made with the machine's: two runs on two threads share nothing.
#pragma once

#include "data/buffers.h"
#include "effects/shared.h"
#include "vga/graphics_state.h"

namespace brenthaly::machine {
class Machine;
}  // namespace brenthaly::machine

namespace brenthaly {

struct ShowState {
  GraphicsState graphics;
  SharedBuffers buffers;
  EffectState effects;
  // The kit's module handle, from the play call until StopMusic hands it back.
  int module_handle = 0;
  bool operator==(const ShowState&) const = default;
};

// The show state of the run on this thread.
inline constinit thread_local ShowState* bound_show = nullptr;
inline ShowState& Show() { return *bound_show; }

// Binds the show on this thread to a state (or to none).
void BindShowState(ShowState* state);

// Binds the show on this thread to a machine and a state for as long as it
// lives, and puts back the binding it found when it ends: a run can be made
// inside another on the same thread (one step of a second pass between two
// frames of the shown one).
class ShowBinding {
 public:
  ShowBinding(machine::Machine* machine, ShowState* state);
  ~ShowBinding();
  ShowBinding(const ShowBinding&) = delete;
  ShowBinding& operator=(const ShowBinding&) = delete;

 private:
  machine::Machine* machine_before_;
  ShowState* state_before_;
};

}  // namespace brenthaly
