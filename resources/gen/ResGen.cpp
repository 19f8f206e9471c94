// Build-time generator: turns UTF-8 sources into CP932 C++ data.
//
//   ResGen table  <ui_text.txt> <out.h> <out.cpp>   the named text table
//   ResGen script <in.rc> <out.cpp> <symbol>         a resource script as one CP932 string
//
// Any text that does not convert to CP932 exactly fails the build.
#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Converts the whole text in one iconv call. No CP932 character takes more than two bytes, so two
// output bytes for each input byte, plus 8, are enough room.
bool ToCp932(const std::string& in, std::string* out) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string buf(in.size() * 2 + 8, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = buf.data();
  size_t dstLeft = buf.size();
  const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  // An error or input left over means failure; *out is written only after this test, so a caller's
  // string stays as it was.
  if (r == static_cast<size_t>(-1) || srcLeft != 0) return false;
  out->assign(buf.data(), buf.size() - dstLeft);
  return true;
}

// Every byte as a three-digit octal escape, so the C++ source stays ASCII and no trail byte
// can be read as a quote or a backslash.
std::string CLiteral(const std::string& bytes) {
  std::string res = "\"";
  char tmp[8];
  // The bytes are read as unsigned: a signed one above 0x7F would be widened to a negative int and
  // print more than three digits. 'A' (65) becomes \101.
  for (unsigned char c : bytes) {
    std::snprintf(tmp, sizeof tmp, "\\%03o", c);
    res += tmp;
  }
  return res + "\"";
}

// Reads in binary, so line ends arrive unchanged. An empty file counts as success and gives an
// empty string.
bool ReadFile(const char* path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return true;
}

// Leaves a file that already holds this text untouched, so its time stamp stays and a build sees
// no change.
bool WriteIfChanged(const char* path, const std::string& text) {
  std::string old;
  if (ReadFile(path, &old) && old == text) return true;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return static_cast<bool>(f);
}

// One line of the table. texts and isNull run in parallel; a null takes an empty string in texts
// to keep the indexes equal.
struct Entry {
  std::string name;
  int run = 0;  // 0: a single entry
  std::vector<std::string> texts;
  std::vector<bool> isNull;
};

// Expects *i at the opening quote and leaves it just past the closing one. It works on the UTF-8
// text, where no byte of a multi-byte character can equal a quote or a backslash; after conversion
// to CP932 a trail byte could.
bool ParseQuoted(const std::string& line, size_t* i, std::string* out) {
  if (line[*i] != '"') return false;
  ++*i;
  out->clear();
  while (*i < line.size() && line[*i] != '"') {
    char c = line[*i];
    if (c == '\\' && *i + 1 < line.size()) {
      ++*i;
      switch (line[*i]) {
        case 'r': *out += '\r'; break;
        case 'n': *out += '\n'; break;
        case 't': *out += '\t'; break;
        case '\\': *out += '\\'; break;
        case '"': *out += '"'; break;
        default: return false;
      }
    } else {
      *out += c;
    }
    ++*i;
  }
  if (*i >= line.size()) return false;
  ++*i;
  return true;
}

// Parses and converts every line before it writes anything, so a bad line leaves both outputs as
// they were. The result is the exit code.
int Table(const char* in, const char* outH, const char* outCpp) {
  std::string src;
  if (!ReadFile(in, &src)) {
    std::fprintf(stderr, "ResGen: cannot read %s\n", in);
    return 1;
  }
  std::vector<Entry> entries;
  std::istringstream lines(src);
  std::string line;
  int lineNo = 0;
  while (std::getline(lines, line)) {
    ++lineNo;
    // The file is read in binary, so a CRLF line still carries its carriage return here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    Entry e;
    size_t i = 0;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) e.name += line[i++];
    if (i < line.size() && line[i] == '[') {
      // atoi stops at the bracket: NAME[4] gives 4. Text that is no number gives 0 and is refused
      // below.
      e.run = std::atoi(line.c_str() + i + 1);
      i = line.find(']', i);
      if (i == std::string::npos || e.run <= 0) {
        std::fprintf(stderr, "%s:%d: bad run\n", in, lineNo);
        return 1;
      }
      ++i;
    }
    for (;;) {
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size()) break;
      if (line.compare(i, 4, "null") == 0) {
        e.texts.emplace_back();
        e.isNull.push_back(true);
        i += 4;
        continue;
      }
      std::string t, cp;
      // Anything but null or a quoted text fails here, so a remark after the texts is not allowed.
      if (!ParseQuoted(line, &i, &t)) {
        std::fprintf(stderr, "%s:%d: bad text\n", in, lineNo);
        return 1;
      }
      if (!ToCp932(t, &cp)) {
        std::fprintf(stderr, "%s:%d: text does not convert to CP932\n", in, lineNo);
        return 1;
      }
      e.texts.push_back(cp);
      e.isNull.push_back(false);
    }
    // A run needs exactly its count of texts, an entry without brackets exactly one: A[3] with two
    // texts fails, and so does A with two.
    if (e.name.empty() || e.texts.empty() || (e.run ? static_cast<size_t>(e.run) != e.texts.size() : e.texts.size() != 1)) {
      std::fprintf(stderr, "%s:%d: bad entry\n", in, lineNo);
      return 1;
    }
    entries.push_back(std::move(e));
  }
  std::string h =
      "// Generated from resources/ui_text.txt: the UI message table as CP932 text.\n"
      "#pragma once\n\n";
  // The include matters: a const at namespace scope is local to its file unless an extern
  // declaration, here from the header, comes first.
  std::string c = "// Generated from resources/ui_text.txt.\n#include \"resources/UiText.h\"\n\n";
  for (const auto& e : entries) {
    if (e.run) {
      h += "extern const char* const " + e.name + "[" + std::to_string(e.run) + "];\n";
      c += "const char* const " + e.name + "[" + std::to_string(e.run) + "] = {";
      for (size_t k = 0; k < e.texts.size(); ++k) c += (k ? ", " : "") + (e.isNull[k] ? std::string("nullptr") : CLiteral(e.texts[k]));
      c += "};\n";
    } else {
      h += "extern const char* const " + e.name + ";\n";
      c += "const char* const " + e.name + " = " + (e.isNull[0] ? std::string("nullptr") : CLiteral(e.texts[0])) + ";\n";
    }
  }
  // The whole table in order, for code that walks it.
  h += "\nstruct UiTextEntry {\n  const char* name;\n  const char* const* texts;\n  int count;\n};\n";
  h += "extern const UiTextEntry g_UiTextTable[];\nextern const int g_UiTextTableSize;\n";
  c += "\nconst UiTextEntry g_UiTextTable[] = {\n";
  // A run's array decays to its first element and a single entry gives its address, so texts[0] to
  // texts[count - 1] works for both.
  for (const auto& e : entries)
    c += "    {\"" + e.name + "\", " + (e.run ? e.name : "&" + e.name) + ", " + std::to_string(e.run ? e.run : 1) + "},\n";
  c += "};\nconst int g_UiTextTableSize = " + std::to_string(entries.size()) + ";\n";
  if (!WriteIfChanged(outH, h) || !WriteIfChanged(outCpp, c)) return 1;
  return 0;
}

int Script(const char* in, const char* outCpp, const char* symbol) {
  std::string src, cp;
  if (!ReadFile(in, &src)) {
    std::fprintf(stderr, "ResGen: cannot read %s\n", in);
    return 1;
  }
  if (!ToCp932(src, &cp)) {
    std::fprintf(stderr, "%s: text does not convert to CP932\n", in);
    return 1;
  }
  std::string c = std::string("// Generated from ") + in + ".\nextern const char " + symbol + "[];\nconst char " + symbol + "[] =\n";
  // Each source line becomes a literal of its own and the compiler joins them. The newline stays
  // with its line; a last line without one ends at the end of the text.
  size_t start = 0;
  while (start < cp.size()) {
    size_t end = cp.find('\n', start);
    end = end == std::string::npos ? cp.size() : end + 1;
    c += "    " + CLiteral(cp.substr(start, end - start)) + "\n";
    start = end;
  }
  // The empty literal keeps the initializer valid when the script is empty, and adds no bytes
  // otherwise.
  c += "    \"\";\n";
  return WriteIfChanged(outCpp, c) ? 0 : 1;
}

}  // namespace

// Exit code 2 means a wrong command line, 1 a failed conversion, read or write.
int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "table") == 0) return Table(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "script") == 0) return Script(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: ResGen table <in> <out.h> <out.cpp> | script <in> <out.cpp> <symbol>\n");
  return 2;
}
