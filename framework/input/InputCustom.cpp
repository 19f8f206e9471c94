/*
 * Tells which key, mouse button or pad button a slot stands for, from three tables read out of the
 * registry on first use. The getters check the slot and go through Lookup, which serves a loaded
 * table or tries ReadTable, and answers from the defaults after a miss. The miss is remembered
 * until ForgetMissingInputTables clears it, which leaves loaded tables alone. The pad's table is
 * named by its GUID text, so it is read only while g_pDIApp has a pad.
 */
#include "framework/input/InputCustom.h"

#include <cstdio>
#include <cstring>

#include "framework/base/Registry.h"
#include "framework/input/DIApplication.h"

const uint32_t g_KeyCustomDefault[kInputSlots] = {200, 208, 203, 205, 44, 45, 46, 47, 57, 0, 0, 0};
// 0xFFFFFFFF turns into -1 when GetMouseCustom casts it to int, so slot 0 has no mouse button by
// default while slot 4 has button 0.
const uint32_t g_MouseCustomDefault[kInputSlots] = {
    0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1, 2, 3, 4, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
const uint32_t g_PadCustomDefault[kInputSlots] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1, 2,
                                                  3,           4,           0xFFFFFFFFu, 0xFFFFFFFFu, 9};

namespace {

struct Table {
  uint32_t entries[kInputSlots] = {};
  bool loaded = false;
  bool missed = false;  // looked for in this frame step and not there
};
Table g_key, g_mouse, g_pad;

bool InRange(int slot) { return slot >= 0 && slot < kInputSlots; }

// The stored value, when it is there in full (a shorter one does not count as a table).
bool ReadTable(const char* name, Table* table) {
  uint8_t bytes[4 * kInputSlots];
  uint32_t got = 0;
  if (!GetRegistry(g_RegSectionCustom, name, bytes, sizeof bytes, &got) || got != sizeof bytes) return false;
  // The entries are built low byte first whatever the machine's own order: C8 00 00 00 gives 200.
  for (int i = 0; i < kInputSlots; ++i)
    table->entries[i] = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                        static_cast<uint32_t>(bytes[4 * i + 2]) << 16 |
                        static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
  table->loaded = true;
  return true;
}

uint32_t Lookup(Table& table, const char* name, const uint32_t* defaults, int slot) {
  if (table.loaded) return table.entries[slot];
  if (table.missed || !ReadTable(name, &table)) {
    table.missed = true;
    return defaults[slot];
  }
  return table.entries[slot];
}

}  // namespace

uint32_t GetKeyCustom(int slot) {
  if (!InRange(slot)) return 0;
  return Lookup(g_key, "KeyCustom", g_KeyCustomDefault, slot);
}

int GetMouseCustom(int slot) {
  if (!InRange(slot)) return -1;
  return static_cast<int>(Lookup(g_mouse, "MouseCustom", g_MouseCustomDefault, slot));
}

int GetPadCustom(int slot) {
  if (!InRange(slot)) return -1;
  if (g_pad.loaded) return static_cast<int>(g_pad.entries[slot]);
  // Without a pad there is no table to read and no button to press.
  if (!g_pDIApp || !g_pDIApp->pPad) return -1;
  DIDEVICEINSTANCEA info{};
  info.dwSize = sizeof info;
  char name[1024];
  // A pad whose identity cannot be had uses the defaults for the run.
  if (FAILED(g_pDIApp->pPad->GetDeviceInfo(&info)) || !GuidToUtf8(&info.guidInstance, name, sizeof name)) {
    // Setting loaded ends the device queries; ForgetMissingInputTables clears only missed, so it
    // does not bring them back.
    std::memcpy(g_pad.entries, g_PadCustomDefault, sizeof g_pad.entries);
    g_pad.loaded = true;
    return static_cast<int>(g_pad.entries[slot]);
  }
  return static_cast<int>(Lookup(g_pad, name, g_PadCustomDefault, slot));
}

char* GuidToUtf8(const GUID* guid, char* buffer, size_t size) {
  if (!buffer) return nullptr;
  if (size > 0) buffer[0] = '\0';
  if (!guid) return nullptr;
  const int n = std::snprintf(buffer, size, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid->Data1,
                              guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2],
                              guid->Data4[3], guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
  // snprintf returns the length it wanted without the terminator. The text is 38 characters, so a
  // size of 38 fails and 39 is the least that works.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size > 0) buffer[0] = '\0';
    return nullptr;
  }
  return buffer;
}

void ForgetMissingInputTables() { g_key.missed = g_mouse.missed = g_pad.missed = false; }

void ResetInputCustomForTest() {
  g_key = Table{};
  g_mouse = Table{};
  g_pad = Table{};
}
