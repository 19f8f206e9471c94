/*
 * Pins down the text form of the settings store, from its smallest pieces up to a whole file.
 * Names, paths and single typed values go through their encoders and decoders first; then a
 * complete text is parsed, searched by key path, serialized and parsed again. The tests work on
 * strings and local Store objects and share no state, so they can run in any order. Table rows
 * carry their own text into the failure message, which tells which input broke.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/registry/RegStore.h"
#include "platform/registry/RegStoreFormat.h"

namespace reg::format {
namespace {

TEST(RegStoreFormat, NamesEscapeAndComeBack) {
  struct Case {
    std::string name;
    // Set for key paths, whose backslashes separate parts and stay readable; clear for a name
    // where a backslash is ordinary data and becomes %5c. UnescapeName takes no such flag, so both
    // forms must decode by the same rule. The empty name is written as "@", which is why a real
    // "@" has to become %40.
    bool keepBackslash;
    std::string escaped;
  } cases[] = {
      {"SafetyQuit", false, "SafetyQuit"},
      {"", false, "@"},
      {"@", false, "%40"},
      {"a b=c[d]", false, "a%20b%3dc%5bd%5d"},
      {"100%", false, "100%25"},
      {"Software\\Maker\\main", true, "Software\\Maker\\main"},
      {"x\\y", false, "x%5cy"},
      // Both bytes of a double-byte character, so a trail byte '\' is no separator.
      {"\x95\x5C\x8E\xA6", true, "%95%5c%8e%a6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(EscapeName(c.name, c.keepBackslash), c.escaped);
    std::string back;
    ASSERT_TRUE(UnescapeName(c.escaped, back));
    EXPECT_EQ(back, c.name);
  }
  std::string out;
  // An escape needs two hex digits: these rows have none, one, two wrong ones, and a wrong first
  // digit after good text.
  for (const char* bad : {"%", "%4", "%zz", "a%g0"}) EXPECT_FALSE(UnescapeName(bad, out)) << bad;
}

TEST(RegStoreFormat, PathsSplitOnlyAtRealSeparators) {
  EXPECT_EQ(SplitPath("\\Software\\\\Maker\\"), (std::vector<std::string>{"Software", "Maker"}));
  // Byte 5C occurs twice here, first as the second half of a character and then as a separator. A
  // plain search for it would give three parts instead of two.
  EXPECT_EQ(SplitPath("\x95\x5C\x8E\xA6\\main"),
            (std::vector<std::string>{"\x95\x5C\x8E\xA6", "main"}));
  EXPECT_EQ(JoinPath({"a", "b"}), "a\\b");
  EXPECT_TRUE(SameName("Main", "mAIN"));
  // The second bytes are the codes of 'A' and 'a', but they belong to two different characters, so
  // case folding must skip them.
  EXPECT_FALSE(SameName("\x83\x41", "\x83\x61"));
  EXPECT_FALSE(SameName("main", "mains"));
}

TEST(RegStoreFormat, ValuesRoundTripWithTheirTypes) {
  struct Case {
    uint32_t type;
    // Rows with null bytes give their length, since a bare literal would end at the first null.
    // The short forms need a fitting shape: four bytes for dword, lowest first (1e 00 00 00 gives
    // 0000001e), and a single null at the very end for sz. Other data falls back to hex(type), so
    // no byte is lost.
    std::string bytes;
    std::string text;
  } cases[] = {
      {REG_DWORD, std::string("\x1e\0\0\0", 4), "dword:0000001e"},
      {REG_DWORD, std::string("\xff\xff\xff\xff", 4), "dword:ffffffff"},
      {REG_SZ, std::string("on air\0", 7), "sz:on%20air"},
      {REG_SZ, std::string("\x82\xa0%\\\0", 5), "sz:%82%a0%25%5c"},
      {REG_SZ, std::string("\0", 1), "sz:"},
      {REG_SZ, "no terminator", "hex(1):6e6f207465726d696e61746f72"},
      {REG_SZ, std::string("a\0b\0", 4), "hex(1):61006200"},
      {REG_BINARY, "", "hex(3):"},
      {REG_BINARY, std::string("\x00\x01\xfe", 3), "hex(3):0001fe"},
      {REG_DWORD, std::string("\x01\x02", 2), "hex(4):0102"},
      {REG_MULTI_SZ, std::string("a\0b\0\0", 5), "hex(7):6100620000"},
      {0xFFFFFFFFu, "x", "hex(4294967295):78"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeValue(c.type, c.bytes), c.text);
    uint32_t type = 0;
    std::string bytes;
    ASSERT_TRUE(DecodeValue(c.text, type, bytes));
    EXPECT_EQ(type, c.type == REG_SZ && c.text.rfind("sz:", 0) == 0 ? REG_SZ : c.type);
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST(RegStoreFormat, MalformedValuesAreRefused) {
  // Near misses of valid forms: nine dword digits, an escaped null inside a string, an odd count
  // of hex digits, a missing colon, and type 4294967296, one above the largest 32-bit number.
  const char* bad[] = {"",          "dword:",       "dword:123456789", "dword:xyz",
                       "sz:%4",     "sz:a%00b",     "hex(3):abc",      "hex(3):zz",
                       "hex():00",  "hex(x):00",    "hex(4294967296):", "hex(3)00",
                       "text:abc",  "hex(99999999999):00"};
  for (const char* text : bad) {
    uint32_t type = 0;
    std::string bytes;
    EXPECT_FALSE(DecodeValue(text, type, bytes)) << text;
  }
  // A value beyond the store's limit is refused rather than allocated.
  std::string huge = "hex(3):" + std::string((kMaxValueSize + 1) * 2, '0');
  uint32_t type = 0;
  std::string bytes;
  EXPECT_FALSE(DecodeValue(huge, type, bytes));
  // The limit counts stored bytes: the largest string comes back even when every byte of it
  // was written as an escape, and one byte more (with its terminator) is refused.
  std::string largest(kMaxValueSize - 1, '\x82');
  largest += '\0';
  // Each 0x82 is written as the three characters %82, so the text is nearly three times the limit
  // although the value just fits. A check on the text length would refuse it.
  ASSERT_TRUE(DecodeValue(EncodeValue(REG_SZ, largest), type, bytes));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(bytes, largest);
  EXPECT_FALSE(DecodeValue("sz:" + std::string(kMaxValueSize, 'a'), type, bytes));
}

TEST(RegStoreFormat, ParseMergesKeysThatDifferOnlyInCaseAndSkipsBadEntries) {
  Store store;
  std::vector<std::string> problems;
  ASSERT_TRUE(Parse("[Software\\A\\main]\nX=dword:00000001\nBad=dword:q\n"
                    "[software\\a\\MAIN]\nx=dword:00000002\nY=sz:hi\n"
                    "[Software\\A\\empty]\n",
                    store, &problems));
  // Three groups give two keys. The first spelling of a key or value name is kept while the later
  // data wins, so X holds 2. The bad entry costs one problem report and Parse still succeeds.
  ASSERT_EQ(store.keys.size(), 2u);
  EXPECT_EQ(store.keys[0].path, "Software\\A\\main");
  ASSERT_EQ(store.keys[0].values.size(), 2u);
  EXPECT_EQ(store.keys[0].values[0].name, "X");
  EXPECT_EQ(store.keys[0].values[0].bytes, std::string("\2\0\0\0", 4));
  EXPECT_EQ(store.keys[1].path, "Software\\A\\empty");
  EXPECT_TRUE(store.keys[1].values.empty());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("Bad"), std::string::npos);

  // No group is named just "Software"; it exists because keys lie below it.
  EXPECT_TRUE(KeyExists(store, "software"));
  EXPECT_TRUE(KeyExists(store, "SOFTWARE\\a"));
  EXPECT_FALSE(KeyExists(store, "Software\\A\\other"));
  EXPECT_TRUE(HasSubKeys(store, "Software\\A"));
  EXPECT_FALSE(HasSubKeys(store, "Software\\A\\main"));
  // A name that only begins like a key is not below it; doubled and outer separators count once.
  EXPECT_FALSE(KeyExists(store, "Software\\A\\ma"));
  EXPECT_FALSE(KeyExists(store, "Soft"));
  EXPECT_FALSE(HasSubKeys(store, "Software\\A\\emp"));
  EXPECT_TRUE(KeyExists(store, "\\software\\\\a\\"));
  EXPECT_EQ(FindKey(store, "\\SOFTWARE\\a\\\\Main\\"), &store.keys[0]);
  EXPECT_TRUE(HasSubKeys(store, ""));

  // Written and read again, the store is the same.
  Store again;
  ASSERT_TRUE(Parse(Serialize(store), again, nullptr));
  EXPECT_EQ(Serialize(again), Serialize(store));
  ASSERT_EQ(again.keys.size(), 2u);
  // A key without values must be written as a bare group, or it would vanish on the next read.
  EXPECT_EQ(again.keys[1].path, "Software\\A\\empty");
}

// Unlike a bad value, which is skipped, a broken line structure fails the whole parse. The last
// text has a good group before its fault, yet nothing of it may reach the store.
TEST(RegStoreFormat, UnreadableFilesAreReported) {
  for (const char* text : {"[unclosed\nA=1\n", "no group=1\n", "[a]\nno equals sign\n"}) {
    Store store;
    std::vector<std::string> problems;
    EXPECT_FALSE(Parse(text, store, &problems)) << text;
    EXPECT_FALSE(problems.empty());
    EXPECT_TRUE(store.keys.empty());
  }
}

}  // namespace
}  // namespace reg::format
