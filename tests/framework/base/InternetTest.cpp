// CInternet against the loopback server, and the encoders of the online service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/Internet.h"
#include "platform/sys/LazyLibrary.h"
#include "support/FreshProcess.h"
#include "support/LoopbackServer.h"
#include "support/StalledLookup.h"
#include "support/TestSupport.h"

namespace {

using net::test::LoopbackServer;
using net::test::Reply;

// Base64 decoding of the URL form, written independently of the encoder: line breaks and
// escapes back to their characters, padding dropped.
std::string DecodeUrlBase64(std::string s) {
  for (const char* from : {"%0D%0A", "\r\n"}) {
    for (size_t p; (p = s.find(from)) != std::string::npos;) s.erase(p, std::string(from).size());
  }
  for (size_t p; (p = s.find("%2b")) != std::string::npos;) s.replace(p, 3, "+");
  for (size_t p; (p = s.find("%2f")) != std::string::npos;) s.replace(p, 3, "/");
  while (!s.empty() && s.back() == '=') s.pop_back();
  const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : s) {
    acc = (acc << 6) | static_cast<unsigned>(abc.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

TEST(Base64UrlEncodeTest, KnownValues) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {"\xFB\xEF\xBE", "%2b%2b%2b%2b"},  // escapes count three characters each: no padding
      {"\xFF\xFF", "%2f%2f8="},
      {"\xFB\xF0", "%2b%2fA="},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64UrlEncode(c.in.data(), c.in.size()), c.out) << c.in;
}

TEST(Base64UrlEncodeTest, LineBreaksCountTowardsThePadding) {
  const std::string in = [] {
    std::string s;
    for (int i = 0; i < 19; ++i) s += "abc";
    return s;
  }();  // 57 bytes: exactly 76 characters, none escaped
  std::string line;
  for (int i = 0; i < 19; ++i) line += "YWJj";
  EXPECT_EQ(Base64UrlEncode(in.data(), in.size()), line + "%0D%0A==");
  EXPECT_EQ(Base64UrlEncode(in.data(), in.size(), false), line + "\r\n==");
}

TEST(Base64UrlEncodeTest, EveryLengthRoundTripsWithItsLinesAndPadding) {
  for (size_t n = 0; n <= 300; ++n) {
    std::string in;
    for (size_t i = 0; i < n; ++i) in += static_cast<char>((i * 97 + n) & 0xFF);  // escapes appear
    const std::string raw = Base64UrlEncode(in.data(), in.size(), false);
    ASSERT_EQ(DecodeUrlBase64(raw), in) << n;
    EXPECT_EQ(raw.size() % 4, 0u) << n;
    // The first line holds 76 characters, every later full line 74.
    size_t start = 0, lineNo = 0;
    for (size_t p; (p = raw.find("\r\n", start)) != std::string::npos; start = p + 2, ++lineNo)
      EXPECT_EQ(p - start, lineNo == 0 ? 76u : 74u) << n;
    // The URL form is the same text with each break written %0D%0A, and carries no raw CR LF.
    const std::string url = Base64UrlEncode(in.data(), in.size());
    EXPECT_EQ(url.find_first_of("\r\n+/"), std::string::npos) << n;
    std::string back = url;
    for (size_t p; (p = back.find("%0D%0A")) != std::string::npos;) back.replace(p, 6, "\r\n");
    EXPECT_EQ(back, raw) << n;
  }
}

TEST(UrlEncodingTest, EncodeTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a b&c", "a%20b%26c"},
      {"%&+=", "%25%26%2B%3D"},
      {"\x82\xA0", "%82%A0"},  // both bytes of a double-byte character
      {"x\x82", "x%82"},       // a lone lead byte at the end
      {"\t\x7F\xA1", "%09%7F%A1"},
      {"AZaz09-._~", "AZaz09-._~"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
}

TEST(UrlEncodingTest, DecodeTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},       {"a%20b%26c", "a b&c"}, {"a+b", "a+b"},
      {"%zz", "%zz"},                  // not hex: kept, never a zero byte
      {"%4", "%4"},                    // cut short at the end
      {"%", "%"},     {"%00", "%00"},  // a zero byte would end the text
      {"%%41", "%A"}, {"%4a%4A", "JJ"},       {"%82%A0", "\x82\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
}

TEST(UrlEncodingTest, AllBytesRoundTrip) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  const std::string encoded = UrlEncode(all);
  for (unsigned char c : encoded)
    EXPECT_TRUE(c > 0x20 && c < 0x7F && c != '&' && c != '+' && c != '=') << int(c);
  EXPECT_EQ(UrlDecode(encoded), all);
}

class InternetTest : public ::testing::Test {
 protected:
  void SetUp() override { net::test::SetTimeouts({.connectMs = 30000, .stallMs = 30000}); }
  void TearDown() override {
    server.Stop();
    net::test::ResetTimeouts();
    net::test::SetTrustedCaFile("");
    net::test::ResetHostAddresses();
    net::test::SetLoopbackNames({});
  }
  // The whole body in reads of `step` bytes; false when a read failed.
  static bool ReadAll(CInternet& inet, std::string* out, uint32_t step = 5) {
    std::vector<char> buf(step);
    for (;;) {
      uint32_t got = 0;
      if (!inet.Read(buf.data(), step, &got)) return false;
      if (got == 0) return true;
      out->append(buf.data(), got);
    }
  }
  static uint32_t StatusOf(CInternet& inet) {
    uint32_t status = 0, len = sizeof status;
    EXPECT_TRUE(inet.QueryInfo(HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len));
    return status;
  }
  LoopbackServer server;
};

TEST_F(InternetTest, OpenUrlSendsTheQueryAndGetDropsIt) {
  server.SetReply("/page", Reply().WithBody("hello, world"));
  struct Case {
    bool get;
    const char* expectTarget;
  } cases[] = {{false, "/page?product=x&type=y"}, {true, "/page"}};
  for (const auto& c : cases) {
    CInternet inet;
    const std::string url = server.Url("/page?product=x&type=y#part");
    ASSERT_TRUE(c.get ? inet.Get(url.c_str()) : inet.OpenUrl(url.c_str())) << inet.LastError();
    EXPECT_EQ(StatusOf(inet), 200u);
    std::string body;
    ASSERT_TRUE(ReadAll(inet, &body));
    EXPECT_EQ(body, "hello, world");
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_EQ(server.Requests().back().target, c.expectTarget);
    EXPECT_EQ(server.Requests().back().method, "GET");
  }
}

TEST_F(InternetTest, RepliesTheServerSends) {
  std::string big(3u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  struct Case {
    const char* name;
    Reply reply;
    uint32_t status;
    std::string body;
  } cases[] = {
      {"chunked",
       Reply().WithBody("a chunked body of some length").WithMode(Reply::Mode::Chunked).WithChunkSize(4), 200,
       "a chunked body of some length"},
      {"not found", Reply().WithStatus(404).WithBody("missing"), 404, "missing"},
      {"empty", Reply(), 200, ""},
      {"large", Reply().WithBody(big), 200, big},
      {"redirect", Reply().WithStatus(302).WithHeader("Location: /target"), 200, "moved here"},
  };
  server.SetReply("/target", Reply().WithBody("moved here"));
  for (const auto& c : cases) {
    server.SetReply("/r", c.reply);
    CInternet inet;
    ASSERT_TRUE(inet.OpenUrl(server.Url("/r").c_str())) << c.name << ": " << inet.LastError();
    EXPECT_EQ(StatusOf(inet), c.status) << c.name;
    std::string body;
    EXPECT_TRUE(ReadAll(inet, &body, c.body.size() > 100000 ? 65536 : 3))
        << c.name << ": " << inet.LastError();
    EXPECT_EQ(body.size(), c.body.size()) << c.name;
    EXPECT_TRUE(body == c.body) << c.name;
  }
}

TEST_F(InternetTest, BrokenRepliesFailAfterHandingOutWhatArrived) {
  struct Case {
    const char* name;
    Reply reply;
    std::string arrives;
  } cases[] = {
      {"false length",
       Reply().WithBody("ten bytes!").WithMode(Reply::Mode::FalseLength).WithDeclaredLength(100),
       "ten bytes!"},
      {"dropped mid-body", Reply().WithBody("0123456789").WithMode(Reply::Mode::DropMidBody), "01234"},
  };
  for (const auto& c : cases) {
    server.SetReply("/r", c.reply);
    CInternet inet;
    ASSERT_TRUE(inet.OpenUrl(server.Url("/r").c_str())) << c.name;
    std::string body;
    EXPECT_FALSE(ReadAll(inet, &body, 64)) << c.name;
    EXPECT_EQ(body, c.arrives) << c.name;
    EXPECT_NE(inet.LastError(), "") << c.name;
  }
}

TEST_F(InternetTest, RequestsThatGetNoReplyFail) {
  net::test::SetTimeouts({.connectMs = 5000, .stallMs = 300});
  server.SetReply("/drop", Reply().WithMode(Reply::Mode::DropBeforeReply));
  server.SetReply("/slow", Reply().WithBody("too late").WithDelay(60000));  // ended by Stop
  server.SetReply("/stall", Reply().WithMode(Reply::Mode::Stall));
  const std::string refused = "http://127.0.0.1:" + std::to_string(net::test::UnusedPort()) + "/x";
  for (const std::string& url : {server.Url("/drop"), server.Url("/slow"), server.Url("/stall"), refused}) {
    CInternet inet;
    EXPECT_FALSE(inet.OpenUrl(url.c_str())) << url;
    EXPECT_NE(inet.LastError(), "") << url;
    uint32_t got = 1;
    char b[4];
    EXPECT_FALSE(inet.Read(b, sizeof b, &got)) << url;  // no request is left to read
  }
}

TEST_F(InternetTest, QueryInfoAndAvailable) {
  server.SetReply("/r", Reply().WithBody("12345").WithHeader("X-Extra: yes"));
  CInternet inet;
  ASSERT_TRUE(inet.OpenUrl(server.Url("/r").c_str()));
  uint32_t length = 0, len = sizeof length;
  ASSERT_TRUE(inet.QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &len));
  EXPECT_EQ(length, 5u);
  char small[2];
  len = sizeof small;
  EXPECT_FALSE(inet.QueryInfo(HTTP_QUERY_STATUS_TEXT, small, &len));
  EXPECT_EQ(len, 3u);  // "OK" and its terminator
  char text[512];
  len = sizeof text;
  ASSERT_TRUE(inet.QueryInfo(HTTP_QUERY_RAW_HEADERS_CRLF, text, &len));
  EXPECT_EQ(std::string(text).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(std::string(text).find("X-Extra: yes\r\n"), std::string::npos);
  uint32_t ready = 0;
  ASSERT_TRUE(inet.Read(nullptr, 0, &ready));
  EXPECT_GT(ready, 0u);
  EXPECT_LE(ready, 5u);
  inet.Close();
  EXPECT_FALSE(inet.QueryInfo(HTTP_QUERY_STATUS_CODE, text, &len));
  EXPECT_FALSE(inet.OpenUrl(server.Url("/r").c_str()));
  ASSERT_TRUE(inet.Open());
  EXPECT_TRUE(inet.OpenUrl(server.Url("/r").c_str()));
}

// Behind a proxy (https_proxy), the proxy's own "200 Connection established" comes before the
// server's reply: the status, the headers and the body are the server's alone.
TEST_F(InternetTest, ThroughAProxyEachReplyHasItsOwnStatus) {
  vgtest::TempDir certs;
  ASSERT_TRUE(net::test::MakeTestCertificate(certs.path())) << "the openssl program made no certificate";
  LoopbackServer tls(certs / "cert.pem", certs / "key.pem");
  net::test::SetTrustedCaFile(certs / "cert.pem");
  net::test::LoopbackServer proxy{net::test::LoopbackServer::AsProxy{}};
  const vgtest::ScopedEnv proxyVariable("https_proxy", proxy.Url(""));
  // The machine's own exceptions would send the request past the proxy.
  const vgtest::ScopedEnv noProxy("no_proxy", ""), noProxyUpper("NO_PROXY", "");
  struct Case {
    int status;
    const char* body;
  } cases[] = {{404, "not here"}, {500, "server error"}, {200, "the installer"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    tls.SetReply("/file", Reply().WithStatus(c.status).WithBody(c.body).WithHeader("X-Origin: yes"));
    const size_t tunnels = proxy.Requests().size();
    CInternet inet;
    ASSERT_TRUE(inet.OpenUrl(tls.ProxiedUrl("/file").c_str())) << inet.LastError();
    EXPECT_EQ(StatusOf(inet), static_cast<uint32_t>(c.status));
    uint32_t length = 0, len = sizeof length;
    ASSERT_TRUE(inet.QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &len));
    EXPECT_EQ(length, std::string(c.body).size());
    char text[512];
    len = sizeof text;
    ASSERT_TRUE(inet.QueryInfo(HTTP_QUERY_RAW_HEADERS_CRLF, text, &len));
    EXPECT_EQ(std::string(text).find("Connection established"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("X-Origin: yes"), std::string::npos) << text;
    std::string body;
    ASSERT_TRUE(ReadAll(inet, &body));
    EXPECT_EQ(body, c.body);
    EXPECT_TRUE(inet.IsSecure());
    ASSERT_EQ(proxy.Requests().size(), tunnels + 1) << "the request went through the proxy";
    EXPECT_EQ(proxy.Requests().back().method, "CONNECT");
    EXPECT_EQ(proxy.Requests().back().target,
              std::string(net::test::kProxiedHost) + ":" + std::to_string(tls.Port()));
  }
}

// Which addresses go through the proxy: the environment's no_proxy / NO_PROXY is honoured
// (with "*" for every host, and entries with a port or "*." read as the names they mean), and without a proxy in the environment the desktop's own
// settings are asked. A proxy that refuses the tunnel fails the request: its answer is not
// the server's reply.
TEST_F(InternetTest, TheProxyIsUsedWhereTheEnvironmentAndTheDesktopSay) {
  vgtest::TempDir certs;
  ASSERT_TRUE(net::test::MakeTestCertificate(certs.path())) << "the openssl program made no certificate";
  LoopbackServer tls(certs / "cert.pem", certs / "key.pem");
  tls.SetReply("/file", Reply().WithBody("the installer"));
  net::test::SetTrustedCaFile(certs / "cert.pem");
  // A direct request for the proxied host finds no such name: give up on it soon.
  net::test::SetTimeouts({.connectMs = 5000, .stallMs = 30000});
  // What the machine running the tests has set stays out of the rows; each row sets its own,
  // and every variable is back as it was when the test ends.
  const vgtest::ScopedEnv noProxy("no_proxy", ""), noProxyUpper("NO_PROXY", ""), allProxy("all_proxy", ""),
      allProxyUpper("ALL_PROXY", ""), httpsProxyUpper("HTTPS_PROXY", "");
  struct Case {
    const char* name;
    const char* variable;  // set to value for the row (null: none)
    const char* value;
    bool environmentProxy;             // https_proxy names the proxy
    std::vector<std::string> desktop;  // the desktop's proxy, "" for none, then its exceptions
    std::optional<Reply> tunnel;       // the proxy's answer to CONNECT instead of a tunnel
    bool connectSeen;
    bool succeeds;
  } cases[] = {
      {"no_proxy unset", nullptr, nullptr, true, {""}, {}, true, true},
      {"no_proxy names the host", "no_proxy", net::test::kProxiedHost, true, {""}, {}, false, false},
      {"NO_PROXY names its domain", "NO_PROXY", ".velmor.test", true, {""}, {}, false, false},
      {"no_proxy is *", "no_proxy", "*", true, {""}, {}, false, false},
      {"no_proxy names another host", "no_proxy", "other.test", true, {""}, {}, true, true},
      // Entries libcurl would not match as written: a port, "*." and "*" among others.
      {"no_proxy names the host with a port", "no_proxy", "origin.velmor.test:443", true, {""}, {}, false, false},
      {"no_proxy names its domain with *.", "no_proxy", "*.velmor.test", true, {""}, {}, false, false},
      {"no_proxy holds * among others", "no_proxy", "other.test, *", true, {""}, {}, false, false},
      {"only the desktop names the proxy", nullptr, nullptr, false, {"proxy"}, {}, true, true},
      {"the desktop excepts the host",
       nullptr,
       nullptr,
       false,
       {"proxy", net::test::kProxiedHost},
       {},
       false,
       false},
      {"no_proxy excepts it from the desktop's",
       "no_proxy",
       ".velmor.test",
       false,
       {"proxy"},
       {},
       false,
       false},
      {"proxy wants authentication",
       nullptr,
       nullptr,
       true,
       {""},
       Reply()
           .WithStatus(407)
           .WithHeader("Proxy-Authenticate: Basic realm=\"proxy\"")
           .WithBody("log in first"),
       true,
       false},
      {"proxy reaches no server",
       nullptr,
       nullptr,
       true,
       {""},
       Reply().WithStatus(502).WithBody("bad gateway"),
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer proxy{LoopbackServer::AsProxy{}};
    if (c.tunnel) proxy.SetReply("CONNECT", *c.tunnel);
    const vgtest::ScopedEnv proxyVariable("https_proxy", c.environmentProxy ? proxy.Url("") : "");
    std::optional<vgtest::ScopedEnv> rowVariable;
    if (c.variable) rowVariable.emplace(c.variable, c.value);
    std::vector<std::string> exceptions(c.desktop.begin() + 1, c.desktop.end());
    net::test::SetDesktopProxy(c.desktop[0].empty() ? "" : proxy.Url(""), exceptions);
    CInternet inet;
    const bool opened = inet.OpenUrl(tls.ProxiedUrl("/file").c_str());
    net::test::SetDesktopProxy("");
    EXPECT_EQ(opened, c.succeeds) << inet.LastError();
    if (opened) {
      EXPECT_EQ(StatusOf(inet), 200u);
      std::string body;
      EXPECT_TRUE(ReadAll(inet, &body));
      EXPECT_EQ(body, "the installer");
    } else {
      EXPECT_NE(inet.LastError(), "");
      char b[4];
      uint32_t got = 0;
      EXPECT_FALSE(inet.Read(b, sizeof b, &got)) << "no reply is left to read";
    }
    size_t connects = 0;
    for (const auto& r : proxy.Requests()) connects += r.method == "CONNECT";
    EXPECT_EQ(connects, c.connectSeen ? 1u : 0u);
  }
}

// Runs request on a thread of its own and waits for its end, a generous while. Should it still
// wait then (on a name look-up held by the stalled resolver), the look-ups are ended so that
// the request and the test end; the answer is then false.
bool EndsWithin(int seconds, const std::function<void()>& request) {
  std::atomic<bool> ended{false};
  std::thread thread([&] {
    request();
    ended = true;
  });
  const bool inTime = vgtest::WaitUntil([&] { return ended.load(); }, seconds);
  if (!inTime) vgtest::EndStalledLookups();
  thread.join();
  return inTime;
}

// A name look-up that never answers holds nothing: a cancel or the quit ends the request at
// once, on its first hop or after a redirect to a host whose look-up is held, and without
// either the request ends at its connect time-out; a quit after that finds nothing waiting.
// The resolver is left to finish by itself.
TEST_F(InternetTest, ANameLookUpThatNeverAnswersHoldsNothing) {
  using Clock = std::chrono::steady_clock;
  const std::string held = std::string("https://update") + vgtest::kStalledDomain + "/update.cgi";
  server.SetReply("/moved",
                  Reply().WithStatus(302).WithHeader(std::string("Location: http://files") + vgtest::kStalledDomain +
                                                     "/setup.sh"));
  enum class End { Cancel, Quit, TimeOut, QuitAfterTimeOut };
  struct Case {
    const char* name;
    bool redirected;  // a redirect of the loopback server leads to the held look-up
    End end;
  } cases[] = {
      {"cancel", false, End::Cancel},
      {"quit", false, End::Quit},
      {"cancel after a redirect", true, End::Cancel},
      {"quit after a redirect", true, End::Quit},
      {"connect time-out", false, End::TimeOut},
      {"quit after the connect time-out", false, End::QuitAfterTimeOut},
      {"connect time-out after a redirect", true, End::TimeOut},
  };
  constexpr int kConnectMs = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool timed = c.end == End::TimeOut || c.end == End::QuitAfterTimeOut;
    net::test::SetTimeouts({.connectMs = timed ? kConnectMs : 30000, .stallMs = 30000});
    std::atomic<bool> flag{false};
    const bool byQuit = c.end == End::Quit || c.end == End::QuitAfterTimeOut;
    if (byQuit) net::SetQuitFlag(&flag);
    // The look-up of the row before ends in its own time.
    ASSERT_TRUE(vgtest::WaitUntil([] { return vgtest::StalledLookups() == 0; }));
    const auto started = Clock::now();
    std::optional<Clock::time_point> finished;
    // Bounds far below the minute the look-up is held, far above what the request needs.
    const bool inTime = EndsWithin(20, [&] {
      std::thread act([&] {
        if (!vgtest::WaitUntil([] { return vgtest::StalledLookups() > 0; })) return;
        if (c.end == End::QuitAfterTimeOut)
          vgtest::WaitUntil([&] { return Clock::now() - started > std::chrono::milliseconds(kConnectMs * 3 / 2); });
        if (c.end != End::TimeOut) flag = true;
      });
      CInternet inet;
      if (c.end == End::Cancel) inet.SetCancelFlag(&flag);
      EXPECT_FALSE(inet.OpenUrl((c.redirected ? server.Url("/moved") : held).c_str()));
      if (timed) EXPECT_NE(inet.LastError().find("time-out"), std::string::npos) << inet.LastError();
      else EXPECT_EQ(inet.LastError(), "cancelled");
      inet.Close();
      finished = Clock::now();
      act.join();
    });
    EXPECT_TRUE(inTime) << "the request waited for the name server";
    EXPECT_GT(vgtest::StalledLookups(), 0) << "the look-up had answered meanwhile";
    if (c.end == End::TimeOut && finished)
      EXPECT_GE(*finished - started, std::chrono::milliseconds(kConnectMs)) << "it ended before its time-out";
    vgtest::EndStalledLookups();
    if (byQuit) net::SetQuitFlag(nullptr);
  }
  EXPECT_TRUE(vgtest::WaitUntil([] { return vgtest::StalledLookups() == 0; }));
}

// A SOCKS proxy that the desktop names resolves the server's name itself (GIO's "socks5://",
// "socks4://" and "socks://", any version, mean so): here only the proxy can, and the local
// name server never hears of it.
TEST_F(InternetTest, ADesktopSocksProxyResolvesTheServersName) {
  net::test::SetTimeouts({.connectMs = 5000, .stallMs = 30000});
  const vgtest::ScopedEnv http("http_proxy", ""), https("https_proxy", ""), httpsUpper("HTTPS_PROXY", ""),
      all("all_proxy", ""), allUpper("ALL_PROXY", ""), noProxy("no_proxy", ""), noProxyUpper("NO_PROXY", "");
  server.SetReply("/file", Reply().WithBody("through the proxy"));
  const std::string host = std::string("origin") + vgtest::kStalledDomain;
  const std::string target = host + ":" + std::to_string(server.Port());
  struct Case {
    const char* scheme;
    const char* method;
  } cases[] = {{"socks5", "SOCKS5"}, {"socks4", "SOCKS4"}, {"socks", "SOCKS5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    ASSERT_TRUE(vgtest::WaitUntil([] { return vgtest::StalledLookups() == 0; }));
    LoopbackServer socks{LoopbackServer::AsSocks{}};
    net::test::SetDesktopProxy(std::string(c.scheme) + "://127.0.0.1:" + std::to_string(socks.Port()));
    bool opened = false;
    std::string body, error;
    EXPECT_TRUE(EndsWithin(20, [&] {
      CInternet inet;
      opened = inet.OpenUrl(("http://" + target + "/file").c_str());
      error = inet.LastError();
      if (opened) ReadAll(inet, &body);
    })) << "the name was looked up here";
    net::test::SetDesktopProxy("");
    EXPECT_TRUE(opened) << error;
    EXPECT_EQ(body, "through the proxy");
    const auto asked = socks.Requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, c.method);
    EXPECT_EQ(asked[0].target, target);
    EXPECT_EQ(asked[0].headers, "name") << "the address type the proxy was sent";
  }
  vgtest::EndStalledLookups();
}

// The proxy is chosen at every hop by that hop's address: with only https_proxy set, an http
// address (of the local network, which the desktop's settings leave direct) that redirects to
// https reaches the https one through the proxy; the desktop is asked again at each hop, so a
// proxy it names for one address serves that address alone.
TEST_F(InternetTest, EachHopOfARedirectTakesItsOwnProxy) {
  vgtest::TempDir certs;
  ASSERT_TRUE(net::test::MakeTestCertificate(certs.path())) << "the openssl program made no certificate";
  LoopbackServer tls(certs / "cert.pem", certs / "key.pem");
  net::test::SetTrustedCaFile(certs / "cert.pem");
  // A direct request for the proxied host finds no such name: give up on it soon.
  net::test::SetTimeouts({.connectMs = 5000, .stallMs = 30000});
  const vgtest::ScopedEnv http("http_proxy", ""), httpsUpper("HTTPS_PROXY", ""), all("all_proxy", ""),
      allUpper("ALL_PROXY", ""), noProxy("no_proxy", ""), noProxyUpper("NO_PROXY", "");
  const std::string local = "files.velmor.test";
  net::test::SetLoopbackNames({local});
  const std::string localUrl = "http://" + local + ":" + std::to_string(server.Port());
  struct Case {
    const char* name;
    bool environmentProxy;  // https_proxy names the proxy (the desktop always does, but for local)
    std::string start;      // redirects to target
    std::string target;
    const char* body;
  } cases[] = {
      {"https_proxy serves the https hop", true, localUrl + "/start?user=1", tls.ProxiedUrl("/file?user=1"),
       "the installer"},
      {"the desktop's proxy serves the https hop only", false, localUrl + "/start?user=1",
       tls.ProxiedUrl("/file?user=1"), "the installer"},
      {"the desktop's proxy serves the first hop only", false, tls.ProxiedUrl("/start?user=1"),
       localUrl + "/file?user=1", "from the local network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer proxy{LoopbackServer::AsProxy{}};
    const vgtest::ScopedEnv https("https_proxy", c.environmentProxy ? proxy.Url("") : "");
    net::test::SetDesktopProxy(proxy.Url(""), {local});
    const size_t asked = server.Requests().size();
    server.SetReply("/start", Reply().WithStatus(302).WithHeader("Location: " + c.target));
    server.SetReply("/file", Reply().WithBody("from the local network"));
    tls.SetReply("/start", Reply().WithStatus(302).WithHeader("Location: " + c.target));
    tls.SetReply("/file", Reply().WithBody("the installer"));
    CInternet inet;
    const bool opened = inet.OpenUrl(c.start.c_str());
    const std::vector<std::string> questions = net::test::DesktopProxyQuestions();
    net::test::SetDesktopProxy("");
    EXPECT_TRUE(opened) << inet.LastError();
    // The desktop's proxy settings (a script from the network, maybe) are told each hop's
    // scheme, host and port, never its path or query, which may carry the account.
    EXPECT_FALSE(questions.empty());
    for (const std::string& q : questions) {
      const size_t host = q.find("://");
      ASSERT_NE(host, std::string::npos) << q;
      EXPECT_EQ(q.substr(q.find('/', host + 3)), "/") << q;
    }
    if (!opened) continue;
    EXPECT_EQ(StatusOf(inet), 200u);
    std::string body;
    EXPECT_TRUE(ReadAll(inet, &body));
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(server.Requests().size() - asked, 1u) << "the http address was asked directly";
    const auto tunnels = proxy.Requests();
    EXPECT_EQ(tunnels.size(), 1u) << "the https address, and only it, went through the proxy";
    if (tunnels.empty()) continue;
    EXPECT_EQ(tunnels[0].method, "CONNECT");
    EXPECT_EQ(tunnels[0].target, std::string(net::test::kProxiedHost) + ":" + std::to_string(tls.Port()));
  }
}

// A redirect to a host the desktop sends to another proxy goes through that one.
TEST_F(InternetTest, ARedirectTakesTheProxyTheDesktopNamesForItsHost) {
  vgtest::TempDir certs;
  ASSERT_TRUE(net::test::MakeTestCertificate(certs.path())) << "the openssl program made no certificate";
  LoopbackServer tls(certs / "cert.pem", certs / "key.pem");
  net::test::SetTrustedCaFile(certs / "cert.pem");
  net::test::SetTimeouts({.connectMs = 5000, .stallMs = 30000});
  const vgtest::ScopedEnv http("http_proxy", ""), https("https_proxy", ""), httpsUpper("HTTPS_PROXY", ""),
      all("all_proxy", ""), allUpper("ALL_PROXY", ""), noProxy("no_proxy", ""), noProxyUpper("NO_PROXY", "");
  LoopbackServer first{LoopbackServer::AsProxy{}}, second{LoopbackServer::AsProxy{}};
  const std::string elsewhere = "http://elsewhere.velmor.test:" + std::to_string(server.Port()) + "/file";
  net::test::SetDesktopProxy(first.Url(""), {}, {{"elsewhere.velmor.test", second.Url("")}});
  tls.SetReply("/start", Reply().WithStatus(302).WithHeader("Location: " + elsewhere));
  CInternet inet;
  const bool opened = inet.OpenUrl(tls.ProxiedUrl("/start").c_str());
  net::test::SetDesktopProxy("");
  ASSERT_TRUE(opened) << inet.LastError();
  EXPECT_EQ(StatusOf(inet), 405u) << "the second proxy's answer to a GET";
  ASSERT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(first.Requests()[0].method, "CONNECT");
  ASSERT_EQ(second.Requests().size(), 1u);
  EXPECT_EQ(second.Requests()[0].method, "GET");
  EXPECT_EQ(second.Requests()[0].target, elsewhere);
}

// no_proxy names IPv6 addresses as they are written, bare or in brackets, and blocks of them:
// those go direct (here to the loopback server, which stands for them), others through the
// environment's proxy.
TEST_F(InternetTest, NoProxyNamesIPv6AddressesAndBlocks) {
  net::test::SetTimeouts({.connectMs = 5000, .stallMs = 30000});
  LoopbackServer proxy{LoopbackServer::AsProxy{}};
  const vgtest::ScopedEnv http("http_proxy", proxy.Url("")), all("all_proxy", ""), allUpper("ALL_PROXY", ""),
      noProxyUpper("NO_PROXY", "");
  net::test::SetLoopbackNames({"[fd00::5]", "[2001:db8::7]"});
  server.SetReply("/file", Reply().WithBody("direct"));
  const std::string port = std::to_string(server.Port());
  struct Case {
    const char* noProxy;
    const char* host;
    bool direct;
  } cases[] = {
      {"fd00::5", "[fd00::5]", true},
      {"other.test, fd00:0::5", "[fd00::5]", true},  // the same address written otherwise
      {"2001:db8::/32", "[2001:db8::7]", true},
      {"[2001:db8::]/32", "[2001:db8::7]", true},
      {"2001:db9::/31", "[2001:db8::7]", true},
      {"fd00::6", "[fd00::5]", false},
      {"2001:dba::/31", "[2001:db8::7]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.noProxy) + " for " + c.host);
    const vgtest::ScopedEnv noProxy("no_proxy", c.noProxy);
    const size_t proxied = proxy.Requests().size(), direct = server.Requests().size();
    CInternet inet;
    ASSERT_TRUE(inet.OpenUrl((std::string("http://") + c.host + ":" + port + "/file").c_str()))
        << inet.LastError();
    EXPECT_EQ(StatusOf(inet), c.direct ? 200u : 405u) << "the proxy answers 405 to all but CONNECT";
    EXPECT_EQ(proxy.Requests().size() - proxied, c.direct ? 0u : 1u);
    EXPECT_EQ(server.Requests().size() - direct, c.direct ? 1u : 0u);
  }
}

// Only the loopback addresses skip the desktop's proxy: a name that merely starts with "127."
// is asked of it like any other.
TEST_F(InternetTest, ANameThatLooksLikeALoopbackAddressIsNotOne) {
  net::test::SetTimeouts({.connectMs = 5000, .stallMs = 30000});
  const vgtest::ScopedEnv http("http_proxy", ""), all("all_proxy", ""), allUpper("ALL_PROXY", ""),
      noProxy("no_proxy", ""), noProxyUpper("NO_PROXY", "");
  LoopbackServer proxy{LoopbackServer::AsProxy{}};
  net::test::SetDesktopProxy(proxy.Url(""));
  const std::string host = std::string("127.0.0.1") + vgtest::kStalledDomain;
  bool opened = false;
  EXPECT_TRUE(EndsWithin(20, [&] {
    CInternet inet;
    opened = inet.OpenUrl(("http://" + host + "/page").c_str());
  })) << "the name was looked up here";
  net::test::SetDesktopProxy("");
  EXPECT_TRUE(opened) << "the proxy's answer (405) is a reply";
  const auto asked = proxy.Requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "http://" + host + "/page");
  vgtest::EndStalledLookups();
}

// Each hop of a redirect has the whole connect time-out, counted once the reply before it has
// ended: a redirect that is slow to come, or whose body comes slowly, leaves the next hop all of
// it. A redirect that is not followed (past the fifth, or to a scheme other than http and https)
// fails the request by its own reason as soon as its headers arrive, however slow its body.
TEST_F(InternetTest, EachHopHasItsOwnConnectTimeOut) {
  using Clock = std::chrono::steady_clock;
  constexpr int kConnectMs = 1000;
  net::test::SetTimeouts({.connectMs = kConnectMs, .stallMs = 30000});
  auto redirect = [](const std::string& to) { return Reply().WithStatus(302).WithHeader("Location: " + to); };
  // A body that takes longer than the connect time-out, or far longer, to come.
  auto slowBody = [](Reply r, int intervalMs) {
    return r.WithBody(std::string(30, 'b'))
        .WithMode(Reply::Mode::Trickle)
        .WithChunkSize(1)
        .WithInterval(intervalMs);
  };
  server.SetReply("/target", Reply().WithBody("moved here"));
  // A server whose connection takes a while to be made: its TLS handshake (which libcurl's
  // connect time-out covers) waits a third of the time-out.
  vgtest::TempDir certs;
  ASSERT_TRUE(net::test::MakeTestCertificate(certs.path())) << "the openssl program made no certificate";
  LoopbackServer slowHandshake(certs / "cert.pem", certs / "key.pem");
  net::test::SetTrustedCaFile(certs / "cert.pem");
  slowHandshake.SetHandshakeDelay(kConnectMs / 3);
  slowHandshake.SetReply("/target", Reply().WithBody("moved here"));
  std::vector<Reply> sixRedirects(5, redirect("/start"));
  sixRedirects.push_back(slowBody(redirect("/start"), 1000).WithoutClose());
  struct Case {
    const char* name;
    std::vector<Reply> replies;  // of /start, one request after another
    const char* error;           // part of the error; null: the request succeeds
  } cases[] = {
      {"a slow redirect", {redirect("/target").WithDelay(kConnectMs * 3 / 2)}, nullptr},
      {"a redirect whose body comes slowly", {slowBody(redirect("/target"), 60)}, nullptr},
      {"a redirect whose body comes slowly on a connection kept open",
       {slowBody(redirect("/target"), 60).WithoutClose()},
       nullptr},
      {"two slow redirects",
       {redirect("/start").WithDelay(kConnectMs * 6 / 5), redirect("/target").WithDelay(kConnectMs * 6 / 5)},
       nullptr},
      {"a slow redirect to a server whose connection takes a while",
       {redirect(slowHandshake.Url("/target")).WithDelay(kConnectMs * 3 / 2)},
       nullptr},
      {"a sixth redirect", sixRedirects, "redirect"},
      {"a redirect to ftp", {slowBody(redirect("ftp://127.0.0.1/file"), 1000).WithoutClose()}, "ftp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetReplies("/start", c.replies);
    const auto started = Clock::now();
    CInternet inet;
    const bool opened = inet.OpenUrl(server.Url("/start").c_str());
    EXPECT_EQ(opened, !c.error) << inet.LastError();
    if (opened) {
      std::string body;
      EXPECT_TRUE(ReadAll(inet, &body)) << inet.LastError();
      EXPECT_EQ(body, "moved here");
    } else if (c.error) {
      EXPECT_NE(inet.LastError().find(c.error), std::string::npos) << inet.LastError();
      EXPECT_EQ(inet.LastError().find("time-out"), std::string::npos) << inet.LastError();
      // Its body would take 30 s.
      EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << "the redirect's body was waited for";
    }
  }
}

// A host's addresses share the connect time-out: with the first one or two of them silent (a
// listener that never answers, as a host gone from the network), the next one still connects
// within it, and when all are silent the request fails at the time-out.
TEST_F(InternetTest, EveryAddressOfAHostIsTriedWithinTheConnectTimeOut) {
  using Clock = std::chrono::steady_clock;
  constexpr int kConnectMs = 4000;
  net::test::SetTimeouts({.connectMs = kConnectMs, .stallMs = 30000});
  server.SetReply("/file", Reply().WithBody("answered"));
  const net::test::SilentListener second("127.0.0.2", server.Port()), third("127.0.0.3", server.Port());
  ASSERT_TRUE(second.Silent() && third.Silent()) << "no listener could be kept silent";
  const std::string host = "several.velmor.test";
  const std::string url = "http://" + host + ":" + std::to_string(server.Port()) + "/file";
  struct Case {
    std::vector<std::string> addresses;  // in the resolver's order; .2 and .3 are silent
    bool connects;
  } cases[] = {
      {{"127.0.0.1"}, true},
      {{"127.0.0.2"}, false},
      {{"127.0.0.2", "127.0.0.1"}, true},
      {{"127.0.0.2", "127.0.0.3", "127.0.0.1"}, true},
      {{"127.0.0.2", "127.0.0.1", "127.0.0.3"}, true},
      {{"127.0.0.2", "127.0.0.3"}, false},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.addresses) name += a + " ";
    SCOPED_TRACE(name);
    ASSERT_TRUE(net::test::SetHostAddresses(host, c.addresses));
    const auto started = Clock::now();
    CInternet inet;
    const bool opened = inet.OpenUrl(url.c_str());
    const auto took = Clock::now() - started;
    EXPECT_EQ(opened, c.connects) << inet.LastError();
    if (opened) {
      std::string body;
      EXPECT_TRUE(ReadAll(inet, &body));
      EXPECT_EQ(body, "answered");
      EXPECT_LT(took, std::chrono::milliseconds(kConnectMs));
    } else {
      EXPECT_NE(inet.LastError().find("time-out"), std::string::npos) << inet.LastError();
      EXPECT_GE(took, std::chrono::milliseconds(kConnectMs)) << "it ended before its time-out";
      EXPECT_LT(took, std::chrono::milliseconds(kConnectMs * 2)) << "it waited on past its time-out";
    }
  }
}

// A host reaches the addresses known for it in every spelling: the final dot of an absolute
// name, upper case, an international name (which the name server is asked for in its ASCII
// form). Each connects within the connect time-out, its addresses taken from here: libcurl is
// never left to look a name up by itself, outside the time-outs and the cancel. Every name of
// the stalled domain is held by the name server, should it be asked.
TEST_F(InternetTest, EverySpellingOfAHostConnectsToItsAddressesWithinTheConnectTimeOut) {
  using Clock = std::chrono::steady_clock;
  constexpr int kConnectMs = 3000;
  net::test::SetTimeouts({.connectMs = kConnectMs, .stallMs = 30000});
  server.SetReply("/file", Reply().WithBody("answered"));
  const std::string domain = vgtest::kStalledDomain;
  // "bücher" in UTF-8, and in the ASCII form the name server knows it by.
  const std::string books = std::string("b\xC3\xBC") + "cher" + domain, booksAscii = "xn--bcher-kva" + domain;
  struct Case {
    const char* name;
    std::string known;    // the name the addresses are given for
    std::string written;  // as the address writes it
  } cases[] = {
      {"a final dot", "dotted" + domain, "dotted" + domain + "."},
      {"upper case", "upper" + domain, "UPPER" + domain},
      {"upper case known, lower case written", "LOWER" + domain, "lower" + domain},
      {"an international name", books, books},
      {"an international name with a final dot", books, books + "."},
      {"an international name known in ASCII", booksAscii, books},
      {"an international name written in ASCII", books, booksAscii},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vgtest::WaitUntil([] { return vgtest::StalledLookups() == 0; }));
    ASSERT_TRUE(net::test::SetHostAddresses(c.known, {"127.0.0.1"}));
    const std::string url = "http://" + c.written + ":" + std::to_string(server.Port()) + "/file";
    bool opened = false;
    std::string body, error;
    Clock::duration took{};
    EXPECT_TRUE(EndsWithin(20, [&] {
      const auto started = Clock::now();
      CInternet inet;
      opened = inet.OpenUrl(url.c_str());
      took = Clock::now() - started;
      error = inet.LastError();
      if (opened) ReadAll(inet, &body);
    })) << "the request waited for the name server";
    EXPECT_EQ(vgtest::StalledLookups(), 0) << "the name server was asked";
    EXPECT_TRUE(opened) << error;
    EXPECT_EQ(body, "answered");
    EXPECT_LT(took, std::chrono::milliseconds(kConnectMs));
    net::test::ResetHostAddresses();
    vgtest::EndStalledLookups();
  }
}

TEST_F(InternetTest, UrlsTheClientRefuses) {
  for (const char* url :
       {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url", "http://127.0.0.1/a\r\nb"}) {
    CInternet inet;
    EXPECT_FALSE(inet.OpenUrl(url)) << url;
    EXPECT_FALSE(inet.Get(url)) << url;
  }
}

// Without libcurl on the machine a request fails as on any other error, and the log says which
// file is missing. In a process of its own, as the library is looked for once, on the first
// transfer of the run.
TEST_F(InternetTest, WithoutTheHttpLibraryARequestFailsAndTheLogSaysWhy) {
  if (!vgtest::FreshProcessRow()) {
    const vgtest::FreshProcessResult r = vgtest::RunInFreshProcess("no libcurl");
    EXPECT_TRUE(r.passed) << r.output;
    return;
  }
  server.SetReply("/page", Reply().WithBody("hello, world"));
  vgtest::MissingLibrary missing("libcurl.so.4");
  CInternet inet;
  EXPECT_EQ(inet.OpenUrl(server.Url("/page").c_str()), 0);
  EXPECT_EQ(inet.LastError(), "the HTTP library could not be initialised");
  EXPECT_TRUE(missing.OneLineSaysItCannotBeLoaded());
}

// A libcurl older than 7.80 under the same file name cannot tell when a hop's connection is
// made: the run's log says so once, a reply that comes later than the connect time-out (from a
// server that took the request at once) still arrives, and a connection that is never made
// still fails at the connect time-out, timed by libcurl. In a process of its own, as the library
// is opened once, on the first transfer of the run.
TEST_F(InternetTest, WithALibcurlBefore780ALateReplyArrivesAndTheLogSaysWhy) {
  if (!vgtest::FreshProcessRow()) {
    const vgtest::FreshProcessResult r = vgtest::RunInFreshProcess("libcurl 7.79");
    EXPECT_TRUE(r.passed) << r.output;
    return;
  }
  using Clock = std::chrono::steady_clock;
  static std::vector<std::string> lines;
  sys::SetLazyLibraryLogFunction([](const char* line) { lines.emplace_back(line); });
  sys::SetLazyLibraryFileForTest("libcurl.so.4", VG_OLD_CURL_LIB);
  constexpr int kConnectMs = 1000;
  net::test::SetTimeouts({.connectMs = kConnectMs, .stallMs = 30000});
  server.SetReply("/late", Reply().WithBody("late but here").WithDelay(kConnectMs * 3 / 2));
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    CInternet inet;
    ASSERT_TRUE(inet.OpenUrl(server.Url("/late").c_str())) << inet.LastError();
    std::string body;
    EXPECT_TRUE(ReadAll(inet, &body));
    EXPECT_EQ(body, "late but here");
  }
  const net::test::SilentListener silent("127.0.0.2", server.Port());
  ASSERT_TRUE(silent.Silent()) << "no listener could be kept silent";
  ASSERT_TRUE(net::test::SetHostAddresses("silent.velmor.test", {"127.0.0.2"}));
  const auto started = Clock::now();
  CInternet inet;
  EXPECT_FALSE(
      inet.OpenUrl(("http://silent.velmor.test:" + std::to_string(server.Port()) + "/late").c_str()));
  const auto took = Clock::now() - started;
  EXPECT_NE(inet.LastError().find("time-out"), std::string::npos) << inet.LastError();
  EXPECT_LT(took, std::chrono::milliseconds(kConnectMs * 2)) << "it waited on past its time-out";
  sys::SetLazyLibraryFileForTest("libcurl.so.4", nullptr);
  sys::SetLazyLibraryLogFunction(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "libcurl 7.79.1 is older than 7.80: a connection is timed by libcurl once it has its addresses");
}

}  // namespace
