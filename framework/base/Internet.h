// The program's HTTP client, CInternet, and the three text encoders of the online service.
//
// A CInternet is made for one exchange on the stack of the thread that uses it: OpenUrl or
// Get, then any number of Read and QueryInfo, then destruction, which closes everything.
// Calls block the calling thread, never for longer than the time-outs (net::Timeouts:
// connecting, and a server that stops sending); the update check and the information
// pages therefore run off the main thread or accept that wait. Every operation returns
// nonzero on success. A failure is not logged here: the caller logs LastError() with its
// own context, since only it knows whether the URL may be logged (a query may carry the
// stored account).
//
// Typical use (a download of unknown length):
//   CInternet net;
//   if (!net.Get(url)) ...                             // LastError() says why
//   uint32_t status = 0, len = sizeof status;
//   net.QueryInfo(HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len);
//   char buf[4096]; uint32_t got;
//   while (net.Read(buf, sizeof buf, &got) && got > 0) ...  // Read ok with 0: the end
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/Net.h"

// QueryInfo levels, with the values the callers have always used.
inline constexpr uint32_t HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr uint32_t HTTP_QUERY_STATUS_CODE = 19;
inline constexpr uint32_t HTTP_QUERY_STATUS_TEXT = 20;
inline constexpr uint32_t HTTP_QUERY_RAW_HEADERS_CRLF = 22;
// Or-ed into a level: the answer is a 32-bit number instead of text.
inline constexpr uint32_t HTTP_QUERY_FLAG_NUMBER = 0x20000000;
inline constexpr int INTERNET_DEFAULT_HTTP_PORT = 80;

class CInternet {
 public:
  // Opens the client (Open); the time-outs are net::DefaultTimeouts().
  CInternet();
  ~CInternet();
  CInternet(const CInternet&) = delete;
  CInternet& operator=(const CInternet&) = delete;

  // Makes the client usable again after Close. Returns whether it is open.
  int Open();
  // CloseRequest, then the client itself; every later call fails until Open.
  void Close();
  // Remembers the server of the following requests (Get uses it). Needs an open client;
  // closes the previous request first.
  int Connect(const char* scheme, const char* host, int port);
  // GET of the whole URL, query included, never from a cache. Returns whether the reply's
  // headers arrived; an HTTP error status (404...) is a reply too: ask QueryInfo.
  int OpenUrl(const char* url);
  // GET of the URL's path only: its query and fragment are not sent (the download asks
  // for files by plain path). Connects to the URL's server first.
  int Get(const char* url);
  // A fact of the reply's headers into buffer (*length in: its size; out: the bytes
  // written, without the terminator). Text answers are NUL-terminated; a buffer too small
  // fails with *length set to the size needed. With HTTP_QUERY_FLAG_NUMBER the answer is
  // a uint32_t. 0 without a request, or when the reply has no such header.
  int QueryInfo(uint32_t level, void* buffer, uint32_t* length);
  // Ends the request and forgets the server.
  void CloseRequest();
  // With a buffer and a size: reads until size bytes or the end of the body (*count = bytes
  // read; 0 with success means the end). Without: *count = the bytes ready now, after
  // waiting for at least one or the end. 0: no request, or the transfer failed (bytes that
  // arrived before the failure are handed out first).
  int Read(void* buffer, uint32_t size, uint32_t* count);

  // The reply of the open request came over https, its certificate checked.
  bool IsSecure() const { return m_request && m_request->Secure(); }
  // Why the last request failed, in the library's words ("" when it has not).
  std::string LastError() const;
  // Time-outs of the following requests.
  void SetTimeouts(const net::Timeouts& timeouts) { m_timeouts = timeouts; }
  // The following requests may take at most ms each, from the request to the body's end,
  // plus 1 ms for every bytesPerExtraMs bytes of the body received (0: no more).
  void SetDeadline(int ms, int bytesPerExtraMs = 0) {
    m_timeouts.totalMs = ms;
    m_timeouts.bytesPerExtraMs = bytesPerExtraMs;
  }
  // A flag another thread sets to end the following requests at once, as failures.
  void SetCancelFlag(const std::atomic<bool>* cancel) { m_timeouts.cancel = cancel; }

 private:
  int Request(const std::string& url);

  bool m_open = false;
  bool m_connected = false;
  net::UrlParts m_server;
  net::Timeouts m_timeouts;
  std::unique_ptr<net::Transfer> m_request;
  std::string m_error;
};

// Base64 of data for a URL query: "+" and "/" travel as "%2b" and "%2f", a line break
// follows every 76th character of the output (escapes counted by their three characters,
// so a break may fall inside one), and "=" pads the whole output, breaks included, to a
// multiple of 4. The receiving server decodes exactly this form. Line breaks are written
// as "%0D%0A" when urlSafeBreaks is set (a URL may not hold a raw CR LF), else as CR LF.
std::string Base64UrlEncode(const void* data, size_t length, bool urlSafeBreaks = true);

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hex), so "%", "&",
// "+", "=", blanks, controls and both bytes of a double-byte character are escaped.
std::string UrlEncode(std::string_view text);
// "%XX" with two hex digits becomes that byte; any other "%" (as in "%zz" or a "%4" at the
// end) and "%00" stay as they are, so the result never holds a zero byte. "+" stays "+".
std::string UrlDecode(std::string_view text);
