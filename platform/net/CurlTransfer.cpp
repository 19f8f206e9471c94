// GET transfers on libcurl's multi interface: one easy handle in its own multi handle, driven
// only from Read, Available and WaitHeaders on the caller's thread. A reader that falls
// behind pauses the transfer instead of letting the buffer grow. Every time-out is kept here
// in Step, so libcurl never waits for anything on the caller's thread; a transfer libcurl has
// not finished is ended on a thread of its own.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/Net.h"
#include "platform/net/NetTest.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

// The buffer a reader may leave behind before the transfer pauses.
constexpr size_t kMaxBuffered = 1u << 20;
// Longest single wait inside the library, so the stall check runs often enough.
constexpr int kPollStepMs = 50;

std::mutex g_timeoutsLock;
Timeouts g_timeouts;
std::string g_testCaFile;
bool g_recording = false;
std::vector<test::StartedTransfer> g_recorded;
std::atomic<const std::atomic<bool>*> g_quitFlag{nullptr};
GProxyResolver* g_testProxyResolver = nullptr;  // under g_timeoutsLock
std::vector<std::string> g_testLoopbackNames;   // under g_timeoutsLock

// The desktop's proxy settings may take a while to read (a PAC script, a settings
// service); past this the transfer goes direct.
constexpr int kProxyLookupMs = 3000;
// The same addresses IsLoopbackHost takes: libcurl matches "localhost" with every name in it,
// and the whole of 127.0.0.0/8.
constexpr const char* kLoopbackHosts = "localhost,127.0.0.0/8,::1";
// Our own connect deadline ends a transfer that has no connection yet; libcurl's, this much
// later, must never come first: when it expires during a name look-up, libcurl waits for its
// resolver thread inside curl_multi_perform, and a name server that never answers holds the
// caller for as long as glibc keeps asking (20-40 s).
constexpr long kLibraryConnectGraceMs = 60000;

std::string TestCaFile() {
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  return g_testCaFile;
}

// One entry of the environment's no_proxy in the form libcurl matches: it compares host names
// and addresses only, so "host:port" and "[::1]:port" lose the port, "[::1]" its brackets, and
// "*.domain" becomes ".domain" (the domain and every name in it). "" for an empty entry.
std::string NoProxyEntry(std::string entry) {
  const size_t first = entry.find_first_not_of(" \t"), last = entry.find_last_not_of(" \t");
  entry = first == std::string::npos ? "" : entry.substr(first, last - first + 1);
  if (!entry.empty() && entry[0] == '[') {
    const size_t close = entry.find(']');
    if (close != std::string::npos) entry = entry.substr(1, close - 1);
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    entry.erase(entry.find(':'));
  }
  if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
  return entry;
}

// The hosts no proxy is used for: the loopback ones and the environment's no_proxy (libcurl
// reads it only when CURLOPT_NOPROXY is not set). "*" anywhere in the list means every host,
// which libcurl honours only as the whole list.
std::string NoProxyList() {
  const char* env = std::getenv("no_proxy");
  if (!env || !*env) env = std::getenv("NO_PROXY");
  std::string list = kLoopbackHosts;
  if (!env) return list;
  const std::string all = env;
  for (size_t at = 0; at <= all.size();) {
    size_t comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    const std::string entry = NoProxyEntry(all.substr(at, comma - at));
    if (entry == "*") return "*";
    if (!entry.empty() && entry != ".") list += "," + entry;
    at = comma + 1;
  }
  return list;
}

// Whether the environment names a proxy for scheme, as libcurl looks for one: http_proxy
// (lower case only), https_proxy or HTTPS_PROXY, then all_proxy or ALL_PROXY.
bool EnvironmentHasProxy(const std::string& scheme) {
  auto set = [](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v && *v;
  };
  std::string upper = scheme;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return set(scheme + "_proxy") || (scheme != "http" && set(upper + "_PROXY")) || set("all_proxy") ||
         set("ALL_PROXY");
}

// The hosts of kLoopbackHosts: "localhost" and the names in it, an IPv4 address of
// 127.0.0.0/8 written as one ("127.example.com" is a name like any other), and ::1.
bool IsLoopbackHost(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.') host.pop_back();
  const std::string localhost = "localhost";
  if (strcasecmp(host.c_str(), localhost.c_str()) == 0 ||
      (host.size() > localhost.size() &&
       strcasecmp(host.c_str() + host.size() - localhost.size() - 1, ".localhost") == 0))
    return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// GIO names a SOCKS proxy that resolves the server's name itself "socks5://" or "socks4://";
// libcurl's same words resolve it here, which fails where only the proxy knows the name and
// tells the local name server where the game connects. "socks://" is any version: 5 first.
std::string ForLibcurl(const std::string& proxy) {
  struct Mapping {
    const char* from;
    const char* to;
  } const mappings[] = {{"socks5://", "socks5h://"}, {"socks4://", "socks4a://"}, {"socks://", "socks5h://"}};
  for (const auto& m : mappings)
    if (strncasecmp(proxy.c_str(), m.from, std::strlen(m.from)) == 0)
      return m.to + proxy.substr(std::strlen(m.from));
  for (const char* kept : {"http://", "https://", "socks4a://", "socks5h://"})
    if (strncasecmp(proxy.c_str(), kept, std::strlen(kept)) == 0) return proxy;
  return "";  // "direct://", or a scheme libcurl does not speak as a proxy
}

// One question to the desktop's proxy resolver, answered on a thread of its own (the
// resolver may block); the transfer waits for it with its own cancel and time-outs.
struct ProxyLookup {
  std::mutex lock;
  std::condition_variable answered;
  bool done = false;
  std::string proxy;  // "direct://" or a proxy's URL
  GCancellable* cancellable = g_cancellable_new();
  ~ProxyLookup() { g_object_unref(cancellable); }
};

std::shared_ptr<ProxyLookup> StartProxyLookup(const std::string& url) {
  auto lookup = std::make_shared<ProxyLookup>();
  GProxyResolver* resolver = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_timeoutsLock);
    if (g_testProxyResolver) resolver = G_PROXY_RESOLVER(g_object_ref(g_testProxyResolver));
  }
  try {
    std::thread([lookup, resolver, url] {
      GProxyResolver* r = resolver ? resolver : G_PROXY_RESOLVER(g_object_ref(g_proxy_resolver_get_default()));
      GError* error = nullptr;
      gchar** proxies = g_proxy_resolver_lookup(r, url.c_str(), lookup->cancellable, &error);
      std::string first = proxies && proxies[0] ? proxies[0] : "direct://";
      g_strfreev(proxies);
      if (error) g_error_free(error);
      g_object_unref(r);
      std::lock_guard<std::mutex> lock(lookup->lock);
      lookup->proxy = first;
      lookup->done = true;
      lookup->answered.notify_all();
    }).detach();
  } catch (const std::exception&) {
    // No thread to ask on (the process is out of them): the desktop names no proxy.
    if (resolver) g_object_unref(resolver);
    lookup->done = true;
  }
  return lookup;
}

// Ends a transfer that libcurl has not finished, on a thread of its own. Whether one is still
// looking up a name cannot be told from outside (libcurl adds up the look-up times of every
// hop), and ending one that is makes libcurl wait for its resolver thread, which a name
// server that never answers holds for a long while; so no caller waits here, nor one ended
// transfer for another. libcurl's quick exit, which skips that wait, reads the resolver's
// state after the thread may have freed it. The threads are never ended: at exit they are
// left as they are.
void Reap(CURLM* multi, CURL* easy, curl_slist* list) {
  try {
    std::thread([multi, easy, list] {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      curl_multi_cleanup(multi);
      curl_slist_free_all(list);
    }).detach();
  } catch (const std::exception&) {
    // No thread to wait on: the transfer is left as it is, never driven again and calling
    // back into nothing (its callbacks are detached), rather than holding the caller.
  }
}

size_t DiscardBytes(char*, size_t size, size_t count, void*) { return size * count; }

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class CurlTransfer final : public Transfer {
 public:
  // capMs: a test's limit on the deadline (0: none).
  CurlTransfer(const std::string& url, const Timeouts& timeouts, int capMs,
               const std::vector<std::string>& loopbackNames)
      : timeouts_(timeouts), capMs_(capMs), started_(Clock::now()), hopStarted_(started_) {
    InitLibraryOnce();
    errorBuffer_[0] = '\0';
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) {
      Fail("the HTTP library could not be initialised");
      return;
    }
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 5L);
    // The loopback address is never reached through a proxy, nor a host the environment
    // excludes.
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, NoProxyList().c_str());
    // A proxy's answer to the tunnel request ("200 Connection established") is not the
    // server's reply: only the server's own headers reach OnHeader.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const std::string ca = TestCaFile(); !ca.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, ca.c_str());
    // Step keeps the connect deadline; libcurl's own comes well after it (kLibraryConnectGraceMs).
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max(timeouts_.connectMs, 0)) + kLibraryConnectGraceMs);
    curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &CurlTransfer::OnConnected);
    curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
    if (!loopbackNames.empty()) {
      for (const auto& name : loopbackNames)
        if (curl_slist* more = curl_slist_append(connectTo_, (name + "::127.0.0.1:").c_str())) connectTo_ = more;
      curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connectTo_);
    }
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    // Without a proxy in the environment, the desktop's own settings may name one: its
    // resolver is asked before the transfer starts (never for the loopback address).
    UrlParts parts;
    if (SplitUrl(url, &parts) && !IsLoopbackHost(parts.host) && !EnvironmentHasProxy(parts.scheme)) {
      // Only the server is named: a path or a query (which may carry the account) is never
      // handed to a proxy script that may come from the network.
      proxyLookup_ =
          StartProxyLookup(parts.scheme + "://" + parts.host + ":" + std::to_string(parts.port) + "/");
      return;
    }
    Add();
  }

  ~CurlTransfer() override {
    if (proxyLookup_) g_cancellable_cancel(proxyLookup_->cancellable);
    if (added_ && !finished_) {
      // libcurl has not finished it, and may be looking up a name of this hop or of a later
      // one: nothing may call back into this object any more.
      curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &DiscardBytes);
      curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &DiscardBytes);
      curl_easy_setopt(easy_, CURLOPT_WRITEDATA, nullptr);
      curl_easy_setopt(easy_, CURLOPT_HEADERDATA, nullptr);
      curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, nullptr);
      curl_easy_setopt(easy_, CURLOPT_PREREQDATA, nullptr);
      curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
      Reap(multi_, easy_, connectTo_);
      return;
    }
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    curl_slist_free_all(connectTo_);
  }

  bool WaitHeaders() override {
    Clock::time_point since = Clock::now();
    while (!headersDone_ && !done_) Step(&since);
    return headersDone_;
  }

  int Status() const override { return headersDone_ ? status_ : 0; }
  const std::string& RawHeaders() const override { return headers_; }

  size_t Read(char* buffer, size_t size) override {
    size_t got = 0;
    Clock::time_point since = Clock::now();
    while (got < size) {
      const size_t ready = body_.size() - bodyPos_;
      if (ready > 0) {
        const size_t n = std::min(ready, size - got);
        std::memcpy(buffer + got, body_.data() + bodyPos_, n);
        bodyPos_ += n;
        got += n;
        Compact();
        continue;
      }
      if (done_) break;
      Step(&since);
    }
    return got;
  }

  size_t Available() override {
    Clock::time_point since = Clock::now();
    while (body_.size() == bodyPos_ && !done_) Step(&since);
    return body_.size() - bodyPos_;
  }

  bool Failed() const override { return failed_; }
  bool Secure() const override { return headersDone_ && !insecureHop_; }
  const std::string& Error() const override { return error_; }

 private:
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<CurlTransfer*>(self);
    if (t->body_.size() - t->bodyPos_ >= kMaxBuffered) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->body_.append(data, size * count);
    t->received_ += size * count;
    t->progressed_ = true;
    return size * count;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<CurlTransfer*>(self);
    const std::string line(data, size * count);
    t->progressed_ = true;
    if (line.compare(0, 5, "HTTP/") == 0) {
      // A new reply (after a redirect or an interim 1xx): its headers replace the last ones.
      // One hop of the way over plain http makes the whole reply insecure.
      const char* url = nullptr;
      if (curl_easy_getinfo(t->easy_, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url ||
          strncasecmp(url, "https://", 8) != 0)
        t->insecureHop_ = true;
      t->headers_.clear();
      t->hasLocation_ = false;
      const size_t space = line.find(' ');
      t->status_ = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    } else if (line.size() > 9 && strncasecmp(line.c_str(), "Location:", 9) == 0) {
      t->hasLocation_ = true;
    }
    t->headers_ += line;
    if (line == "\r\n" || line == "\n") {
      const bool interim = t->status_ < 200;
      const bool redirect = t->status_ >= 300 && t->status_ < 400 && t->hasLocation_;
      if (!interim && !redirect) t->headersDone_ = true;
      // libcurl follows: the next hop has its own connection to make, in its own time.
      if (redirect) t->StartHop();
    }
    return size * count;
  }

  // The hop's connection is made (or an open one reused), its request about to go.
  static int OnConnected(void* self, char*, char*, int, int) {
    static_cast<CurlTransfer*>(self)->connected_ = true;
    return CURL_PREREQFUNC_OK;
  }

  void StartHop() {
    hopStarted_ = Clock::now();
    connected_ = false;
  }

  void Compact() {
    if (bodyPos_ == body_.size()) {
      body_.clear();
      bodyPos_ = 0;
    } else if (bodyPos_ > kMaxBuffered / 2) {
      body_.erase(0, bodyPos_);
      bodyPos_ = 0;
    }
  }

  bool PastDeadline() const {
    int64_t limitMs = timeouts_.totalMs;
    if (limitMs > 0 && timeouts_.bytesPerExtraMs > 0)
      limitMs += static_cast<int64_t>(received_ / static_cast<uint64_t>(timeouts_.bytesPerExtraMs));
    if (capMs_ > 0) limitMs = limitMs > 0 ? std::min<int64_t>(limitMs, capMs_) : capMs_;
    return limitMs > 0 && Clock::now() - started_ > std::chrono::milliseconds(limitMs);
  }

  void Add() {
    StartHop();
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) Fail("the HTTP library refused the transfer");
    else added_ = true;
  }

  // Waits a step for the desktop's proxy resolver; once it answered (or took too long: then
  // the transfer goes direct), the transfer starts with its answer.
  void StepProxyLookup() {
    std::string proxy = "direct://";
    {
      std::unique_lock<std::mutex> lock(proxyLookup_->lock);
      const bool done = proxyLookup_->answered.wait_for(lock, std::chrono::milliseconds(kPollStepMs),
                                                        [this] { return proxyLookup_->done; });
      if (done) proxy = proxyLookup_->proxy;
      else if (Clock::now() - started_ < std::chrono::milliseconds(kProxyLookupMs)) return;
    }
    g_cancellable_cancel(proxyLookup_->cancellable);
    proxyLookup_.reset();
    // A proxy the desktop names serves every hop. Without one ("direct://", or a scheme libcurl
    // does not speak as a proxy) nothing is set, so that libcurl still reads the environment at
    // every hop: an http address with only https_proxy set goes direct, and its redirect to
    // https through that proxy.
    if (const std::string named = ForLibcurl(proxy); !named.empty())
      curl_easy_setopt(easy_, CURLOPT_PROXY, named.c_str());
    Add();
  }

  void Fail(const std::string& why) {
    failed_ = true;
    done_ = true;
    error_ = why;
  }

  // One step of the transfer: lets the library work, then waits briefly for the socket.
  // since: when the reader last saw the transfer move; a stall beyond the time-out fails it.
  void Step(Clock::time_point* since) {
    if (done_) return;
    const std::atomic<bool>* quit = g_quitFlag.load();
    if ((timeouts_.cancel && timeouts_.cancel->load()) || (quit && quit->load())) {
      Fail("cancelled");
      return;
    }
    if (PastDeadline()) {
      Fail("the exchange took too long (time-out)");
      return;
    }
    if (proxyLookup_) {
      StepProxyLookup();
      *since = Clock::now();
      return;
    }
    if (!connected_ && timeouts_.connectMs > 0 &&
        Clock::now() - hopStarted_ > std::chrono::milliseconds(timeouts_.connectMs)) {
      Fail("no connection to the server within " + std::to_string(timeouts_.connectMs) + " ms (time-out)");
      return;
    }
    if (paused_ && body_.size() - bodyPos_ < kMaxBuffered) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    int running = 0;
    progressed_ = false;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      Fail("the HTTP library failed");
      return;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      const CURLcode code = msg->data.result;
      done_ = true;
      finished_ = true;
      if (code != CURLE_OK) {
        failed_ = true;
        error_ = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(code);
      }
    }
    if (done_) return;
    const Clock::time_point now = Clock::now();
    if (progressed_ || paused_) {
      *since = now;
    } else if (now - *since > std::chrono::milliseconds(timeouts_.stallMs)) {
      Fail(headersDone_ ? "the server stopped sending (time-out)" : "the server did not answer (time-out)");
      return;
    }
    if (!paused_) curl_multi_poll(multi_, nullptr, 0, kPollStepMs, nullptr);
  }

  Timeouts timeouts_;
  int capMs_ = 0;
  Clock::time_point started_;
  Clock::time_point hopStarted_;  // when the current hop began to make its connection
  bool connected_ = false;        // the current hop has its connection
  curl_slist* connectTo_ = nullptr;
  uint64_t received_ = 0;
  bool insecureHop_ = false;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE];
  std::string headers_;
  std::string body_;
  size_t bodyPos_ = 0;
  int status_ = 0;
  bool hasLocation_ = false;
  bool headersDone_ = false;
  bool done_ = false;
  bool failed_ = false;
  bool paused_ = false;
  bool progressed_ = false;
  bool added_ = false;                        // in the multi handle
  bool finished_ = false;                     // libcurl has ended the transfer itself
  std::shared_ptr<ProxyLookup> proxyLookup_;  // the desktop's resolver, while it is asked
  std::string error_;
};

}  // namespace

Timeouts DefaultTimeouts() {
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  return g_timeouts;
}

std::unique_ptr<Transfer> StartGet(const std::string& url, const Timeouts& timeouts) {
  int capMs = 0;
  std::vector<std::string> loopbackNames;
  {
    std::lock_guard<std::mutex> lock(g_timeoutsLock);
    capMs = g_timeouts.totalMs;
    loopbackNames = g_testLoopbackNames;
    if (g_recording) g_recorded.push_back({url, timeouts});
  }
  return std::make_unique<CurlTransfer>(url, timeouts, capMs, loopbackNames);
}

void SetQuitFlag(const std::atomic<bool>* flag) { g_quitFlag.store(flag); }

bool Quitting() {
  const std::atomic<bool>* quit = g_quitFlag.load();
  return quit && quit->load();
}

bool SplitUrl(const std::string& url, UrlParts* out) {
  InitLibraryOnce();
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  auto part = [&](CURLUPart which, unsigned flags, std::string* to) {
    char* text = nullptr;
    if (!ok) return;
    if (curl_url_get(u, which, &text, flags) != CURLUE_OK) {
      ok = false;
      return;
    }
    *to = text;
    curl_free(text);
  };
  std::string port;
  part(CURLUPART_SCHEME, 0, &out->scheme);
  part(CURLUPART_HOST, 0, &out->host);
  part(CURLUPART_PORT, CURLU_DEFAULT_PORT, &port);
  part(CURLUPART_PATH, 0, &out->path);
  curl_url_cleanup(u);
  if (!ok || (out->scheme != "http" && out->scheme != "https")) return false;
  out->port = std::atoi(port.c_str());
  if (out->path.empty()) out->path = "/";
  return true;
}

namespace test {
void SetTimeouts(const Timeouts& timeouts) {
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  g_timeouts = timeouts;
}
void ResetTimeouts() { SetTimeouts(Timeouts{}); }
void RecordTransfers(bool on) {
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  g_recording = on;
  g_recorded.clear();
}
std::vector<StartedTransfer> RecordedTransfers() {
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  return g_recorded;
}
void SetTrustedCaFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  g_testCaFile = path;
}
void SetLoopbackNames(const std::vector<std::string>& hosts) {
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  g_testLoopbackNames = hosts;
}
void SetDesktopProxy(const std::string& proxy, const std::vector<std::string>& ignoreHosts) {
  GProxyResolver* resolver = nullptr;
  if (!proxy.empty()) {
    std::vector<const char*> ignore;
    for (const auto& h : ignoreHosts) ignore.push_back(h.c_str());
    ignore.push_back(nullptr);
    resolver = g_simple_proxy_resolver_new(proxy.c_str(), const_cast<gchar**>(ignore.data()));
  }
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  if (g_testProxyResolver) g_object_unref(g_testProxyResolver);
  g_testProxyResolver = resolver;
}
}  // namespace test

}  // namespace net
