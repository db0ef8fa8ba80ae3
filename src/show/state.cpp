#include "show/state.h"

#include "machine/pc.h"

namespace brenthaly {

void BindShowState(ShowState* state) {
  bound_show = state;
  bound_graphics = state != nullptr ? &state->graphics : nullptr;
  bound_buffers = state != nullptr ? &state->buffers : nullptr;
  bound_effects = state != nullptr ? &state->effects : nullptr;
}

ShowBinding::ShowBinding(machine::Machine* machine, ShowState* state)
    : machine_before_(pc::Bound()), state_before_(bound_show) {
  pc::Bind(machine);
  BindShowState(state);
}

ShowBinding::~ShowBinding() {
  pc::Bind(machine_before_);
  BindShowState(state_before_);
}

}  // namespace brenthaly
