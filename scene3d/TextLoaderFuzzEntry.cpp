/*
 * Runs one input through two parsers built on CTextLoader and aborts when the tokenizer breaks a
 * rule. PushBackChecker first walks the tokens, giving each one back once; RecordLoader then
 * parses the same bytes into records, and its result is checked against the errors it collected. A
 * refused text is a normal outcome here.
 */
#include "scene3d/TextLoaderFuzzEntry.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

bool RecordLoader::OnParse(const char* token) {
  records.clear();
  for (; token; token = NextToken()) {
    if (IsDirective(token)) {
      if (token[1] == '\0') {
        ReportError("a record needs a name");
        return false;
      }
      records.push_back({token + 1, {}, {}});
      continue;
    }
    if (records.empty()) {
      ReportError("value '%s' outside a record", token);
      return false;
    }
    if (IsNumberChar(token)) {
      char* end = nullptr;
      const double v = std::strtod(token, &end);
      // end == token catches text strtod cannot read at all, such as a lone '-'; the *end test
      // catches a tail as in '12abc'; isfinite refuses overflow, as 1e999 reads as infinity.
      if (end == token || *end != '\0' || !std::isfinite(v)) {
        ReportError("bad number '%s'", token);
        return false;
      }
      records.back().numbers.push_back(v);
    } else {
      records.back().words.push_back(token);
    }
  }
  return true;
}

namespace {

// Pulls every token, pushing each back once, and checks it comes again.
class PushBackChecker : public CTextLoader {
 public:
  PushBackChecker() : CTextLoader("PushBackChecker") {}
  bool OnParse(const char* token) override {
    for (; token; token = NextToken()) {
      UngetToken();
      // Compares pointers, so the same buffer must come back, not merely equal text.
      if (NextToken() != token) std::abort();
      if (IsComment(token)) std::abort();
    }
    return true;
  }
};

int Lines(const uint8_t* data, size_t size) {
  int lines = 1;
  // A \r\n pair counts once, at its \n, while a lone \r also ends a line.
  for (size_t i = 0; i < size; ++i)
    if (data[i] == '\n' || (data[i] == '\r' && (i + 1 >= size || data[i + 1] != '\n'))) ++lines;
  return lines;
}

}  // namespace

int TextLoaderFuzz(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  PushBackChecker checker;
  checker.Parse(text, size);

  RecordLoader loader;
  const bool ok = loader.Parse(text, size);
  if (ok != loader.errors.empty()) std::abort();
  for (const std::string& e : loader.errors) {
    const char* at = std::strstr(e.c_str(), "line(");
    if (!at) std::abort();
    const int line = std::atoi(at + 5);
    if (line < 1 || line > Lines(data, size)) std::abort();
  }
  return ok ? 1 : 0;
}
