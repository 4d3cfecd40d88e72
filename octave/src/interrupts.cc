#include "interrupts.h"

#include <octave/quit.h>

namespace gpufuse {

bool interruptPending() noexcept {
  // Octave's signal handler counts interrupts in a plain sig_atomic_t: read atomically, since the
  // threads that poll it are not the one it was written for.
  return __atomic_load_n(&octave_interrupt_state, __ATOMIC_RELAXED) > 0;
}

void throwInterrupt() {
  octave_quit();  // Octave's own handling of the pending signal, which throws
  throw octave::interrupt_exception();
}

}  // namespace gpufuse
