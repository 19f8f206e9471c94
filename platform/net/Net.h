// HTTP GET transfers, the one thing the program asks of the network: the update check and
// its download, the information pages and the login. The real backend is libcurl's multi
// interface, so a transfer moves forward only while its reader waits for data; the test
// controls (NetTest.h) shorten the time-outs and name hosts of the loopback network.
//
// Every transfer has two time-outs: one for making the connection (name look-up included, for
// each hop of a redirect, counted from the hop's start once the reply before it has ended) and
// one for a stall (no byte of the reply arriving for that long), so a dead server never hangs a
// caller; a caller may add a deadline for the whole exchange and a flag that cancels it. A
// time-out, a cancel or the quit ends a transfer at once, even in a name look-up that has not
// answered, on any hop. Names are looked up on a thread of their own, and a host's addresses
// share the connect time-out, so every one is tried within it; a host is looked up in whatever
// spelling (an absolute name's final dot, upper case, an international name, which goes to the
// resolver, libcurl and the proxy settings in its ASCII form), and libcurl is handed the
// addresses found, never left to look a name up by itself. Only http and https are spoken;
// redirects are followed (at most 5, http and https only; one that cannot be followed fails the
// transfer as soon as its headers arrive). Each hop takes its own proxy: the environment's
// (https_proxy and the like) for its scheme, for every address but the loopback ones and those
// its no_proxy excludes (names, domains, addresses and blocks of them, IPv6 ones too); when the
// environment names none, the desktop's own proxy settings (GIO's proxy resolver) for that
// hop's address. A SOCKS proxy the desktop names resolves the server's name itself. A proxy's
// answer to a tunnel request is never taken for the server's reply.
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace net {

struct Timeouts {
  int connectMs = 15000;
  int stallMs = 30000;
  // The whole exchange, from the request to the body's last byte; 0: only the two above. A
  // server that trickles a byte now and then never stalls, so each caller bounds its request.
  int totalMs = 0;
  // With totalMs: the deadline grows by 1 ms for every this many body bytes received (0: it
  // stays), for a body whose length is not known when the request is made.
  int bytesPerExtraMs = 0;
  // Set (by another thread) to end the transfer at its next step, as a failure.
  const std::atomic<bool>* cancel = nullptr;
};

// The time-outs every new transfer gets (the test controls may shorten them).
Timeouts DefaultTimeouts();

// One GET. Used by one thread at a time; it may be made and used on any thread.
class Transfer {
 public:
  virtual ~Transfer() = default;
  // Waits until the reply's status line and headers have arrived. false: the transfer failed
  // first (refused, timed out, dropped before a reply); Error() says why.
  virtual bool WaitHeaders() = 0;
  // HTTP status of the final reply (0 before the headers).
  virtual int Status() const = 0;
  // The final reply's header lines, each ending with CR LF, the status line first.
  virtual const std::string& RawHeaders() const = 0;
  // Copies up to size bytes of the body, waiting until size bytes, the end of the body or a
  // failure. Returns the bytes copied; 0 with Failed() false means the body has ended.
  // Bytes that arrived before a failure are handed out first.
  virtual size_t Read(char* buffer, size_t size) = 0;
  // Bytes that Read can hand out without waiting; waits until there is at least one, the
  // body has ended or the transfer failed.
  virtual size_t Available() = 0;
  virtual bool Failed() const = 0;
  // The final reply and every redirect on the way to it came over https, each certificate
  // checked against the system's authorities.
  virtual bool Secure() const = 0;
  // Why the transfer failed ("" while it has not): the library's own words.
  virtual const std::string& Error() const = 0;
};

// Starts a GET of url (http or https). Never null: a URL the library refuses gives a
// transfer that has failed already.
std::unique_ptr<Transfer> StartGet(const std::string& url, const Timeouts& timeouts);

// A flag that ends every transfer of the process at its next step, besides each one's own
// cancel flag: the program is quitting and waits for no server. Null: none.
void SetQuitFlag(const std::atomic<bool>* flag);
// Whether that flag is set: a transfer that failed meanwhile was ended by the quit.
bool Quitting();

}  // namespace net

namespace net {

// The parts of an absolute http(s) URL: scheme, host (an IPv6 address in brackets), port
// (the scheme's default when the URL names none) and path (without query and fragment; "/"
// when empty). false: not a URL the library accepts.
struct UrlParts {
  std::string scheme, host, path;
  int port = 0;
};
bool SplitUrl(const std::string& url, UrlParts* out);

}  // namespace net
