// Octave's interrupt (Ctrl-C) as gpufuse sees it: pending, polled from any thread (the compile
// threads' cancel hook, the run's chunks); thrown as Octave's own, on Octave's thread only.
//
//   host.cancelled = [] { return gpufuse::interruptPending (); };  // any thread
//   if (gpufuse::interruptPending ()) gpufuse::throwInterrupt ();   // Octave's thread
#pragma once

namespace gpufuse {

// True while an interrupt Octave's signal handler counted waits to be handled.
bool interruptPending() noexcept;

// Octave's interrupt, as octave_quit throws it: octave::interrupt_exception.
[[noreturn]] void throwInterrupt();

}  // namespace gpufuse
