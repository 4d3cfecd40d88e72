// The open-addressing table of node addresses behind the assembly and the numbering: keys that
// start their probes at one slot, the move from the table's own slots to the heap, the null
// address, and room made in advance. Failing allocations while it grows are tested with the
// allocation-failure tests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "expression/address_table.hpp"

namespace {

using gpucompiler::detail::AddressTable;

constexpr std::size_t kStackSlots = 64;  // the default of AddressTable
constexpr unsigned kStackBits = 6;

// `count` keys that start their probes at the same slot of a table of 2^bits slots: node
// addresses 16 * 4^bits bytes apart, past the base.
std::vector<std::uint64_t> collidingKeys(std::uint64_t base, unsigned bits, std::size_t count) {
  std::vector<std::uint64_t> keys;
  for (std::size_t i = 0; i < count; ++i) keys.push_back(base + (i << (2 * bits + 4)));
  return keys;
}

TEST(AddressTable, KeysThatShareTheirFirstSlotAreAllKept) {
  const std::vector<std::uint64_t> keys = collidingKeys(0x7f0000001230, kStackBits, 40);
  AddressTable<> set;
  ASSERT_EQ(kStackSlots, set.slotCount());
  for (const std::uint64_t key : keys) {
    ASSERT_EQ(set.homeSlot(keys.front()), set.homeSlot(key)) << "the keys should start at one slot";
  }

  AddressTable<std::uint64_t> numbers;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_TRUE(set.insert(keys[i]));
    EXPECT_TRUE(numbers.tryEmplace(keys[i], i + 1));
  }
  EXPECT_FALSE(set.onHeap());
  EXPECT_EQ(keys.size(), set.size());
  EXPECT_EQ(keys.size(), numbers.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_FALSE(set.insert(keys[i])) << "key " << i << " was added twice";
    EXPECT_FALSE(numbers.tryEmplace(keys[i], 1000)) << "key " << i;
    EXPECT_TRUE(set.contains(keys[i]));
    const std::uint64_t* number = numbers.find(keys[i]);
    ASSERT_NE(nullptr, number) << "key " << i;
    EXPECT_EQ(i + 1, *number) << "a key keeps the value it was added with";
  }
  // Keys between them, and one past the end of the run of probed slots, are not there.
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    EXPECT_FALSE(set.contains(keys[i] + 16));
    EXPECT_EQ(nullptr, numbers.find(keys[i] + 16));
  }
  EXPECT_FALSE(set.contains(keys.back() + (std::uint64_t{1} << (2 * kStackBits + 4))));
  EXPECT_EQ(keys.size(), set.size());
}

// Nodes a whole number of table spans apart (16 bytes per slot), as a regular pattern of
// allocations places them.
TEST(AddressTable, KeysAMultipleOfTheTableSpanApartAreAllKept) {
  for (const std::size_t count : {std::size_t{40}, std::size_t{1000}}) {
    SCOPED_TRACE(count);
    AddressTable<std::uint64_t> numbers;
    std::vector<std::uint64_t> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back(0x5500000000 + i * kStackSlots * 16);
    for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(numbers.tryEmplace(keys[i], i));
    EXPECT_EQ(count, numbers.size());
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t* number = numbers.find(keys[i]);
      ASSERT_NE(nullptr, number) << "key " << i;
      EXPECT_EQ(i, *number);
      EXPECT_EQ(nullptr, numbers.find(keys[i] + 16));
    }
  }
}

TEST(AddressTable, GrowsFromItsOwnSlotsOntoTheHeapKeepingEveryEntry) {
  AddressTable<std::uint64_t> numbers;
  const std::size_t fitting = kStackSlots / 4 * 3;  // at most three quarters full
  std::vector<std::uint64_t> keys = collidingKeys(0x1000, kStackBits, fitting / 2);
  for (std::size_t i = keys.size(); i < fitting; ++i) keys.push_back(0x900000 + 48 * i);

  for (std::size_t i = 0; i < fitting; ++i) ASSERT_TRUE(numbers.tryEmplace(keys[i], 100 + i));
  EXPECT_FALSE(numbers.onHeap());
  EXPECT_EQ(kStackSlots, numbers.slotCount());

  keys.push_back(0x900000 + 48 * fitting);
  ASSERT_TRUE(numbers.tryEmplace(keys.back(), 100 + fitting));
  EXPECT_TRUE(numbers.onHeap());
  EXPECT_EQ(2 * kStackSlots, numbers.slotCount());

  // And on through several doublings on the heap.
  for (std::size_t i = fitting + 1; i < 5000; ++i) {
    keys.push_back(0x900000 + 48 * i);
    ASSERT_TRUE(numbers.tryEmplace(keys.back(), 100 + i));
  }
  EXPECT_EQ(keys.size(), numbers.size());
  EXPECT_LE(numbers.size(), numbers.slotCount() / 4 * 3);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint64_t* number = numbers.find(keys[i]);
    ASSERT_NE(nullptr, number) << "key " << i;
    EXPECT_EQ(100 + i, *number);
  }
}

TEST(AddressTable, TheNullAddressIsAKeyLikeAnyOther) {
  AddressTable<> set;
  AddressTable<std::uint64_t> numbers;
  EXPECT_FALSE(set.contains(0));
  EXPECT_EQ(nullptr, numbers.find(0));

  EXPECT_TRUE(set.insert(0));
  EXPECT_FALSE(set.insert(0));
  EXPECT_TRUE(numbers.tryEmplace(0, 7));
  EXPECT_FALSE(numbers.tryEmplace(0, 8));
  EXPECT_TRUE(set.contains(0));
  ASSERT_NE(nullptr, numbers.find(0));
  EXPECT_EQ(7u, *numbers.find(0));
  EXPECT_EQ(1u, set.size());
  EXPECT_EQ(1u, numbers.size());
  EXPECT_FALSE(set.contains(16));
}

TEST(AddressTable, ReservedRoomTakesItsEntriesWithoutGrowing) {
  AddressTable<> set;
  set.reserve(10);
  EXPECT_FALSE(set.onHeap()) << "ten entries fit in the table's own slots";

  set.reserve(1000);
  EXPECT_TRUE(set.onHeap());
  const std::size_t slots = set.slotCount();
  EXPECT_LE(1000u, slots / 4 * 3);
  EXPECT_GT(1000u, slots / 8 * 3) << "no more than the next power of two";
  for (std::uint64_t i = 1; i <= 1000; ++i) EXPECT_TRUE(set.insert(i * 32));
  EXPECT_EQ(slots, set.slotCount());
  EXPECT_EQ(1000u, set.size());

  set.reserve(10);  // never shrinks
  EXPECT_EQ(slots, set.slotCount());
}

}  // namespace
