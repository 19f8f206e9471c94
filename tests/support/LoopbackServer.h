// The tests' in-process loopback HTTP/1.1 server, whose replies a test scripts, including
// faulty ones (a false Content-Length, a delay, a dropped connection, a chunked body), and
// listeners of the loopback network. Only test programs link it (and with it libssl).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/NetTest.h"

namespace net::test {

struct Reply {
  enum class Mode {
    Normal,           // status, headers, Content-Length and the body
    Chunked,          // the body in chunks of chunkSize bytes, Transfer-Encoding: chunked
    FalseLength,      // announces declaredLength bytes, sends the body and closes
    DropBeforeReply,  // reads the request and closes without a byte
    DropMidBody,      // announces the full length, sends half of the body and closes
    Stall,            // reads the request and answers nothing until the server stops
    Trickle,          // announces the full length, then sends chunkSize bytes every intervalMs
    Endless,          // chunked: the body as one chunk every intervalMs until the client goes
  };
  int status = 200;
  std::string body;
  Mode mode = Mode::Normal;
  std::vector<std::string> headers;  // extra lines without CR LF ("Location: /x")
  size_t declaredLength = 0;         // FalseLength
  size_t chunkSize = 7;              // Chunked
  int delayMs = 0;                   // wait before the reply (cut short by Stop and EndDelays)
  int intervalMs = 0;                // Trickle
  // Says "Connection: close"; false: says nothing of it, as a server that keeps its connections
  // open would (this one still closes each after one reply).
  bool close = true;

  Reply& WithStatus(int v) {
    status = v;
    return *this;
  }
  Reply& WithBody(std::string v) {
    body = std::move(v);
    return *this;
  }
  Reply& WithMode(Mode v) {
    mode = v;
    return *this;
  }
  Reply& WithHeader(std::string line) {
    headers.push_back(std::move(line));
    return *this;
  }
  Reply& WithDeclaredLength(size_t v) {
    declaredLength = v;
    return *this;
  }
  Reply& WithChunkSize(size_t v) {
    chunkSize = v;
    return *this;
  }
  Reply& WithDelay(int ms) {
    delayMs = ms;
    return *this;
  }
  Reply& WithInterval(int ms) {
    intervalMs = ms;
    return *this;
  }
  Reply& WithoutClose() {
    close = false;
    return *this;
  }
};

struct Request {
  std::string method, target;  // target as sent: path and query
  std::string headers;         // the header lines as received
};

class LoopbackServer {
 public:
  // Listens on 127.0.0.1 at a port of the system's choice.
  LoopbackServer();
  // The same speaking https with the certificate and key of these PEM files.
  LoopbackServer(const std::string& certFile, const std::string& keyFile);
  // An HTTP proxy instead (for https_proxy, at Url("")): it tunnels each CONNECT to 127.0.0.1
  // at the port asked for, whatever host is named, after its own "200 Connection
  // established"; anything else gets 405. SetReply("CONNECT", reply) answers every CONNECT
  // with that reply instead of a tunnel. Requests() lists what it was asked ("CONNECT",
  // "host:port").
  struct AsProxy {};
  explicit LoopbackServer(AsProxy);
  // A SOCKS proxy instead (versions 4, 4a and 5, no authentication, at Url("") with the
  // scheme replaced by the caller's): it tunnels each request to 127.0.0.1 at the port asked
  // for, whatever address is named. Requests() lists them: method "SOCKS4" or "SOCKS5", the
  // target "host:port" as sent, and in headers the kind of address: "name" (the proxy
  // resolves it), "ipv4" or "ipv6" (the client resolved it).
  struct AsSocks {};
  explicit LoopbackServer(AsSocks);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" (https for a TLS server) followed by path.
  std::string Url(const std::string& path) const;
  // The same with kProxiedHost for the address: reached only through a ConnectProxy.
  std::string ProxiedUrl(const std::string& path) const;
  // The reply for a path (the target without its query); unknown paths get 404.
  void SetReply(const std::string& path, const Reply& reply);
  // Replies for successive requests of a path, the last one for every request after it.
  void SetReplies(const std::string& path, const std::vector<Reply>& replies);
  // A TLS server: waits this long on each new connection before its handshake (cut short by
  // Stop and EndDelays), as a server far away or busy does.
  void SetHandshakeDelay(int ms);
  // Requests received so far, in order.
  std::vector<Request> Requests() const;
  // Closes the listening socket and every connection; ends every delay and stall.
  void Stop();
  // Ends every delay, of replies waiting now and of later ones: they go out at once.
  void EndDelays();

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool WaitOrStopped(int ms);
  bool WaitDelay(int ms);  // true: stopped meanwhile
  void Listen();
  // Relays between a proxy's client and 127.0.0.1 at the target's port; early: bytes the
  // client sent after its request.
  // established: the answer that tells the client the tunnel is open.
  void Tunnel(int clientFd, const std::string& target, const std::string& early,
              const std::string& established);
  // Reads a SOCKS request from the client and tunnels it.
  void ServeSocks(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  bool delaysEnded_ = false;
  int handshakeDelayMs_ = 0;
  std::map<std::string, std::vector<Reply>> replies_;
  std::vector<Request> requests_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
  void* tls_ = nullptr;  // the OpenSSL context of a TLS server
  bool proxy_ = false;
  bool socks_ = false;
};

// A host name that no resolver knows and a proxy LoopbackServer sends to 127.0.0.1: an
// address with it is reached only through the proxy (the loopback addresses never are).
inline constexpr const char* kProxiedHost = "origin.velmor.test";

// Writes a self-signed certificate for 127.0.0.1 and kProxiedHost and its key into folder
// (cert.pem, key.pem) with the openssl program; false when it could not.
bool MakeTestCertificate(const std::string& folder);

// A port on 127.0.0.1 where nothing listens (a connection there is refused).
int UnusedPort();

// A listener at address (of 127.0.0.0/8) and port whose queue of connections is full and never
// taken from: a connection there gets no answer at all, as from a host gone from the network.
class SilentListener {
 public:
  SilentListener(const std::string& address, int port);
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  // The queue is full: a new connection is not answered.
  bool Silent() const { return m_silent; }

 private:
  int m_listenFd = -1;
  std::vector<int> m_fillers;
  bool m_silent = false;
};

}  // namespace net::test
