/*
 * Runs blocking HTTP GETs over net::Transfer and hands out the reply in the WinINet calling style,
 * with the text encoders for URLs beside it. OpenUrl and Get both end in Request, which keeps the
 * one live transfer in m_request once its headers have arrived. QueryInfo and Read draw on that
 * transfer and return 0 without it. A failure's text is copied to m_error, so it can outlive the
 * transfer.
 */
#include "framework/base/Internet.h"

#include <cstdio>
#include <cstring>

namespace {

// A text answer of QueryInfo into the caller's buffer, WinINet-style.
int PutText(const std::string& text, void* buffer, uint32_t* length) {
  if (!length) return 0;
  // The terminator needs room too: "404" takes a buffer of 4 bytes. A null or shorter one fails
  // with *length = 4, while success reports 3.
  if (!buffer || *length < text.size() + 1) {
    *length = static_cast<uint32_t>(text.size() + 1);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *length = static_cast<uint32_t>(text.size());
  return 1;
}

int PutNumber(uint32_t value, void* buffer, uint32_t* length) {
  if (!length) return 0;
  if (!buffer || *length < sizeof value) {
    *length = sizeof value;
    return 0;
  }
  std::memcpy(buffer, &value, sizeof value);
  *length = sizeof value;
  return 1;
}

// The value of header `name` in raw header lines, or false.
bool FindHeader(const std::string& raw, const char* name, std::string* value) {
  const size_t nameLen = std::strlen(name);
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t end = raw.find('\n', pos);
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The size test keeps line[nameLen] in range, and the colon demanded right behind the name
    // rejects a longer header that merely begins with it. The first match wins.
    if (line.size() > nameLen && line[nameLen] == ':' && strncasecmp(line.c_str(), name, nameLen) == 0) {
      size_t v = nameLen + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      *value = line.substr(v);
      return true;
    }
    pos = end + 1;
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CInternet::CInternet() { Open(); }

CInternet::~CInternet() { Close(); }

int CInternet::Open() {
  CloseRequest();
  // Replaces the whole set, so time-outs, a deadline or a cancel flag given before Open must be
  // given again after it.
  m_timeouts = net::DefaultTimeouts();
  // Each caller names its own deadline (a test's shorter one is applied by the network layer).
  m_timeouts.totalMs = 0;
  m_timeouts.bytesPerExtraMs = 0;
  m_open = true;
  return 1;
}

void CInternet::Close() {
  CloseRequest();
  m_open = false;
}

int CInternet::Connect(const char* scheme, const char* host, int port) {
  // Checked before CloseRequest, so a refused call leaves the running request as it was.
  if (!m_open || !scheme || !host || !*host || port <= 0 || port > 65535) return 0;
  CloseRequest();
  m_server.scheme = scheme;
  m_server.host = host;
  m_server.port = port;
  m_connected = true;
  return 1;
}

int CInternet::OpenUrl(const char* url) {
  if (!m_open || !url) return 0;
  CloseRequest();
  return Request(url);
}

int CInternet::Get(const char* url) {
  if (!m_open || !url) return 0;
  net::UrlParts parts;
  if (!net::SplitUrl(url, &parts)) {
    CloseRequest();
    m_error = "not an http or https URL";
    return 0;
  }
  if (!Connect(parts.scheme.c_str(), parts.host.c_str(), parts.port)) return 0;
  return Request(m_server.scheme + "://" + m_server.host + ":" + std::to_string(m_server.port) + parts.path);
}

int CInternet::Request(const std::string& url) {
  m_error.clear();
  m_request = net::StartGet(url, m_timeouts);
  if (m_request->WaitHeaders()) return 1;
  // The text is fetched before the reset destroys the transfer. With m_request null, LastError
  // falls back to m_error.
  m_error = m_request->Error();
  m_request.reset();
  return 0;
}

int CInternet::QueryInfo(uint32_t level, void* buffer, uint32_t* length) {
  if (!m_request) return 0;
  const bool number = (level & HTTP_QUERY_FLAG_NUMBER) != 0;
  const std::string& raw = m_request->RawHeaders();
  std::string text;
  switch (level & ~HTTP_QUERY_FLAG_NUMBER) {
    case HTTP_QUERY_STATUS_CODE: text = std::to_string(m_request->Status()); break;
    case HTTP_QUERY_STATUS_TEXT: {
      // In "HTTP/1.1 404 Not Found" the spaces at 8 and 12 are found and the text starts at 13. A
      // line without a second space gives an empty text, which still succeeds.
      const std::string line = raw.substr(0, raw.find_first_of("\r\n"));
      const size_t s1 = line.find(' ');
      const size_t s2 = s1 == std::string::npos ? std::string::npos : line.find(' ', s1 + 1);
      text = s2 == std::string::npos ? "" : line.substr(s2 + 1);
      break;
    }
    case HTTP_QUERY_CONTENT_LENGTH:
      if (!FindHeader(raw, "Content-Length", &text)) return 0;
      break;
    case HTTP_QUERY_RAW_HEADERS_CRLF: text = raw; break;
    default: return 0;
  }
  if (!number) return PutText(text, buffer, length);
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  // A value beyond 32 bits is refused, not cut: a Content-Length of 4294967296 fails here but can
  // still be read as text.
  if (text.empty() || *end || value > 0xFFFFFFFFull) return 0;
  return PutNumber(static_cast<uint32_t>(value), buffer, length);
}

void CInternet::CloseRequest() {
  m_request.reset();
  m_connected = false;
}

int CInternet::Read(void* buffer, uint32_t size, uint32_t* count) {
  if (!m_request || !count) return 0;
  size_t got;
  if (buffer && size) {
    got = m_request->Read(static_cast<char*>(buffer), size);
  } else {
    got = m_request->Available();
  }
  *count = static_cast<uint32_t>(got);
  // m_request stays after the failure, so QueryInfo still answers from the headers.
  if (got == 0 && m_request->Failed()) {
    m_error = m_request->Error();
    return 0;
  }
  return 1;
}

std::string CInternet::LastError() const {
  // A transfer can break off after Request succeeded and before a Read has copied its error, so
  // the live one is asked first.
  if (m_request && m_request->Failed()) return m_request->Error();
  return m_error;
}

std::string Base64UrlEncode(const void* data, size_t length, bool urlSafeBreaks) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = static_cast<const unsigned char*>(data);
  std::string out;
  // The server counts a break as the two characters CR LF, whatever form it travels in.
  size_t counted = 0;
  // The break itself advances the count from 76 to 78, so the next one comes at 152, after 74 more
  // characters.
  auto put = [&](char c) {
    out += c;
    if (++counted % 76 == 0) {
      out += urlSafeBreaks ? "%0D%0A" : "\r\n";
      counted += 2;
    }
  };
  // Each step cuts 6 bits out of a 16-bit window of two bytes, with zeros past the end. For the
  // single byte 0x4D, bit 0 gives 19 (T) and bit 6 gives 16 (Q); padding makes it "TQ==".
  for (size_t bit = 0; bit < length * 8; bit += 6) {
    const size_t byte = bit / 8, shift = bit % 8;
    unsigned v = static_cast<unsigned>(in[byte]) << 8;
    if (byte + 1 < length) v |= in[byte + 1];
    const char c = kAlphabet[(v >> (10 - shift)) & 0x3F];
    if (c == '+' || c == '/') {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02x", static_cast<unsigned>(c));
      for (int i = 0; i < 3; ++i) put(esc[i]);
    } else {
      put(c);
    }
  }
  // Padding bypasses put, so it never starts a new line. 57 bytes without escapes give 76
  // characters and a break, count 78, and so two "=" follow the break.
  while (counted % 4 != 0) {
    out += '=';
    ++counted;
  }
  return out;
}

std::string UrlEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The bytes must be unsigned: a negative char would make c >> 4 a negative index into kHex.
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      // The sign tests come first because HexValue gives -1 for a bad digit; hi | lo is 0 just for
      // "%00".
      if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits, and the loop steps over the "%". Decoded bytes are not scanned
        // again, so "%2541" becomes "%41", not "A".
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}
