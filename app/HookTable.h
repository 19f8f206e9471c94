// Tables of hooks (g_Shell, g_Scenario) are installed the same way: a unit fills the entries it
// implements by name in a table of its own, leaves the rest null, and installs it; the null
// entries keep what was there, so no entry of the table in use is ever null.
#pragma once
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace hooks {

using Slot = void (*)();

template <typename Table>
constexpr void CheckTable() {
  static_assert(std::is_trivially_copyable_v<Table> && sizeof(Table) % sizeof(Slot) == 0 &&
                    alignof(Table) == alignof(Slot),
                "a hook table holds function pointers only");
}

// A null function pointer is all zero bits on every ABI the game builds for.
inline bool SlotIsNull(const unsigned char* slot) {
  static constexpr unsigned char kNull[sizeof(Slot)] = {};
  return std::memcmp(slot, kNull, sizeof(Slot)) == 0;
}

}  // namespace hooks

// Every entry of src that is not null replaces the one of dst. Entry by entry without naming
// them, so an entry added to a table is installed like the others.
template <typename Table>
void InstallHookTable(Table& dst, const Table& src) {
  hooks::CheckTable<Table>();
  auto* d = reinterpret_cast<unsigned char*>(&dst);
  const auto* s = reinterpret_cast<const unsigned char*>(&src);
  for (std::size_t at = 0; at < sizeof(Table); at += sizeof(hooks::Slot))
    if (!hooks::SlotIsNull(s + at)) std::memcpy(d + at, s + at, sizeof(hooks::Slot));
}

// True when no entry of t is null (a default table that forgot an entry is not).
template <typename Table>
bool HookTableIsFull(const Table& t) {
  hooks::CheckTable<Table>();
  const auto* p = reinterpret_cast<const unsigned char*>(&t);
  for (std::size_t at = 0; at < sizeof(Table); at += sizeof(hooks::Slot))
    if (hooks::SlotIsNull(p + at)) return false;
  return true;
}
