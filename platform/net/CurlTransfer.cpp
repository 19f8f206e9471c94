// GET transfers on libcurl's multi interface: one easy handle in its own multi handle, driven
// only from Read, Available and WaitHeaders on the caller's thread. A reader that falls
// behind pauses the transfer instead of letting the buffer grow. Every time-out is kept here
// in Step, so libcurl never waits for anything on the caller's thread: names are looked up on
// threads of our own that a transfer may leave behind, redirects are followed here hop by hop,
// and a transfer libcurl has not finished is ended on a thread of its own.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gio/gio.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/Net.h"
#include "platform/net/NetTest.h"
#include "platform/sys/LazyLibrary.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

// The buffer a reader may leave behind before the transfer pauses.
constexpr size_t kMaxBuffered = 1u << 20;
// Longest single wait inside the library, so the stall check runs often enough.
constexpr int kPollStepMs = 50;
// Redirects followed before a transfer gives up.
constexpr int kMaxRedirects = 5;

std::mutex g_timeoutsLock;
Timeouts g_timeouts;
std::string g_testCaFile;
bool g_recording = false;
std::vector<test::StartedTransfer> g_recorded;
std::atomic<const std::atomic<bool>*> g_quitFlag{nullptr};
GProxyResolver* g_testProxyResolver = nullptr;                        // under g_timeoutsLock
std::vector<std::string> g_testLoopbackNames;                         // under g_timeoutsLock
std::map<std::string, std::vector<std::string>> g_testHostAddresses;  // under g_timeoutsLock

// The desktop's proxy settings may take a while to read (a PAC script, a settings
// service); past this the hop goes direct.
constexpr int kProxyLookupMs = 3000;

std::string TestCaFile() {
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  return g_testCaFile;
}

// A host as the URL parser gives it, without the brackets of an IPv6 address and without a
// final dot.
std::string BareHost(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

// The name a host is looked up by: an IPv6 address without its brackets, a name as written, a
// final dot kept (libcurl keys its addresses by the name with it).
std::string LookupName(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// The form in which two spellings of one host compare equal: lower case, without a final dot.
std::string HostKey(const std::string& host) {
  std::string key = BareHost(host);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
}

// The ASCII form of an international host name (its labels in punycode), as libcurl converts
// it when it can (libidn2), else as GLib does; an ASCII name as it is. "" when it has none.
std::string AsciiHost(const std::string& host) {
  if (IsAscii(host)) return host;
  std::string ascii;
#ifdef CURLU_PUNYCODE
  if (CURLU* u = curl_url()) {
    char* text = nullptr;
    const std::string url = "http://" + host + "/";
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &text, CURLU_PUNYCODE) == CURLUE_OK && text)
      ascii = text;
    curl_free(text);
    curl_url_cleanup(u);
  }
#endif
  // A libcurl older than 7.88 does not know the flag and answers the name as written.
  if (ascii.empty() || !IsAscii(ascii)) {
    gchar* converted = g_hostname_to_ascii(host.c_str());
    ascii = converted && IsAscii(converted) ? converted : "";
    g_free(converted);
  }
  return ascii;
}

// url with its host replaced by host; "" when it cannot be.
std::string WithHost(const std::string& url, const std::string& host) {
  CURLU* u = curl_url();
  if (!u) return "";
  std::string out;
  char* text = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_HOST, host.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text)
    out = text;
  curl_free(text);
  curl_url_cleanup(u);
  return out;
}

bool IsAddress(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  const std::string bare = BareHost(host);
  return inet_pton(AF_INET, bare.c_str(), &v4) == 1 || inet_pton(AF_INET6, bare.c_str(), &v6) == 1;
}

// One entry of the environment's no_proxy in the form Bypassed matches: a host name or an
// address, or a block of addresses ("10.0.0.0/8", "fd00::/8"). "host:port" and "[::1]:port"
// lose the port, "[::1]" its brackets, and "*.domain" becomes ".domain" (the domain and every
// name in it); an IPv6 address without brackets is kept whole. "" for an empty entry.
std::string NoProxyEntry(std::string entry) {
  const size_t first = entry.find_first_not_of(" \t"), last = entry.find_last_not_of(" \t");
  entry = first == std::string::npos ? "" : entry.substr(first, last - first + 1);
  if (!entry.empty() && entry[0] == '[') {
    const size_t close = entry.find(']');
    // "[2001:db8::]/32" keeps its block; a port after the brackets goes.
    if (close != std::string::npos) {
      const std::string after = entry.substr(close + 1);
      entry = entry.substr(1, close - 1) + (after.rfind('/', 0) == 0 ? after : "");
    }
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    entry.erase(entry.find(':'));
  }
  if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
  return entry;
}

// The entries of the environment's no_proxy (NO_PROXY when it is empty or unset).
std::vector<std::string> NoProxyEntries() {
  const char* env = std::getenv("no_proxy");
  if (!env || !*env) env = std::getenv("NO_PROXY");
  std::vector<std::string> entries;
  if (!env) return entries;
  const std::string all = env;
  for (size_t at = 0; at <= all.size();) {
    size_t comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    const std::string entry = NoProxyEntry(all.substr(at, comma - at));
    if (!entry.empty() && entry != ".") entries.push_back(entry);
    at = comma + 1;
  }
  return entries;
}

// Whether address (of family) lies in the block "prefix/bits" ("prefix" alone: that address).
bool InBlock(int family, const unsigned char* address, const std::string& block) {
  const size_t slash = block.find('/');
  const std::string prefix = block.substr(0, slash);
  unsigned char bytes[16];
  if (inet_pton(family, prefix.c_str(), bytes) != 1) return false;
  const int size = family == AF_INET ? 4 : 16;
  int bits = size * 8;
  if (slash != std::string::npos) {
    const std::string count = block.substr(slash + 1);
    if (count.empty() || count.size() > 3 || !std::all_of(count.begin(), count.end(), ::isdigit))
      return false;
    bits = std::atoi(count.c_str());
    if (bits > size * 8) return false;
  }
  for (int i = 0; i < size && bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((address[i] & mask) != (bytes[i] & mask)) return false;
  }
  return true;
}

// Whether the environment's no_proxy sends host direct: "*", the host's own name or a domain
// it is in, its address or a block holding it.
bool Bypassed(const std::string& hostName) {
  const std::string host = BareHost(hostName);
  unsigned char address[16];
  int family = AF_UNSPEC;
  if (inet_pton(AF_INET, host.c_str(), address) == 1) family = AF_INET;
  else if (inet_pton(AF_INET6, host.c_str(), address) == 1) family = AF_INET6;
  for (const std::string& entry : NoProxyEntries()) {
    if (entry == "*") return true;
    if (family != AF_UNSPEC) {
      if (InBlock(family, address, entry)) return true;
      continue;
    }
    std::string domain = entry[0] == '.' ? entry.substr(1) : entry;
    if (!domain.empty() && domain.back() == '.') domain.pop_back();
    if (domain.empty()) continue;
    if (strcasecmp(host.c_str(), domain.c_str()) == 0) return true;
    if (host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
        strcasecmp(host.c_str() + host.size() - domain.size(), domain.c_str()) == 0)
      return true;
  }
  return false;
}

// The proxy the environment names for scheme, as libcurl looks for one: http_proxy (lower case
// only), https_proxy or HTTPS_PROXY, then all_proxy or ALL_PROXY; the first one set counts,
// and an empty one names none. "" for none.
std::string EnvironmentProxy(const std::string& scheme) {
  std::string upper = scheme;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* value = std::getenv((scheme + "_proxy").c_str());
  if (!value && scheme != "http") value = std::getenv((upper + "_PROXY").c_str());
  if (!value) value = std::getenv("all_proxy");
  if (!value) value = std::getenv("ALL_PROXY");
  return value ? value : "";
}

// The hosts no proxy ever serves: "localhost" and the names in it, an IPv4 address of
// 127.0.0.0/8 written as one ("127.example.com" is a name like any other), and ::1.
bool IsLoopbackHost(const std::string& hostName) {
  const std::string host = BareHost(hostName);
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

// Where libcurl connects for a proxy as it reads one: a URL whose scheme is http when it names
// none, at port 443 for an https proxy and 1080 for every other when it names no port.
// resolvesHere: a SOCKS proxy that is handed addresses, so the server's name is looked up here.
struct ProxyHost {
  std::string host;
  int port = 0;
  bool resolvesHere = false;
};
bool SplitProxy(const std::string& proxy, ProxyHost* out) {
  const std::string url = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
  CURLU* u = curl_url();
  if (!u) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  const bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) {
    out->host = host;
    if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK) out->port = std::atoi(port);
    else out->port = strcasecmp(scheme, "https") == 0 ? 443 : 1080;
    out->resolvesHere = strcasecmp(scheme, "socks4") == 0 || strcasecmp(scheme, "socks5") == 0;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return ok;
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

// The names one hop connects by, looked up on a thread of its own: a name server that never
// answers holds that thread only, and a transfer that is ended leaves it behind.
struct NameLookup {
  struct Name {
    std::string host;
    int port = 0;
    std::vector<std::string> addresses;  // as libcurl takes them ("[::1]" for IPv6); none: unknown
  };
  std::mutex lock;
  std::condition_variable answered;
  bool done = false;
  std::vector<Name> names;
};

// Whether this machine can make an IPv6 socket at all; without, IPv6 addresses are not asked
// for, as libcurl's own look-up does.
bool CanUseIpv6() {
  static const bool can = [] {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }();
  return can;
}

std::vector<std::string> LookUp(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = CanUseIpv6() ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> addresses;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    std::string address;
    if (a->ai_family == AF_INET &&
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text))
      address = text;
    else if (a->ai_family == AF_INET6 &&
             inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, text,
                       sizeof text))
      address = std::string("[") + text + "]";
    if (!address.empty() && std::find(addresses.begin(), addresses.end(), address) == addresses.end())
      addresses.push_back(address);
  }
  freeaddrinfo(found);
  return addresses;
}

// Names the test controls answer are answered at once; the others on a thread.
std::shared_ptr<NameLookup> StartNameLookup(std::vector<NameLookup::Name> names,
                                            const std::map<std::string, std::vector<std::string>>& known) {
  auto lookup = std::make_shared<NameLookup>();
  bool ask = false;
  for (auto& n : names) {
    const auto it = known.find(HostKey(n.host));
    if (it != known.end()) n.addresses = it->second;
    else ask = true;
  }
  lookup->names = std::move(names);
  if (!ask) {
    lookup->done = true;
    return lookup;
  }
  try {
    std::thread([lookup] {
      std::vector<NameLookup::Name> names;
      {
        std::lock_guard<std::mutex> lock(lookup->lock);
        names = lookup->names;
      }
      for (auto& n : names)
        if (n.addresses.empty()) n.addresses = LookUp(n.host);
      std::lock_guard<std::mutex> lock(lookup->lock);
      lookup->names = std::move(names);
      lookup->done = true;
      lookup->answered.notify_all();
    }).detach();
  } catch (const std::exception&) {
    // No thread to look up on: the names stay unknown and the hop fails.
    lookup->done = true;
  }
  return lookup;
}

// Ends a transfer that libcurl has not finished, on a thread of its own, so that no caller
// waits for its connection to close, nor one ended transfer for another. The threads are never
// ended: at exit they are left as they are.
void Reap(CURLM* multi, CURL* easy, std::vector<curl_slist*> lists) {
  try {
    std::thread([multi, easy, lists] {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      curl_multi_cleanup(multi);
      for (curl_slist* l : lists) curl_slist_free_all(l);
    }).detach();
  } catch (const std::exception&) {
    // No thread to wait on: the transfer is left as it is, never driven again and calling
    // back into nothing (its callbacks are detached), rather than holding the caller.
  }
}

size_t DiscardBytes(char*, size_t size, size_t count, void*) { return size * count; }

// While the test controls name hosts, a socket is opened only to a loopback address: a name
// they do not cover is never reached on the network instead.
curl_socket_t OpenLoopbackOnly(void*, curlsocktype, curl_sockaddr* a) {
  bool loopback = false;
  if (a->family == AF_INET)
    loopback = (ntohl(reinterpret_cast<const sockaddr_in*>(&a->addr)->sin_addr.s_addr) >> 24) == 127;
  else if (a->family == AF_INET6)
    loopback = IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&a->addr)->sin6_addr);
  if (!loopback) return CURL_SOCKET_BAD;
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// Whether libcurl tells when a hop's connection is made (CURLOPT_PREREQFUNCTION, from 7.80):
// an older one under the same file name does not, and a hop's connect is then timed here only
// until libcurl has it, and by libcurl's own connect time-out afterwards.
std::atomic<bool> g_tellsConnected{true};

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info && info->version_num < CURL_VERSION_BITS(7, 80, 0)) {
      g_tellsConnected = false;
      sys::LogLazyLibraryLine(
          std::string("libcurl ") + (info->version ? info->version : "?") +
          " is older than 7.80: a connection is timed by libcurl once it has its addresses");
    }
  });
}

// What the test controls hold when a transfer starts.
struct TestSettings {
  int capMs = 0;  // a limit on the deadline (0: none)
  std::vector<std::string> loopbackNames;
  std::map<std::string, std::vector<std::string>> hostAddresses;
};

class CurlTransfer final : public Transfer {
 public:
  CurlTransfer(const std::string& url, const Timeouts& timeouts, TestSettings test)
      : timeouts_(timeouts),
        capMs_(test.capMs),
        started_(Clock::now()),
        hopStarted_(started_),
        m_loopbackNames(std::move(test.loopbackNames)),
        m_hostAddresses(std::move(test.hostAddresses)) {
    InitLibraryOnce();
    errorBuffer_[0] = '\0';
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) {
      Fail("the HTTP library could not be initialised");
      return;
    }
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Each hop is started here, with its own proxy, names and connect time-out.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    // Whether a hop goes through a proxy is decided here; libcurl reads no_proxy no more.
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
    // A proxy's answer to the tunnel request ("200 Connection established") is not the
    // server's reply: only the server's own headers reach OnHeader.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const std::string ca = TestCaFile(); !ca.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, ca.c_str());
    if (g_tellsConnected) {
      curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &CurlTransfer::OnConnected);
      curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
    }
    for (const auto& name : m_loopbackNames)
      if (curl_slist* more = curl_slist_append(connectTo_, (name + "::127.0.0.1:").c_str()))
        connectTo_ = more;
    if (!m_loopbackNames.empty() || !m_hostAddresses.empty())
      curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &OpenLoopbackOnly);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    BeginHop(url);
  }

  ~CurlTransfer() override {
    if (proxyLookup_) g_cancellable_cancel(proxyLookup_->cancellable);
    std::vector<curl_slist*> lists = m_resolveLists;
    lists.push_back(connectTo_);
    if (added_ && !finished_) {
      // libcurl has not finished it: nothing may call back into this object any more.
      curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &DiscardBytes);
      curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &DiscardBytes);
      curl_easy_setopt(easy_, CURLOPT_WRITEDATA, nullptr);
      curl_easy_setopt(easy_, CURLOPT_HEADERDATA, nullptr);
      if (g_tellsConnected) {
        curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, nullptr);
        curl_easy_setopt(easy_, CURLOPT_PREREQDATA, nullptr);
      }
      curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
      Reap(multi_, easy_, lists);
      return;
    }
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    for (curl_slist* l : lists) curl_slist_free_all(l);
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
    t->progressed_ = true;
    // A redirect's own body is read to its end (its connection may serve the next hop) and
    // dropped.
    if (!t->m_redirectUrl.empty()) return size * count;
    if (t->body_.size() - t->bodyPos_ >= kMaxBuffered) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->body_.append(data, size * count);
    t->received_ += size * count;
    return size * count;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<CurlTransfer*>(self);
    const std::string line(data, size * count);
    t->progressed_ = true;
    if (line.compare(0, 5, "HTTP/") == 0) {
      // A new reply (after an interim 1xx): its headers replace the last ones.
      t->headers_.clear();
      t->hasLocation_ = false;
      t->m_location.clear();
      const size_t space = line.find(' ');
      t->status_ = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    } else if (line.size() > 9 && strncasecmp(line.c_str(), "Location:", 9) == 0) {
      t->hasLocation_ = true;
      const size_t first = line.find_first_not_of(" \t", 9), last = line.find_last_not_of(" \t\r\n");
      t->m_location = first == std::string::npos || last < first ? "" : line.substr(first, last - first + 1);
    }
    t->headers_ += line;
    if (line != "\r\n" && line != "\n") return size * count;
    if (t->status_ < 200) return size * count;  // an interim reply: the real one follows
    if (t->status_ >= 300 && t->status_ < 400 && t->hasLocation_ && !t->m_location.empty()) {
      // Followed once this reply has ended, on a hop of its own; one that cannot be followed
      // ends the transfer now, without waiting for its body.
      const std::string target = Resolved(t->m_hopUrl, t->m_location);
      UrlParts next;
      if (target.empty() || !SplitUrl(target, &next)) {
        t->m_redirectError = "the server redirected to an address that is not followed: " + t->m_location;
        return 0;
      }
      if (t->m_redirects >= kMaxRedirects) {
        t->m_redirectError = "the server redirected more than " + std::to_string(kMaxRedirects) + " times";
        return 0;
      }
      t->m_redirectUrl = target;
      return size * count;
    }
    t->headersDone_ = true;
    return size * count;
  }

  // A Location header's reference as an absolute URL, read against the address of the reply
  // that sent it; "" when it is none.
  static std::string Resolved(const std::string& base, const std::string& reference) {
    CURLU* u = curl_url();
    if (!u) return "";
    std::string out;
    char* text = nullptr;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK)
      out = text;
    curl_free(text);
    curl_url_cleanup(u);
    return out;
  }

  // The hop's connection is made (or an open one reused), its request about to go.
  static int OnConnected(void* self, char*, char*, int, int) {
    static_cast<CurlTransfer*>(self)->connected_ = true;
    return CURL_PREREQFUNC_OK;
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

  bool IsLoopbackName(const std::string& host) const {
    return std::any_of(m_loopbackNames.begin(), m_loopbackNames.end(),
                       [&](const std::string& n) { return HostKey(n) == HostKey(host); });
  }

  // A hop: the first request, or a redirect once the reply that named it has ended. Its proxy
  // is chosen by its own address: the environment's for its scheme, else the desktop's.
  void BeginHop(const std::string& url) {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    added_ = false;
    finished_ = false;
    connected_ = false;
    errorBuffer_[0] = '\0';
    m_redirectUrl.clear();
    m_redirectError.clear();
    curl_easy_setopt(easy_, CURLOPT_RESOLVE, nullptr);
    if (!SplitUrl(url, &m_hop)) {
      Fail("not an address the client follows: " + url);
      return;
    }
    // One hop of the way over plain http makes the whole reply insecure.
    if (m_hop.scheme != "https") insecureHop_ = true;
    // An international name reaches libcurl, the resolver and the proxy settings in its ASCII
    // form: the addresses looked up here are then the ones libcurl connects to.
    const std::string ascii = AsciiHost(m_hop.host);
    const std::string hopUrl = ascii == m_hop.host ? url : ascii.empty() ? "" : WithHost(url, ascii);
    if (hopUrl.empty()) {
      Fail("not an address the client follows: " + url);
      return;
    }
    m_hop.host = ascii;
    curl_easy_setopt(easy_, CURLOPT_URL, hopUrl.c_str());
    m_hopUrl = url;
    hopStarted_ = Clock::now();
    if (IsLoopbackHost(m_hop.host) || Bypassed(m_hop.host)) return UseProxy("");
    if (const std::string proxy = EnvironmentProxy(m_hop.scheme); !proxy.empty()) return UseProxy(proxy);
    // Only the server is named: a path or a query (which may carry the account) is never
    // handed to a proxy script that may come from the network.
    proxyLookup_ =
        StartProxyLookup(m_hop.scheme + "://" + m_hop.host + ":" + std::to_string(m_hop.port) + "/");
  }

  // Waits a step for the desktop's proxy resolver; once it answered (or took too long: then
  // the hop goes direct), the hop goes on with its answer.
  void StepProxyLookup() {
    std::string proxy = "direct://";
    {
      std::unique_lock<std::mutex> lock(proxyLookup_->lock);
      const bool done = proxyLookup_->answered.wait_for(lock, std::chrono::milliseconds(kPollStepMs),
                                                        [this] { return proxyLookup_->done; });
      if (done) proxy = proxyLookup_->proxy;
      else if (Clock::now() - hopStarted_ < std::chrono::milliseconds(kProxyLookupMs)) return;
    }
    g_cancellable_cancel(proxyLookup_->cancellable);
    proxyLookup_.reset();
    UseProxy(ForLibcurl(proxy));
  }

  // Sets the hop's proxy ("": none) and looks up the names libcurl will connect by: the
  // proxy's, or the server's when there is none or the proxy is handed addresses. The connect
  // time-out counts from here.
  void UseProxy(const std::string& proxy) {
    curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str());
    // The test controls' names of the local network are reached directly; through a proxy,
    // the proxy resolves them.
    curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, proxy.empty() ? connectTo_ : nullptr);
    hopStarted_ = Clock::now();
    std::vector<NameLookup::Name> names;
    const std::string host = LookupName(m_hop.host);
    const bool serverByName = !IsAddress(host) && !IsLoopbackName(host);
    ProxyHost through;
    if (proxy.empty()) {
      if (serverByName) names.push_back({host, m_hop.port, {}});
    } else if (SplitProxy(proxy, &through)) {
      if (!IsAddress(through.host)) names.push_back({LookupName(AsciiHost(through.host)), through.port, {}});
      if (through.resolvesHere && serverByName) names.push_back({host, m_hop.port, {}});
    }
    if (names.empty()) return Add();
    m_nameLookup = StartNameLookup(std::move(names), m_hostAddresses);
    if (m_nameLookup->done) StepNameLookup();
  }

  // Waits a step for the hop's names; once known, libcurl is handed their addresses.
  void StepNameLookup() {
    std::vector<NameLookup::Name> names;
    {
      std::unique_lock<std::mutex> lock(m_nameLookup->lock);
      if (!m_nameLookup->answered.wait_for(lock, std::chrono::milliseconds(kPollStepMs),
                                           [this] { return m_nameLookup->done; }))
        return;
      names = m_nameLookup->names;
    }
    m_nameLookup.reset();
    curl_slist* list = nullptr;
    for (const auto& n : names) {
      if (n.addresses.empty()) {
        curl_slist_free_all(list);
        Fail("could not resolve host: " + n.host);
        return;
      }
      std::string addresses;
      for (size_t i = 0; i < n.addresses.size(); ++i) addresses += (i ? "," : "") + n.addresses[i];
      // Under the name as libcurl looks it up: with its final dot, and (for a libcurl before
      // 7.86, which drops it) without.
      std::vector<std::string> spellings = {n.host};
      if (BareHost(n.host) != n.host) spellings.push_back(BareHost(n.host));
      for (const std::string& name : spellings) {
        const std::string entry = name + ":" + std::to_string(n.port) + ":" + addresses;
        if (curl_slist* more = curl_slist_append(list, entry.c_str())) list = more;
      }
    }
    m_resolveLists.push_back(list);
    curl_easy_setopt(easy_, CURLOPT_RESOLVE, list);
    Add();
  }

  // Hands the hop to libcurl. With no name left to look up, libcurl's connect time-out may be
  // what is left of ours: it divides it among a host's addresses, which so all get their turn
  // before ours ends.
  void Add() {
    long leftMs = 0;
    if (timeouts_.connectMs > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hopStarted_);
      leftMs = std::max<long>(1, timeouts_.connectMs - static_cast<long>(spent.count()));
    }
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, leftMs);
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) Fail("the HTTP library refused the transfer");
    else added_ = true;
  }

  void Fail(const std::string& why) {
    failed_ = true;
    done_ = true;
    error_ = why;
  }

  std::string ConnectTimeoutText() const {
    return "no connection to the server within " + std::to_string(timeouts_.connectMs) + " ms (time-out)";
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
    // Once libcurl has the hop, a libcurl that does not tell of its connection times it alone.
    if (!connected_ && timeouts_.connectMs > 0 && (g_tellsConnected || !added_) &&
        Clock::now() - hopStarted_ > std::chrono::milliseconds(timeouts_.connectMs)) {
      Fail(ConnectTimeoutText());
      return;
    }
    if (m_nameLookup) {
      StepNameLookup();
      *since = Clock::now();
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
      finished_ = true;
      if (code == CURLE_OK && !m_redirectUrl.empty()) {
        ++m_redirects;
        const std::string next = m_redirectUrl;
        BeginHop(next);
        *since = Clock::now();
        return;
      }
      done_ = true;
      if (code != CURLE_OK) {
        failed_ = true;
        if (!m_redirectError.empty()) error_ = m_redirectError;
        else if (code == CURLE_OPERATION_TIMEDOUT && !connected_) error_ = ConnectTimeoutText();
        else error_ = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(code);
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
  bool finished_ = false;                     // libcurl has ended the hop itself
  std::shared_ptr<ProxyLookup> proxyLookup_;  // the desktop's resolver, while it is asked
  std::string error_;
  std::vector<std::string> m_loopbackNames;
  std::map<std::string, std::vector<std::string>> m_hostAddresses;
  UrlParts m_hop;  // the current hop's address
  std::string m_hopUrl;
  std::string m_location;                    // the reply's Location header, as sent
  std::shared_ptr<NameLookup> m_nameLookup;  // the hop's names, while they are looked up
  std::vector<curl_slist*> m_resolveLists;   // each hop's addresses as libcurl was handed them
  std::string m_redirectUrl;                 // the reply is a redirect to this, followed once it ends
  std::string m_redirectError;               // why the reply's redirect is not followed
  int m_redirects = 0;                       // redirects followed so far
};

}  // namespace

Timeouts DefaultTimeouts() {
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  return g_timeouts;
}

std::unique_ptr<Transfer> StartGet(const std::string& url, const Timeouts& timeouts) {
  TestSettings test;
  {
    std::lock_guard<std::mutex> lock(g_timeoutsLock);
    test.capMs = g_timeouts.totalMs;
    test.loopbackNames = g_testLoopbackNames;
    test.hostAddresses = g_testHostAddresses;
    if (g_recording) g_recorded.push_back({url, timeouts});
  }
  return std::make_unique<CurlTransfer>(url, timeouts, std::move(test));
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

namespace {

// The desktop's settings as a test names them: one proxy, given to libcurl as the desktop's
// resolver writes it ("socks://" too), for every host but the ones excepted.
struct FixedProxyAnswer {
  std::string proxy;
  std::vector<std::string> ignoreHosts;
  std::map<std::string, std::string> hostProxies;
};

extern "C" {
struct VgFixedProxyResolver {
  GObject parent;
};
struct VgFixedProxyResolverClass {
  GObjectClass parent;
};
}

// What the stand-in was asked since it was set, in order.
std::vector<std::string> g_testProxyQuestions;  // under g_timeoutsLock

gchar** FixedProxyLookup(GProxyResolver* resolver, const gchar* uri, GCancellable*, GError**) {
  {
    std::lock_guard<std::mutex> lock(g_timeoutsLock);
    g_testProxyQuestions.emplace_back(uri ? uri : "");
  }
  const auto* answer = static_cast<const FixedProxyAnswer*>(g_object_get_data(G_OBJECT(resolver), "answer"));
  std::string proxy = "direct://";
  UrlParts parts;
  if (answer && SplitUrl(uri, &parts)) {
    const std::string host = BareHost(parts.host);
    auto same = [&](const std::string& h) { return strcasecmp(h.c_str(), host.c_str()) == 0; };
    const auto own = std::find_if(answer->hostProxies.begin(), answer->hostProxies.end(),
                                  [&](const auto& hp) { return same(hp.first); });
    if (own != answer->hostProxies.end()) proxy = own->second;
    else if (std::none_of(answer->ignoreHosts.begin(), answer->ignoreHosts.end(), same))
      proxy = answer->proxy;
  }
  gchar** proxies = g_new0(gchar*, 2);
  proxies[0] = g_strdup(proxy.c_str());
  return proxies;
}

void vg_fixed_proxy_resolver_iface_init(GProxyResolverInterface* iface) { iface->lookup = FixedProxyLookup; }

G_DEFINE_TYPE_WITH_CODE(VgFixedProxyResolver, vg_fixed_proxy_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER, vg_fixed_proxy_resolver_iface_init))

void vg_fixed_proxy_resolver_init(VgFixedProxyResolver*) {}
void vg_fixed_proxy_resolver_class_init(VgFixedProxyResolverClass*) {}

}  // namespace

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
bool SetHostAddresses(const std::string& host, const std::vector<std::string>& addresses) {
  std::vector<std::string> written;
  for (const auto& a : addresses) {
    if (!IsLoopbackHost(a) || !IsAddress(a)) return false;
    in6_addr v6{};
    written.push_back(inet_pton(AF_INET6, a.c_str(), &v6) == 1 ? "[" + a + "]" : a);
  }
  const std::string key = HostKey(AsciiHost(host));
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  if (written.empty()) g_testHostAddresses.erase(key);
  else g_testHostAddresses[key] = written;
  return true;
}
void ResetHostAddresses() {
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  g_testHostAddresses.clear();
}
void SetDesktopProxy(const std::string& proxy, const std::vector<std::string>& ignoreHosts,
                     const std::map<std::string, std::string>& hostProxies) {
  GProxyResolver* resolver = nullptr;
  if (!proxy.empty()) {
    resolver = G_PROXY_RESOLVER(g_object_new(vg_fixed_proxy_resolver_get_type(), nullptr));
    auto* answer = new FixedProxyAnswer{proxy, ignoreHosts, hostProxies};
    g_object_set_data_full(G_OBJECT(resolver), "answer", answer,
                           [](gpointer p) { delete static_cast<FixedProxyAnswer*>(p); });
  }
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  if (g_testProxyResolver) g_object_unref(g_testProxyResolver);
  g_testProxyResolver = resolver;
  g_testProxyQuestions.clear();
}
std::vector<std::string> DesktopProxyQuestions() {
  std::lock_guard<std::mutex> lock(g_timeoutsLock);
  return g_testProxyQuestions;
}
}  // namespace test

}  // namespace net
