// The registry store in memory and its text form (a GLib key file).
//
// Each key is a group named by its path below the root ("Software\Maker\Product\main");
// each value is an entry whose text carries its type:
//   dword:0000001e        REG_DWORD of 4 bytes (little-endian number)
//   sz:Text%20here        REG_SZ ending in its one terminating zero
//   hex(3):0a0b0c         any other type and size, as hexadecimal bytes
// Names keep ASCII letters, digits, '_', '-', '.' (and '\' in key paths); every other
// byte is written as %XX, the empty value name as "@". Text is CP932 bytes throughout.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reg::format {

struct Value {
  std::string name;  // CP932, original spelling
  uint32_t type = 0;
  std::string bytes;
};

struct Key {
  std::string path;  // components joined by '\', no leading or trailing separator
  std::vector<Value> values;
};

struct Store {
  std::vector<Key> keys;
};

// Splits a CP932 key path at backslashes (never at a trail byte), dropping empty parts.
std::vector<std::string> SplitPath(std::string_view path);
std::string JoinPath(const std::vector<std::string>& parts);
// True when the names are equal without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

// Name escaping used for group and entry names.
std::string EscapeName(std::string_view name, bool keepBackslash);
bool UnescapeName(std::string_view text, std::string& out);

// Value text of one entry, and back. DecodeValue fails on anything malformed or larger
// than the store's value limit.
std::string EncodeValue(uint32_t type, std::string_view bytes);
bool DecodeValue(std::string_view text, uint32_t& type, std::string& bytes);

// Parses a whole store file. Returns false when the file cannot be read as a key file
// (the store then counts as damaged). Entries that do not decode are skipped; each one
// is described in `problems`.
bool Parse(std::string_view data, Store& store, std::vector<std::string>* problems);
std::string Serialize(const Store& store);

// Finds a key or value without regard to case; null when missing.
Key* FindKey(Store& store, std::string_view path);
const Key* FindKey(const Store& store, std::string_view path);
Value* FindValue(Key& key, std::string_view name);
const Value* FindValue(const Key& key, std::string_view name);
// True when `path` names a key of the store or lies above one (parents exist implicitly).
bool KeyExists(const Store& store, std::string_view path);
// True when some key of the store lies below `path`.
bool HasSubKeys(const Store& store, std::string_view path);

}  // namespace reg::format
