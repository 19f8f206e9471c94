/*
 * Converts staff-roll records between three forms: the fixed-size bytes of a data file,
 * StaffRecord values and the readable statements of a list. ParseStaffList splits a list into
 * lines, has ParseStatement turn one line into one record, and checks by itself what depends on
 * earlier lines. DescribeStaffRecords goes the other way and runs its own output through
 * ParseStatement again, so a change to the grammar has to be made in the parser and in
 * KeywordStatement together. Nothing is kept between calls.
 */
#include "menu/StaffRollFile.h"

#include <charconv>
#include <cstring>
#include <set>

#include "platform/text/Cp932.h"

namespace {

// Built byte by byte, because a field need not be aligned: the second record starts at offset 265.
// The bytes 09 01 00 00 give 0x109 = 265.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A cursor over one statement: words separated by spaces or tabs.
struct Words {
  std::string_view s;
  size_t at = 0;
  void SkipBlanks() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  }
  std::string_view Next() {
    SkipBlanks();
    const size_t from = at;
    while (at < s.size() && s[at] != ' ' && s[at] != '\t') ++at;
    return s.substr(from, at - from);
  }
  // What is left after the one blank that separates it; empty at the end.
  std::string_view Rest() {
    // Drops one blank and no more, so further blanks belong to the text: two spaces after the
    // alignment give a text that starts with one.
    if (at < s.size()) ++at;
    return s.substr(std::min(at, s.size()));
  }
  bool AtEnd() {
    SkipBlanks();
    return at >= s.size();
  }
};

// The whole word must be a number that fits T: "12x" fails the pointer test, an overflow sets the
// error code. from_chars takes no minus for an unsigned T, so a command of -1 is refused.
template <typename T>
bool Number(std::string_view word, T* out) {
  if (word.empty()) return false;
  const char* end = word.data() + word.size();
  const auto r = std::from_chars(word.data(), end, *out);
  return r.ec == std::errc() && r.ptr == end;
}

// 0, 1, 2 for C, L, R; -1 otherwise.
int AlignIndex(std::string_view word) {
  if (word == "C") return 0;
  if (word == "L") return 1;
  if (word == "R") return 2;
  return -1;
}
// Indexed by AlignIndex's result and by a command's distance from kStaffPicture or kStaffFixed, so
// all three orders must agree: command 22 gives 22 - 20 = 2, the letter R.
constexpr char kAlignLetters[] = {'C', 'L', 'R'};

bool Text(std::string_view utf8, std::string* out, std::string* why) {
  if (!text::Utf8ToCp932(utf8, *out)) {
    *why = "text that code page 932 cannot spell";
    return false;
  }
  // Counts the converted CP932 bytes, not the UTF-8 input. 255 bytes pass and 256 do not, which
  // leaves room for the NUL.
  if (out->size() >= kStaffTextSize) {
    *why = "text longer than " + std::to_string(kStaffTextSize - 1) + " bytes in code page 932";
    return false;
  }
  return true;
}

bool Name(std::string_view word, std::string* out, std::string* why) {
  if (word.empty()) {
    *why = "no picture name";
    return false;
  }
  return Text(word, out, why);
}

// One statement, without regard to the ones around it.
bool ParseStatement(std::string_view line, StaffRecord* r, std::string* why) {
  Words w{line};
  const std::string_view key = w.Next();
  *r = StaffRecord{};
  bool ok = true;
  // Keeps the first failure: once ok is false, a later call leaves *why alone. The condition is
  // returned so that it can guard the steps that use the value just read.
  auto need = [&](bool good, const char* what) {
    if (!good && ok) {
      *why = std::string(key) + ": " + what;
      ok = false;
    }
    return good;
  };
  if (key == "origin" || key == "duration" || key == "gap" || key == "end") {
    r->command = key == "origin"     ? kStaffOrigin
                 : key == "duration" ? kStaffDuration
                 : key == "gap"      ? kStaffGap
                                     : kStaffEnd;
    need(Number(w.Next(), &r->value), "needs a whole number");
  } else if (key == "line") {
    int font = -1;
    if (need(Number(w.Next(), &font) && font >= 0 && font <= 4, "font must be 0 to 4")) {
      const int align = AlignIndex(w.Next());
      if (need(align >= 0, "alignment must be C, L or R")) {
        r->command = kStaffLine + static_cast<uint32_t>(font);
        r->align = kAlignLetters[align];
        ok = Text(w.Rest(), &r->text, why);
      }
    }
  } else if (key == "picture" || key == "fixed") {
    const int align = AlignIndex(w.Next());
    if (need(align >= 0, "alignment must be C, L or R")) {
      // The alignment goes into the command and r->align stays 0: "fixed R" gives 23 + 2 = 25.
      r->command = (key == "picture" ? kStaffPicture : kStaffFixed) + static_cast<uint32_t>(align);
      ok = Name(w.Next(), &r->text, why);
      if (ok && key == "fixed") need(Number(w.Next(), &r->value), "needs the fade-in time in ms");
    }
  } else if (key == "unfix") {
    r->command = kStaffFixedEnd;
    ok = Name(w.Next(), &r->text, why);
    if (ok) need(Number(w.Next(), &r->value), "needs the fade-out time in ms");
  } else if (key == "record") {
    if (need(Number(w.Next(), &r->command) && Number(w.Next(), &r->value), "needs a command and a value")) {
      const std::string_view letter = w.Next();
      uint8_t byte = 0;
      // Hex covers bytes that cannot stand as a word of their own, such as a blank (0x20). The end
      // pointer is compared because from_chars would accept "0x4G" after its first digit.
      if (letter.size() == 4 && letter.substr(0, 2) == "0x") {
        const auto res = std::from_chars(letter.data() + 2, letter.data() + 4, byte, 16);
        need(res.ec == std::errc() && res.ptr == letter.data() + 4, "bad letter");
      } else if (letter.size() == 1) {
        byte = static_cast<uint8_t>(letter[0]);
      } else {
        // A missing letter and the word none both leave byte at 0. The word is needed when a text
        // follows, or the text's first word would be taken as the letter.
        need(letter.empty() || letter == "none", "letter must be one character, 0xHH or none");
      }
      r->align = static_cast<char>(byte);
      if (ok) ok = Text(w.Rest(), &r->text, why);
      return ok;
    }
  } else {
    *why = "unknown statement " + std::string(key);
    return false;
  }
  // Rest() does not move the cursor, so AtEnd() would report a line's text as leftover words. The
  // record statement has returned above for the same reason.
  if (ok && key != "line" && !w.AtEnd()) need(false, "unexpected words at the end");
  return ok;
}

std::string Utf8(const std::string& cp932) {
  std::string out;
  if (!text::Cp932ToUtf8(cp932, out)) out = text::Cp932ToUtf8(cp932);
  return out;
}

// Spells out the fields as they are, so it also serves commands without a keyword: command 7,
// value 5, no letter and the text "ab" become "record 7 5 none ab".
std::string RawStatement(const StaffRecord& r) {
  std::string s = "record " + std::to_string(r.command) + " " + std::to_string(r.value);
  const auto c = static_cast<unsigned char>(r.align);
  if (c == 0 && r.text.empty()) return s;
  if (c == 0) {
    s += " none";
  } else if (c > 0x20 && c < 0x7F) {
    s += " ";
    s += static_cast<char>(c);
  } else {
    static const char kHex[] = "0123456789ABCDEF";
    s += " 0x";
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  if (!r.text.empty()) s += " " + Utf8(r.text);
  return s;
}

// May lose a field the keyword has no place for, such as a picture's nonzero value;
// DescribeStaffRecords notices when it parses the result back. A command without a keyword gives
// an empty string.
std::string KeywordStatement(const StaffRecord& r) {
  const std::string v = std::to_string(r.value);
  const std::string name = Utf8(r.text);
  switch (r.command) {
    case kStaffOrigin: return "origin " + v;
    case kStaffDuration: return "duration " + v;
    case kStaffGap: return "gap " + v;
    case kStaffEnd: return "end " + v;
    case kStaffPicture:
    case kStaffPictureLeft:
    case kStaffPictureRight:
      return std::string("picture ") + kAlignLetters[r.command - kStaffPicture] + " " + name;
    case kStaffFixed:
    case kStaffFixedLeft:
    case kStaffFixedRight:
      return std::string("fixed ") + kAlignLetters[r.command - kStaffFixed] + " " + name + " " + v;
    case kStaffFixedEnd: return "unfix " + name + " " + v;
    default: break;
  }
  if (r.command >= kStaffLine && r.command <= kStaffLineLast)
    return "line " + std::to_string(r.command - kStaffLine) + " " + r.align +
           (r.text.empty() ? "" : " " + name);
  return {};
}

bool SameRecord(const StaffRecord& a, const StaffRecord& b) {
  return a.command == b.command && a.value == b.value && a.align == b.align && a.text == b.text;
}

}  // namespace

bool ReadStaffRecords(const uint8_t* data, size_t size, std::vector<StaffRecord>* out) {
  out->clear();
  if (!data || size == 0 || size % kStaffRecordSize != 0) return false;
  out->reserve(size / kStaffRecordSize);
  for (size_t at = 0; at < size; at += kStaffRecordSize) {
    const uint8_t* p = data + at;
    StaffRecord r;
    r.command = ReadU32(p);
    r.value = static_cast<int32_t>(ReadU32(p + 4));
    r.align = static_cast<char>(p[8]);
    const char* field = reinterpret_cast<const char*>(p + 9);
    // The length is bounded because a field may be filled to its end without a NUL.
    r.text.assign(field, strnlen(field, kStaffTextSize));
    out->push_back(std::move(r));
  }
  return true;
}

std::string WriteStaffRecords(const std::vector<StaffRecord>& records) {
  std::string out;
  out.reserve(records.size() * kStaffRecordSize);
  for (const StaffRecord& r : records) {
    PutU32(&out, r.command);
    PutU32(&out, static_cast<uint32_t>(r.value));
    out.push_back(r.align);
    // Zeros fill what the text leaves, so the field ends in a NUL and the record takes 4 + 4 + 1 +
    // 256 = 265 bytes.
    std::string field = r.text.substr(0, std::min(r.text.size(), kStaffTextSize - 1));
    field.resize(kStaffTextSize, '\0');
    out += field;
  }
  return out;
}

bool ParseStaffList(std::string_view list, std::vector<StaffRecord>* out, std::string* error) {
  out->clear();
  // A multiset, since a name may be fixed more than once; an unfix takes one of them away. Names
  // still open at the end of the list are accepted.
  std::multiset<std::string> open;  // fixed pictures not ended yet
  bool ended = false;
  size_t lineNo = 0;
  for (size_t from = 0; from <= list.size();) {
    size_t to = list.find('\n', from);
    if (to == std::string_view::npos) to = list.size();
    std::string_view line = list.substr(from, to - from);
    from = to + 1;
    // Counted before blank lines and comments are skipped, so that the number in an error matches
    // the list.
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(lineNo) + ": " + why;
      out->clear();
      return false;
    };
    StaffRecord r;
    std::string why;
    if (!ParseStatement(line.substr(first), &r, &why)) return fail(why);
    // The roll ends when the strip position reaches the total of all heights, which is
    // only the case at the last record.
    if (ended) return fail("nothing may follow end: the roll would never end");
    if (r.command >= kStaffFixed && r.command <= kStaffFixedRight) open.insert(r.text);
    if (r.command == kStaffFixedEnd) {
      const auto it = open.find(r.text);
      if (it == open.end())
        return fail("unfix " + Utf8(r.text) + ": no fixed picture of that name before it");
      open.erase(it);
    }
    ended = r.command == kStaffEnd;
    out->push_back(std::move(r));
  }
  if (out->empty()) {
    *error = "no records: the game refuses an empty file";
    return false;
  }
  return true;
}

std::string DescribeStaffRecords(const std::vector<StaffRecord>& records) {
  std::string out;
  for (const StaffRecord& r : records) {
    // The words are used only when they read back as exactly this record.
    std::string s = KeywordStatement(r);
    StaffRecord back;
    std::string why;
    // A picture named "my pic" with value 0 and no letter gives "picture C my pic", which fails on
    // the extra word, so "record 20 0 none my pic" is written instead.
    if (s.empty() || !ParseStatement(s, &back, &why) || !SameRecord(back, r)) s = RawStatement(r);
    out += s + "\n";
  }
  return out;
}
