// The button tables of section "custom": defaults, stored tables, the pad's table by its
// GUID text, and the GUID text itself.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/base/Registry.h"
#include "framework/input/InputFixture.h"

namespace {

namespace hl = input::headless;
using InputCustomTest = InputFixture;

// Checks the tables that turn one of twelve slots into a key, a mouse button or a pad button.
// Store writes a table to the registry as 48 bytes, each entry lowest byte first, and the tests
// read it back through the Get functions. Those keep state between calls: a table once found stays
// loaded, and a missing one is not looked for again until ForgetMissingInputTables. So a test that
// looks first and stores later must call that in between.
void Store(const char* name, const uint32_t (&entries)[12], uint32_t size = 48) {
  uint8_t bytes[48];
  for (int i = 0; i < 12; ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(entries[i] >> (8 * b));
  ASSERT_TRUE(SetRegistry(g_RegSectionCustom, name, 3 /* REG_BINARY */, bytes, size));
}

TEST_F(InputCustomTest, DefaultsWhileNothingIsStored) {
  for (int slot = 0; slot < 12; ++slot) {
    EXPECT_EQ(GetKeyCustom(slot), g_KeyCustomDefault[slot]) << slot;
    EXPECT_EQ(GetMouseCustom(slot), static_cast<int>(g_MouseCustomDefault[slot])) << slot;
  }
  EXPECT_EQ(GetKeyCustom(4), 44u);
  EXPECT_EQ(GetKeyCustom(9), 0u);
  EXPECT_EQ(GetKeyCustom(12), 0u) << "slots are 0 to 11";
  EXPECT_EQ(GetKeyCustom(-1), 0u);
  // The answer is -1 and not 0, because 0 is a real mouse button.
  EXPECT_EQ(GetMouseCustom(12), -1);
  const uint32_t pad[12] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0,           1,
                            2,           3,           4,           0xFFFFFFFFu, 0xFFFFFFFFu, 9};
  EXPECT_EQ(std::memcmp(g_PadCustomDefault, pad, sizeof pad), 0) << "entry 11 is the system-menu button";
}

TEST_F(InputCustomTest, StoredTableIsKeptForTheRun) {
  uint32_t keys[12];
  std::memcpy(keys, g_KeyCustomDefault, sizeof keys);
  keys[4] = 28;
  Store("KeyCustom", keys);
  EXPECT_EQ(GetKeyCustom(4), 28u);
  DeleteRegistry(g_RegSectionCustom, "KeyCustom");
  EXPECT_EQ(GetKeyCustom(4), 28u) << "a loaded table is not read again";
}

TEST_F(InputCustomTest, AMissingTableIsLookedForAgainInTheNextFrameStep) {
  EXPECT_EQ(GetKeyCustom(4), 44u);
  uint32_t keys[12];
  std::memcpy(keys, g_KeyCustomDefault, sizeof keys);
  keys[4] = 28;
  Store("KeyCustom", keys);
  EXPECT_EQ(GetKeyCustom(4), 44u) << "not read again within the step";
  ForgetMissingInputTables();
  EXPECT_EQ(GetKeyCustom(4), 28u);
}

TEST_F(InputCustomTest, ShortValueIsNoTable) {
  uint32_t mouse[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  // 40 bytes hold ten of the twelve entries. Slot 4 lies within them and still gives its default,
  // so a short value is refused whole.
  Store("MouseCustom", mouse, 40);
  EXPECT_EQ(GetMouseCustom(4), 0) << "defaults for a value of 40 bytes";
  Store("MouseCustom", mouse);
  ForgetMissingInputTables();  // the next frame step
  EXPECT_EQ(GetMouseCustom(4), 7) << "still unloaded, so the full value is read";
}

TEST_F(InputCustomTest, PadTableIsNamedAfterThePadGuid) {
  const int h = hl::AttachPad(Pad(0, "Pad", 0x11));
  CreateWithKeyboardAndMouse();
  ASSERT_EQ(g_pDIApp->SetPadDevice(nullptr, nullptr, 5), S_OK);
  (void)h;
  EXPECT_EQ(GetPadCustom(11), 9) << "no table of this pad yet";
  EXPECT_EQ(GetPadCustom(4), 0);
  uint32_t pad[12] = {0, 0, 0, 0, 6, 7, 2, 3, 4, 0xFFFFFFFFu, 0xFFFFFFFFu, 8};
  // The pad's GUID bytes begin with 0x11 and end with 0xAB. The first field is a little-endian
  // 32-bit number, hence 00000011, while the last eight bytes are printed in order.
  Store("{00000011-0000-0000-0000-0000000000AB}", pad);
  ForgetMissingInputTables();  // the next frame step
  EXPECT_EQ(GetPadCustom(4), 6);
  EXPECT_EQ(GetPadCustom(11), 8);
  EXPECT_EQ(GetPadCustom(12), -1);
}

TEST_F(InputCustomTest, PadWithoutIdentityUsesTheDefaults) {
  hl::AttachPad(Pad(0, "Pad"));
  CreateWithKeyboardAndMouse();
  ASSERT_EQ(g_pDIApp->SetPadDevice(nullptr, nullptr, 5), S_OK);
  // Fails after the pad was set, so the GUID that names the table cannot be read at the lookup.
  hl::GetFaults().getDeviceInfo = E_FAIL;
  EXPECT_EQ(GetPadCustom(5), 1);
  EXPECT_EQ(GetPadCustom(11), 9);
}

TEST_F(InputCustomTest, NoPadMeansNoButton) {
  CreateWithKeyboardAndMouse();
  // This holds for slot 4 too, whose default is button 0: without a pad the defaults do not apply.
  for (int slot = 0; slot < 12; ++slot) EXPECT_EQ(GetPadCustom(slot), -1) << slot;
}

TEST(GuidText, BracesUpperCaseHexAndHyphens) {
  const GUID g{0x6F1D2B61u, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
  char buf[64] = "x";
  EXPECT_STREQ(GuidToUtf8(&g, buf, sizeof buf), "{6F1D2B61-D5A0-11CF-BFC7-444553540000}");
  EXPECT_EQ(GuidToUtf8(&g, nullptr, 10), nullptr);
  EXPECT_EQ(GuidToUtf8(nullptr, buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "");
  // The text takes 38 characters and a terminator, so ten bytes are too few; the buffer is left
  // empty, not cut short.
  char small[10] = "x";
  EXPECT_EQ(GuidToUtf8(&g, small, sizeof small), nullptr);
  EXPECT_STREQ(small, "");
}

}  // namespace
