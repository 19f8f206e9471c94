// The player's assignments of the game's input functions (slots 0 to 11) to keys, mouse
// buttons and pad buttons, as the key-configuration program stores them in section
// "custom": "KeyCustom", "MouseCustom" and a table per pad named after the pad's GUID text.
// Each table is 12 little-endian 32-bit entries (48 bytes). A table is read on first use and
// kept for the run once read; while it is missing the defaults answer, and it is looked for
// again once per frame step rather than on every call: the game asks for slots many times in
// each step and takes well over a thousand steps a second.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/input/DInput.h"

constexpr int kInputSlots = 12;
extern const uint32_t g_KeyCustomDefault[kInputSlots];
extern const uint32_t g_MouseCustomDefault[kInputSlots];
extern const uint32_t g_PadCustomDefault[kInputSlots];

// The key code of the slot; 0 (none) for a slot outside 0..11.
uint32_t GetKeyCustom(int slot);
// The mouse or pad button of the slot; -1 (none) for a slot outside 0..11. Callers treat
// any negative entry as no button.
int GetMouseCustom(int slot);
int GetPadCustom(int slot);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex) into the buffer. Null buffer:
// null; null GUID: the buffer emptied and null; too small a buffer: emptied and null.
char* GuidToUtf8(const GUID* guid, char* buffer, size_t size);

// The tables still missing are looked for again at their next use (once per frame step).
void ForgetMissingInputTables();

// Forgets the loaded tables (tests).
void ResetInputCustomForTest();
