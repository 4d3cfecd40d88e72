// The replaceable global allocation functions, every form of operator new and operator delete
// (plain, array, sized, aligned, nothrow), over malloc and free, with hooks that the program
// linking them supplies. The benchmark's allocation counter and the fault injector of the
// allocation-failure tests are both such hooks.
//
//   // in exactly one source of the program, constant-initialised so that it sees every block:
//   extern const replaced_allocation::Hooks replaced_allocation::hooks = {
//       &mayAllocate, &allocated, &released};
#pragma once

#include <cstddef>

namespace replaced_allocation {

struct Hooks {
  // Asked before every allocation; false makes it fail as memory running out does, without
  // calling the new-handler: the throwing forms throw std::bad_alloc, the nothrow forms return
  // null.
  bool (*mayAllocate)() noexcept;
  // Told of every block handed out, with the size that was asked for.
  void (*allocated)(void* block, std::size_t size) noexcept;
  // Told of every block given back, before it is freed; never of null.
  void (*released)(void* block) noexcept;
};

// Defined by the program.
extern const Hooks hooks;

}  // namespace replaced_allocation
