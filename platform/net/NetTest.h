// Test controls of the network layer: shorter time-outs, host names and addresses of the
// loopback network, the desktop's proxy settings. The loopback server the tests talk to is in
// the tests' support (tests/support/LoopbackServer.h). Nothing here touches a real network.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/net/Net.h"

namespace net::test {

// The time-outs of new transfers until ResetTimeouts. A totalMs given here also caps the
// deadline every transfer asks for, so a test need not wait out the program's own.
void SetTimeouts(const Timeouts& timeouts);
void ResetTimeouts();

// Every transfer started while recording is on, with the time-outs its caller asked for
// (before the cap above).
struct StartedTransfer {
  std::string url;
  Timeouts timeouts;
};
void RecordTransfers(bool on);
std::vector<StartedTransfer> RecordedTransfers();
// A PEM file of authorities that https transfers trust instead of the system's ("": the
// system's again), so a test's own certificate passes the check.
void SetTrustedCaFile(const std::string& path);
// Host names (or IPv6 addresses in brackets) that new transfers going direct reach at
// 127.0.0.1 (at the port of their address) without asking a resolver, as a name of the local
// network would be; through a proxy, the proxy is handed the name. {}: none.
void SetLoopbackNames(const std::vector<std::string>& hosts);
// Addresses new transfers reach host at without asking a resolver, as though the name server
// answered them in this order; only loopback addresses ("127.0.0.2", "::1"), else nothing
// changes and the answer is false. {}: the host is looked up again. While any host is named
// here or above, no transfer opens a connection to an address outside the loopback ones.
bool SetHostAddresses(const std::string& host, const std::vector<std::string>& addresses);
void ResetHostAddresses();
// Stands in for the desktop's proxy settings (GIO's proxy resolver), which are asked at each hop
// for every address but the loopback ones when the environment names no proxy: proxy
// ("http://host:port", "socks://host:port", as the desktop writes it) for every host but
// ignoreHosts, which go direct, and those of hostProxies, which take the proxy named there.
// "": the desktop's own settings again.
void SetDesktopProxy(const std::string& proxy, const std::vector<std::string>& ignoreHosts = {},
                     const std::map<std::string, std::string>& hostProxies = {});
// The addresses that stand-in was asked about since SetDesktopProxy, in order.
std::vector<std::string> DesktopProxyQuestions();

}  // namespace net::test
