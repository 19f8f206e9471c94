/*
 * Turns a Store into key file text and back, and looks keys and values up in it. Parse lets GLib
 * split the text into groups and entries, then runs the names through UnescapeName and the values
 * through DecodeValue; Serialize writes the same form directly with EscapeName and EncodeValue.
 * Lookups scan the vectors in order and compare whole joined paths, so a path must go through
 * SplitPath and JoinPath before it is stored in a Key. Pointers from FindKey and FindValue point
 * into those vectors and last only until the vector is changed.
 */
#include "platform/registry/RegStoreFormat.h"

#include <glib.h>

#include <cstdio>
#include <memory>

#include "platform/registry/RegStore.h"
#include "platform/text/Cp932.h"

namespace reg::format {
namespace {

// Takes both letter cases, though AppendHexByte writes only lower case; -1 lets callers reject a
// bad digit by its sign.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendHexByte(std::string& out, unsigned char b) {
  static const char kDigits[] = "0123456789abcdef";
  out += kDigits[b >> 4];
  out += kDigits[b & 15];
}

// Explicit ranges keep the result independent of the locale. Characters with a meaning in a key
// file, such as '[', ']', '=' and '#', are not plain and so get escaped.
bool IsPlainNameChar(unsigned char c, bool keepBackslash) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (c == '_' || c == '-' || c == '.') return true;
  return keepBackslash && c == '\\';
}

// Percent-decoding of `text`; any other use of '%' than "%XX" fails.
bool PercentDecode(std::string_view text, std::string& out) {
  // After a failure `out` holds what was decoded before the bad escape, so the result must be
  // checked before `out` is used.
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" fails here because 0 + 2 reaches its size of 2,
    // while "%41" passes and gives 'A'.
    if (i + 2 >= text.size()) return false;
    int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

struct KeyFileDeleter {
  void operator()(GKeyFile* kf) const { g_key_file_free(kf); }
};
// The owned pointer is a gchar**, and g_strfreev frees the strings as well as the array that holds
// them.
struct StrvDeleter {
  void operator()(gchar** v) const { g_strfreev(v); }
};
struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};

}  // namespace

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < path.size();) {
    // Steps by whole characters because the second byte of a CP932 character can have the value of
    // '\'. The path "\A\\B\" gives "A" and "B".
    size_t n = text::CharLength(path, i);
    if (n == 1 && path[i] == '\\') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is emptied before the next part is
      // collected.
      cur.clear();
    } else {
      cur.append(path.substr(i, n));
    }
    i += n;
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

std::string JoinPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::CompareNoCase(a, b) == 0;
}

std::string EscapeName(std::string_view name, bool keepBackslash) {
  // An entry needs some text before its '=', so the empty value name gets a mark of its own. A
  // name that really is "@" cannot be confused with it, since '@' is not plain and is written as
  // "%40".
  if (name.empty() && !keepBackslash) return "@";
  std::string out;
  for (size_t i = 0; i < name.size();) {
    size_t n = text::CharLength(name, i);
    for (size_t k = 0; k < n; ++k) {
      unsigned char c = static_cast<unsigned char>(name[i + k]);
      // Both bytes of a double-byte character are escaped, so a trail byte that happens
      // to be '\' never reads as a separator.
      if (n == 1 && IsPlainNameChar(c, keepBackslash)) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        AppendHexByte(out, c);
      }
    }
    i += n;
  }
  return out;
}

bool UnescapeName(std::string_view text, std::string& out) {
  if (text == "@") {
    out.clear();
    return true;
  }
  return PercentDecode(text, out);
}

std::string EncodeValue(uint32_t type, std::string_view bytes) {
  char buf[32];
  // A REG_DWORD of any other size falls through to the hex form, which keeps its exact bytes. The
  // bytes 1e 00 00 00 give "dword:0000001e"; the casts through unsigned char stop bytes above 0x7F
  // from being sign-extended.
  if (type == REG_DWORD && bytes.size() == 4) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) |
                 static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
                 static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
    std::snprintf(buf, sizeof buf, "dword:%08x", v);
    return buf;
  }
  // The text form drops the terminating zero and DecodeValue adds it back, so it fits only strings
  // whose single zero is the last byte. A string with no zero, or with one inside, is written as
  // hex so that nothing is lost.
  if (type == REG_SZ && !bytes.empty() && bytes.back() == '\0' &&
      bytes.find('\0') == bytes.size() - 1) {
    std::string out = "sz:";
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      // Blanks, control characters and bytes from 0x7F up are escaped, which keeps the entry on
      // one line of printable ASCII with no blank at either end to be trimmed.
      if (c > 0x20 && c < 0x7F && c != '%' && c != '\\') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        AppendHexByte(out, c);
      }
    }
    return out;
  }
  // The longest prefix, "hex(4294967295):", has 16 characters and fits the buffer.
  std::snprintf(buf, sizeof buf, "hex(%u):", type);
  std::string out = buf;
  out.reserve(out.size() + bytes.size() * 2);
  for (char c : bytes) AppendHexByte(out, static_cast<unsigned char>(c));
  return out;
}

// `type` is set only on success, whereas `bytes` is cleared at once and may hold a partial value
// after a failure.
bool DecodeValue(std::string_view text, uint32_t& type, std::string& bytes) {
  bytes.clear();
  if (text.substr(0, 6) == "dword:") {
    std::string_view digits = text.substr(6);
    // Eight digits are the most that 32 bits hold, so the shifts below cannot lose any. Fewer are
    // accepted: "dword:1e" gives 30, stored as 1e 00 00 00.
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t v = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    type = REG_DWORD;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    return true;
  }
  if (text.substr(0, 3) == "sz:") {
    // The limit is on the stored bytes (with their terminating zero), not on the text:
    // every byte may have been written as a three-character escape.
    if (text.size() - 3 > 3 * static_cast<size_t>(kMaxValueSize)) return false;
    if (!PercentDecode(text.substr(3), bytes)) return false;
    // Using >= leaves room for the zero added next. An escaped "%00" is refused because the string
    // would then contain a second zero.
    if (bytes.size() >= kMaxValueSize || bytes.find('\0') != std::string::npos) return false;
    bytes += '\0';
    type = REG_SZ;
    return true;
  }
  if (text.substr(0, 4) == "hex(") {
    size_t close = text.find("):", 4);
    // The number starts at index 4, so a close at 4 means no digits and one past 14 means more
    // than ten. Ten digits fit in 64 bits, which lets the 32-bit limit be checked after the loop.
    if (close == std::string_view::npos || close == 4 || close > 14) return false;
    uint64_t t = 0;
    for (size_t i = 4; i < close; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      t = t * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (t > 0xFFFFFFFFu) return false;
    std::string_view hex = text.substr(close + 2);
    // The length is checked before memory is reserved, and an even count ensures that hex[i + 1]
    // exists.
    if (hex.size() % 2 != 0 || hex.size() / 2 > kMaxValueSize) return false;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
      int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
      if (hi < 0 || lo < 0) return false;
      bytes += static_cast<char>(hi * 16 + lo);
    }
    type = static_cast<uint32_t>(t);
    return true;
  }
  return false;
}

bool Parse(std::string_view data, Store& store, std::vector<std::string>* problems) {
  // Earlier contents are dropped even when the load fails, so a failed Parse leaves an empty
  // store.
  store.keys.clear();
  std::unique_ptr<GKeyFile, KeyFileDeleter> kf(g_key_file_new());
  GError* err = nullptr;
  if (!g_key_file_load_from_data(kf.get(), data.data(), data.size(), G_KEY_FILE_NONE, &err)) {
    if (problems) problems->push_back(err ? err->message : "unreadable key file");
    if (err) g_error_free(err);
    return false;
  }
  gsize groupCount = 0;
  std::unique_ptr<gchar*, StrvDeleter> groups(g_key_file_get_groups(kf.get(), &groupCount));
  for (gsize g = 0; g < groupCount; ++g) {
    const char* groupName = groups.get()[g];
    std::string path;
    if (!UnescapeName(groupName, path)) {
      if (problems) problems->push_back(std::string("bad key name [") + groupName + "]");
      continue;
    }
    // Rebuilding the path removes doubled and outer separators, giving the joined form that
    // lookups compare with. A name made only of separators becomes empty and is reported, since
    // the root is not stored as a key.
    path = JoinPath(SplitPath(path));
    if (path.empty()) {
      if (problems) problems->push_back(std::string("bad key name [") + groupName + "]");
      continue;
    }
    // Groups whose paths differ only in case or in extra separators merge into one key, which
    // keeps the first spelling.
    Key* key = FindKey(store, path);
    if (!key) {
      store.keys.push_back(Key{path, {}});
      // This pointer stays valid through the entry loop, because nothing is added to store.keys
      // until the next group.
      key = &store.keys.back();
    }
    gsize entryCount = 0;
    std::unique_ptr<gchar*, StrvDeleter> entries(
        g_key_file_get_keys(kf.get(), groupName, &entryCount, nullptr));
    for (gsize e = 0; entries && e < entryCount; ++e) {
      const char* entryName = entries.get()[e];
      std::unique_ptr<gchar, GFreeDeleter> raw(
          g_key_file_get_value(kf.get(), groupName, entryName, nullptr));
      Value v;
      if (!raw || !UnescapeName(entryName, v.name) ||
          !DecodeValue(raw.get(), v.type, v.bytes)) {
        if (problems) {
          problems->push_back(std::string("bad value ") + entryName + " in [" + groupName + "]");
        }
        continue;
      }
      // The later entry wins: "Vol" followed by "VOL" leaves one value, still spelled "Vol", with
      // the second one's type and bytes.
      if (Value* old = FindValue(*key, v.name)) {
        old->type = v.type;
        old->bytes = std::move(v.bytes);
      } else {
        key->values.push_back(std::move(v));
      }
    }
  }
  return true;
}

std::string Serialize(const Store& store) {
  std::string out =
      "# Per-user settings. Values: dword:<hex>, sz:<text, %XX escapes>, hex(<type>):<bytes>\n";
  // Keys and values are written in vector order, and a key without values still gets its group
  // line, so it is there again after the next Parse.
  for (const Key& key : store.keys) {
    out += '[';
    out += EscapeName(key.path, true);
    out += "]\n";
    for (const Value& v : key.values) {
      // Here a backslash is part of the name and not a separator, so it is written as "%5c".
      out += EscapeName(v.name, false);
      out += '=';
      out += EncodeValue(v.type, v.bytes);
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

namespace {
// Key paths are kept joined as JoinPath(SplitPath(...)) makes them, so a path compares with
// another as one string: byte-equal runs share their character boundaries, and a separator
// after an equal prefix is a real one. Lookups run on every settings read, so they split
// only the path asked for.
bool StartsWithPath(std::string_view have, std::string_view want) {
  // The size test comes first so that the index is in range. "A\B\C" lies below "A\B", but "A\BC"
  // and "A\B" itself do not.
  return have.size() > want.size() && have[want.size()] == '\\' && SameName(have.substr(0, want.size()), want);
}
}  // namespace

const Key* FindKey(const Store& store, std::string_view path) {
  const std::string want = JoinPath(SplitPath(path));
  for (const Key& k : store.keys) {
    if (SameName(k.path, want)) return &k;
  }
  return nullptr;
}

Key* FindKey(Store& store, std::string_view path) {
  // The cast only takes back the const added for the call; the caller's store is not const.
  return const_cast<Key*>(FindKey(static_cast<const Store&>(store), path));
}

const Value* FindValue(const Key& key, std::string_view name) {
  for (const Value& v : key.values) {
    if (SameName(v.name, name)) return &v;
  }
  return nullptr;
}

Value* FindValue(Key& key, std::string_view name) {
  return const_cast<Value*>(FindValue(static_cast<const Key&>(key), name));
}

bool KeyExists(const Store& store, std::string_view path) {
  const std::string want = JoinPath(SplitPath(path));
  // An empty path is the root, which exists even in an empty store.
  if (want.empty()) return true;
  for (const Key& k : store.keys) {
    // With only "A\B\C" stored, "A\B" exists here although FindKey returns null for it.
    if (SameName(k.path, want) || StartsWithPath(k.path, want)) return true;
  }
  return false;
}

bool HasSubKeys(const Store& store, std::string_view path) {
  const std::string want = JoinPath(SplitPath(path));
  for (const Key& k : store.keys) {
    if (want.empty() ? !k.path.empty() : StartsWithPath(k.path, want)) return true;
  }
  return false;
}

}  // namespace reg::format
