// Internal: an open-addressing table keyed by node address: the visited set of the assembly, and
// the numbering and the output set of the writers.
//
//   AddressTable<> seen;                      // a set of addresses
//   if (seen.insert(addressKey(node))) ...    // true the first time
//   AddressTable<std::uint64_t> numbers;      // address -> number
//   numbers.tryEmplace(addressKey(node), 7);  // keeps an earlier value
//   const std::uint64_t* n = numbers.find(addressKey(node));
//
// Written here because the hash containers at hand allocate one node per entry and chase a pointer
// per lookup (Boost 1.74, as Debian ships it, has no open-addressing map, and its sorted
// flat_map inserts in linear time), and a second hashing library in the host's process would
// split the host's ABI. The first kStackSlots slots live inside the table itself, so that small
// functions need no allocation; larger tables double on the heap, at most three quarters full.
// Growing either succeeds or throws std::bad_alloc (std::length_error past any real size) with
// the table unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace gpucompiler::detail {

// The slot of key 0 is the empty mark, so the null address is kept apart from the slots.
template <class Value = void, std::size_t kStackSlots = 64>
class AddressTable {
  static_assert(kStackSlots >= 4 && (kStackSlots & (kStackSlots - 1)) == 0,
                "the slot count is a power of two");
  static_assert(std::is_void_v<Value> || std::is_trivially_copyable_v<Value>,
                "values are copied as the table grows");

  static constexpr bool kHasValues = !std::is_void_v<Value>;
  struct Empty {};
  using Stored = std::conditional_t<kHasValues, Value, Empty>;
  struct KeyValue {
    std::uint64_t key;
    Stored value;
  };
  // A set keeps only keys; a map keeps each value beside its key, so that a lookup reads one line.
  using Slot = std::conditional_t<kHasValues, KeyValue, std::uint64_t>;

 public:
  AddressTable() noexcept : slots_(stack_), mask_(kStackSlots - 1) {}
  ~AddressTable() = default;
  // Neither copyable nor movable: the slots may be its own members.
  AddressTable(const AddressTable&) = delete;
  AddressTable& operator=(const AddressTable&) = delete;

  std::size_t size() const noexcept { return size_ + (hasNull_ ? 1 : 0); }
  // The number of slots: kStackSlots until the table first grows onto the heap.
  std::size_t slotCount() const noexcept { return mask_ + 1; }
  bool onHeap() const noexcept { return heap_ != nullptr; }

  // Makes room for `entries` entries in all, so that inserting up to them does not grow.
  void reserve(std::size_t entries) {
    std::size_t slots = slotCount();
    while (slots / 4 * 3 < entries) {
      if (slots > std::numeric_limits<std::size_t>::max() / 2 / sizeof(Slot)) {
        throw std::length_error("gpucompiler: too many nodes for one table");
      }
      slots *= 2;
    }
    if (slots != slotCount()) rehash(slots);
  }

  // Sets only: adds the key; true if it was not there yet.
  template <bool kSet = !kHasValues, class = std::enable_if_t<kSet>>
  bool insert(std::uint64_t key) {
    if (key == 0) return insertNull();
    Slot* slot = claimSlot(key);
    if (slot == nullptr) return false;
    *slot = key;
    return true;
  }

  // Maps only: adds the key with the value unless the key is there, whose value then stays. True
  // if the key was added.
  template <bool kMap = kHasValues, class = std::enable_if_t<kMap>>
  bool tryEmplace(std::uint64_t key, Stored value) {
    if (key == 0) {
      if (!insertNull()) return false;
      nullValue_ = value;
      return true;
    }
    Slot* slot = claimSlot(key);
    if (slot == nullptr) return false;
    *slot = Slot{key, value};
    return true;
  }

  // Maps only: the value of the key, or null.
  template <bool kMap = kHasValues, class = std::enable_if_t<kMap>>
  const Stored* find(std::uint64_t key) const noexcept {
    if (key == 0) return hasNull_ ? &nullValue_ : nullptr;
    const Slot* slot = probe(key);
    return slot->key == key ? &slot->value : nullptr;
  }

  // Asks the processor to fetch the slot the key's probe starts at; nothing else happens.
  void prefetch(std::uint64_t key) const noexcept { __builtin_prefetch(&slots_[homeSlot(key)]); }

  bool contains(std::uint64_t key) const noexcept {
    if (key == 0) return hasNull_;
    return keyOf(*probe(key)) == key;
  }

  // The slot a key starts its probe at in the table as it is now. Nodes are heap objects at
  // least 16 bytes apart, and the walks meet them in about the order they were made, so dropping
  // the four low bits sends neighbouring nodes to neighbouring slots, which keeps a walk's probes
  // on few cache lines; a hash that scattered them was slower. The bits above the table's reach
  // are folded in, so that nodes a multiple of the table's span apart, as a regular pattern of
  // allocations makes them, start in different slots.
  std::size_t homeSlot(std::uint64_t key) const noexcept {
    const std::uint64_t spread = key >> 4;
    return static_cast<std::size_t>(spread ^ (spread >> bits_)) & mask_;
  }

 private:
  static std::uint64_t keyOf(const Slot& slot) noexcept {
    if constexpr (kHasValues) {
      return slot.key;
    } else {
      return slot;
    }
  }

  // The slot that holds the key, or the empty slot where it would go.
  Slot* probe(std::uint64_t key) const noexcept {
    std::size_t index = homeSlot(key);
    while (keyOf(slots_[index]) != key && keyOf(slots_[index]) != 0) index = (index + 1) & mask_;
    return &slots_[index];
  }

  // The empty slot the key is to be written to, counted as taken, the table grown first if it is
  // full; null if the key is there already.
  Slot* claimSlot(std::uint64_t key) {
    Slot* slot = probe(key);
    if (keyOf(*slot) == key) return nullptr;
    if (size_ + 1 > slotCount() / 4 * 3) {
      grow();
      slot = probe(key);
    }
    ++size_;
    return slot;
  }

  bool insertNull() noexcept {
    if (hasNull_) return false;
    hasNull_ = true;
    return true;
  }

  void grow() {
    if (slotCount() > std::numeric_limits<std::size_t>::max() / 2 / sizeof(Slot)) {
      throw std::length_error("gpucompiler: too many nodes for one table");
    }
    rehash(2 * slotCount());
  }

  // Moves every entry to a new array of `slots` slots (a power of two). The new array is taken
  // before anything changes, so a failure leaves the table as it was.
  void rehash(std::size_t slots) {
    auto fresh = std::make_unique<Slot[]>(slots);  // zeroed: every slot empty
    const Slot* const old = slots_;
    const std::size_t oldCount = slotCount();
    const std::unique_ptr<Slot[]> oldHeap = std::move(heap_);  // freed on return
    heap_ = std::move(fresh);
    slots_ = heap_.get();
    mask_ = slots - 1;
    bits_ = log2(slots);
    for (std::size_t i = 0; i < oldCount; ++i) {
      if (keyOf(old[i]) != 0) *probe(keyOf(old[i])) = old[i];
    }
  }

  static constexpr unsigned log2(std::size_t n) {
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < n) ++bits;
    return bits;
  }

  Slot* slots_;                   // stack_ or heap_
  std::unique_ptr<Slot[]> heap_;  // null while the table's own slots serve
  std::size_t mask_;
  unsigned bits_ = log2(kStackSlots);
  std::size_t size_ = 0;
  bool hasNull_ = false;
  Stored nullValue_{};
  Slot stack_[kStackSlots]{};
};

}  // namespace gpucompiler::detail
