#include "platform/text/Cp932.h"

#include <cerrno>
#include <iconv.h>

namespace text {
namespace {

std::string FoldCase(std::string_view s, bool lower) {
  std::string out(s);
  for (size_t i = 0; i < out.size();) {
    size_t n = CharLength(out, i);
    if (n == 1) {
      char& c = out[i];
      if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (!lower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    i += n;
  }
  return out;
}

// One conversion through iconv. With `lossy`, an unconvertible sequence becomes '?' and
// the input advances by one character of the source encoding.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out, bool lossy,
             bool sourceIsCp932) {
  out.clear();
  if (in.empty()) return true;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    out.assign(in);
    return false;
  }
  bool ok = true;
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  std::string buf(in.size() * 4 + 16, '\0');
  while (srcLeft > 0) {
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf.data(), static_cast<size_t>(dst - buf.data()));
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    ok = false;
    if (!lossy) break;
    // EILSEQ or EINVAL: skip one source character.
    size_t skip = 1;
    if (sourceIsCp932) {
      skip = (IsLeadByte(static_cast<unsigned char>(*src)) && srcLeft > 1) ? 2 : 1;
    } else {
      unsigned char c = static_cast<unsigned char>(*src);
      skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (skip > srcLeft) skip = srcLeft;
    }
    src += skip;
    srcLeft -= skip;
    out.push_back('?');
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return ok;
}

}  // namespace

std::string ToLowerDbcs(std::string_view s) { return FoldCase(s, true); }
std::string ToUpperDbcs(std::string_view s) { return FoldCase(s, false); }

int CompareNoCase(std::string_view a, std::string_view b) {
  std::string la = ToLowerDbcs(a), lb = ToLowerDbcs(b);
  return la.compare(lb);
}

std::string Cp932ToUtf8(std::string_view cp932) {
  std::string out;
  Convert("UTF-8", "CP932", cp932, out, true, true);
  return out;
}

std::string Utf8ToCp932(std::string_view utf8) {
  std::string out;
  Convert("CP932", "UTF-8", utf8, out, true, false);
  return out;
}

bool Cp932ToUtf8(std::string_view cp932, std::string& out) {
  return Convert("UTF-8", "CP932", cp932, out, false, true);
}

bool Utf8ToCp932(std::string_view utf8, std::string& out) {
  return Convert("CP932", "UTF-8", utf8, out, false, false);
}

}  // namespace text
