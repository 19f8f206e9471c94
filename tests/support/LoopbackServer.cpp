// The tests' HTTP/1.1 server on 127.0.0.1: one thread accepts, one thread serves each
// connection (one request per connection: every reply says "Connection: close").
#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace net::test {
namespace {

// One connection, plain or TLS.
struct Conn {
  int fd;
  SSL* ssl = nullptr;
  // Both paths report failure or end of stream as a value of 0 or less, so callers test n <= 0
  // without knowing whether TLS is in use.
  ssize_t Recv(char* p, size_t n) {
    if (!ssl) return ::recv(fd, p, n, 0);
    const int r = SSL_read(ssl, p, static_cast<int>(n));
    return r > 0 ? r : -1;
  }
  ssize_t Send(const char* p, size_t n) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test program.
    if (!ssl) return ::send(fd, p, n, MSG_NOSIGNAL);
    const int r = SSL_write(ssl, p, static_cast<int>(n));
    return r > 0 ? r : -1;
  }
};

// A send may take just part of the data, so the rest is offered again until it is gone. Empty data
// succeeds without a call.
bool SendAll(Conn& c, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = c.Send(data.data() + sent, data.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// A socket listening on 127.0.0.1 at a port of the system's choice; -1 when there is none.
int ListenOnLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zero port in addr lets the system choose one, and getsockname reads back which. The checks
  // run in order, so nothing is called on a failed socket, and *port stays untouched on failure.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("loopback socket");
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

LoopbackServer::LoopbackServer() { Listen(); }

// The mode flags are set in the initializer, before Listen starts the thread that reads them
// without the lock.
LoopbackServer::LoopbackServer(AsProxy) : proxy_(true) { Listen(); }

LoopbackServer::LoopbackServer(AsSocks) : socks_(true) { Listen(); }

// When the certificate or key is refused, Listen is not called: no socket is opened and no thread
// runs.
LoopbackServer::LoopbackServer(const std::string& certFile, const std::string& keyFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    std::fprintf(stderr, "LoopbackServer: the certificate or key cannot be used\n");
    if (ctx) SSL_CTX_free(ctx);
    return;
  }
  // Must be set before Listen, because Serve reads tls_ without the lock to decide whether to
  // shake hands.
  tls_ = ctx;
  // OpenSSL writes without MSG_NOSIGNAL: a client that hangs up must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  Listen();
}

void LoopbackServer::Listen() {
  listenFd_ = ListenOnLoopback(&port_);
  if (listenFd_ < 0) return;
  try {
    acceptor_ = std::thread([this] { AcceptLoop(); });
  } catch (const std::exception&) {
    // Nothing will answer: every connection is refused, as by a server that is down.
    std::fprintf(stderr, "LoopbackServer: no thread to accept on\n");
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

// Stop joins the connection threads first, since they create their SSL objects from the context
// freed here.
LoopbackServer::~LoopbackServer() {
  Stop();
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string LoopbackServer::Url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

// Names a host instead of the address, so a client needs the proxy to get there. Tunnel uses just
// the port, and MakeTestCertificate lists the same name in the certificate.
std::string LoopbackServer::ProxiedUrl(const std::string& path) const {
  return std::string(tls_ ? "https://" : "http://") + kProxiedHost + ":" + std::to_string(port_) + path;
}

void LoopbackServer::SetReply(const std::string& path, const Reply& reply) { SetReplies(path, {reply}); }

void LoopbackServer::SetHandshakeDelay(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  handshakeDelayMs_ = ms;
}

// Replaces the whole list for a path; an empty one removes it, after which the path answers 404. A
// proxy looks replies up by method, so there the key is "CONNECT".
void LoopbackServer::SetReplies(const std::string& path, const std::vector<Reply>& replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (replies.empty()) replies_.erase(path);
  else replies_[path] = replies;
}

std::vector<Request> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// The order matters: set the flag and shut the sockets down, join the acceptor, then join the
// workers. A second call returns at once, without waiting for a first that is still running in
// another thread.
void LoopbackServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // shutdown wakes the threads blocked in accept and recv; each closes its own socket.
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  // Closed after the join, so that the descriptor number cannot be reused while the acceptor may
  // still pass it to accept4.
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  std::vector<std::thread> workers;
  {
    // With the acceptor gone no worker can be added. The list is moved out so that the joins
    // happen without the mutex, which each worker needs to take its socket off connections_ before
    // it ends.
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

// Cuts short current and later waits in WaitDelay, so delayed replies go out at once. Stalled
// replies and the pauses in WaitOrStopped go on, as they watch stopping_ alone.
void LoopbackServer::EndDelays() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delaysEnded_ = true;
  }
  stopped_.notify_all();
}

// Returns true when the server is stopping and the reply should be dropped; false when the time
// ran out or EndDelays was called.
bool LoopbackServer::WaitDelay(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_ || delaysEnded_; });
  return stopping_;
}

// The pause between pieces of a body: true when Stop ended it, false after the full time.
bool LoopbackServer::WaitOrStopped(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void LoopbackServer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Taken after accept4 returns, so waiting for a client does not hold the mutex. A client
    // accepted while Stop is under way is closed here, because Stop has already gone through
    // connections_.
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    try {
      // The lock is held until the descriptor is in connections_, so a worker that finishes
      // quickly cannot try to erase it before it is there. Finished threads stay in workers_ until
      // Stop joins them.
      workers_.emplace_back([this, fd] {
        if (socks_) ServeSocks(fd);
        else Serve(fd);
      });
      connections_.push_back(fd);
    } catch (const std::exception&) {
      ::close(fd);  // dropped, as by a server out of room
    }
  }
}

// Handles one request from start to end: optional handshake, head, choice of reply under the lock,
// then sending without it. Clearing answer skips the remaining steps but still reaches the
// clean-up at the end.
void LoopbackServer::Serve(int fd) {
  Conn conn{fd};
  std::string in;
  char chunk[4096];
  size_t end = std::string::npos;
  bool handshake = true;
  if (tls_) {
    int delayMs = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      delayMs = handshakeDelayMs_;
    }
    conn.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    // The delay comes before SSL_accept, so the client is connected but gets no answer to its
    // handshake. If the server stops during the delay, the handshake is skipped.
    handshake = conn.ssl && !(delayMs > 0 && WaitDelay(delayMs)) && SSL_set_fd(conn.ssl, fd) == 1 &&
                SSL_accept(conn.ssl) == 1;
  }
  // Reads until the blank line that ends the head, giving up at 64 KiB. Bytes behind it may
  // already be in the buffer; end marks where they begin.
  while (handshake && (end = in.find("\r\n\r\n")) == std::string::npos && in.size() < 65536) {
    const ssize_t n = conn.Recv(chunk, sizeof chunk);
    if (n <= 0) break;
    in.append(chunk, static_cast<size_t>(n));
  }
  Reply reply;
  std::string tunnel;  // a proxy's CONNECT target
  bool answer = end != std::string::npos;
  if (answer) {
    Request req;
    const size_t lineEnd = in.find("\r\n");
    const std::string line = in.substr(0, lineEnd);
    // The target lies between the first and last space of the request line. With fewer than two
    // spaces it is empty.
    const size_t s1 = line.find(' '), s2 = line.rfind(' ');
    req.method = line.substr(0, s1);
    req.target = s1 == std::string::npos || s2 <= s1 ? "" : line.substr(s1 + 1, s2 - s1 - 1);
    // Keeps the line break of the last header. For "GET /a HTTP/1.1", "Host: x" and a blank line,
    // lineEnd is 15 and end is 24, so 9 characters from 17 are taken: "Host: x" and its break.
    req.headers = in.substr(lineEnd + 2, end - lineEnd);
    const std::string path = req.target.substr(0, req.target.find('?'));
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(req);
    // The query is not part of the key: "/a?x=1" finds the replies for "/a". A proxy tunnels a
    // CONNECT unless a reply was set for it, and answers other methods with 405.
    const auto it = replies_.find(proxy_ ? req.method : path);
    if (proxy_ && req.method == "CONNECT" && it == replies_.end()) {
      tunnel = req.target;
    } else if (it != replies_.end() && (!proxy_ || req.method == "CONNECT")) {
      reply = it->second.front();
      // Replies are used up in order, but the last one stays: 500 then 200 gives one 500 and 200
      // from then on.
      if (it->second.size() > 1) it->second.erase(it->second.begin());
    } else {
      reply.status = proxy_ ? 405 : 404;
      reply.body = proxy_ ? "" : "not found";
    }
  }
  if (answer && !tunnel.empty()) {
    // Bytes the client sent right after its CONNECT head are handed on, or the tunnelled
    // connection would lose its beginning. The mutex has been released by now; Tunnel locks it
    // itself.
    Tunnel(fd, tunnel, in.substr(end + 4), "HTTP/1.1 200 Connection established\r\n\r\n");
    answer = false;
  }
  if (answer && reply.delayMs > 0 && WaitDelay(reply.delayMs)) answer = false;
  if (answer && reply.mode == Reply::Mode::Stall) {
    // The request is read and recorded, then the client waits until Stop.
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_.wait(lock, [this] { return stopping_; });
    answer = false;
  }
  if (answer && reply.mode != Reply::Mode::DropBeforeReply) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    if (reply.close) head += "Connection: close\r\n";
    for (const auto& h : reply.headers) head += h + "\r\n";
    std::string body = reply.body;
    switch (reply.mode) {
      case Reply::Mode::Chunked: {
        head += "Transfer-Encoding: chunked\r\n";
        std::string out;
        // A step of 0 would keep the loop at the same position for ever, so it counts as 1. Sizes
        // are written in hex: "hello" in steps of 2 becomes chunks of 2, 2 and 1, followed by the
        // closing zero chunk.
        const size_t step = reply.chunkSize ? reply.chunkSize : 1;
        for (size_t i = 0; i < body.size(); i += step) {
          const std::string part = body.substr(i, step);
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", part.size());
          out += size + part + "\r\n";
        }
        body = out + "0\r\n\r\n";
        break;
      }
      case Reply::Mode::FalseLength:
        head += "Content-Length: " + std::to_string(reply.declaredLength) + "\r\n";
        break;
      case Reply::Mode::DropMidBody:
        // Announces the full length but sends half: 10 bytes declared, 5 sent, then the connection
        // closes.
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        body.resize(body.size() / 2);
        break;
      case Reply::Mode::Endless: break;  // chunked, below
      default: head += "Content-Length: " + std::to_string(body.size()) + "\r\n"; break;
    }
    if (reply.mode == Reply::Mode::Endless) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", body.size());
      // An empty body would make a chunk of size 0, which ends a chunked message, so in that case
      // nothing is sent at all, not even the head.
      const std::string chunk = size + body + "\r\n";
      // Until the client goes away or Stop shuts the socket down.
      for (bool ok = !body.empty() && SendAll(conn, head + "Transfer-Encoding: chunked\r\n\r\n"); ok;)
        ok = SendAll(conn, chunk) && !WaitOrStopped(reply.intervalMs);
    } else if (reply.mode == Reply::Mode::Trickle) {
      // The head, with the full Content-Length, goes out at once and the body follows in pieces.
      // Five bytes in steps of 2 make three pieces with two pauses between them.
      bool ok = SendAll(conn, head + "\r\n");
      const size_t step = reply.chunkSize ? reply.chunkSize : 1;
      for (size_t i = 0; ok && i < body.size(); i += step) {
        if (i > 0 && WaitOrStopped(reply.intervalMs)) break;
        ok = SendAll(conn, body.substr(i, step));
      }
    } else {
      SendAll(conn, head + "\r\n" + body);
    }
  }
  if (conn.ssl) {
    SSL_shutdown(conn.ssl);
    SSL_free(conn.ssl);
  }
  {
    // The descriptor leaves the list before it is closed. Once closed, its number can be given to
    // a new connection, which Stop would then shut down by mistake.
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(connections_, fd);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Speaks the server side of SOCKS 4 and 5, told apart by the first byte, records the request and
// then tunnels. The headers field is used to note how the client named the target: ipv4, ipv6 or
// name.
void LoopbackServer::ServeSocks(int fd) {
  Conn conn{fd};
  // Exactly n bytes, or false when the client went away first.
  auto take = [&](size_t n, std::string* out) {
    // The count is passed by value, so a caller may read it from the same string that is cleared
    // here, as the length-prefixed reads below do.
    out->clear();
    char chunk[512];
    while (out->size() < n) {
      const ssize_t got = conn.Recv(chunk, std::min(sizeof chunk, n - out->size()));
      if (got <= 0) return false;
      out->append(chunk, static_cast<size_t>(got));
    }
    return true;
  };
  // Up to a zero byte, which is dropped.
  auto takeText = [&](std::string* out) {
    // Text of 256 bytes without a terminator is refused, which bounds what a client can make this
    // collect.
    out->clear();
    std::string c;
    while (out->size() < 256 && take(1, &c)) {
      if (c[0] == '\0') return true;
      *out += c;
    }
    return false;
  };
  auto port = [](const std::string& two) {
    // The port arrives high byte first: 0x1F 0x90 is 31 * 256 + 144 = 8080. The casts keep bytes
    // above 127 from turning negative where char is signed.
    return std::to_string((static_cast<unsigned char>(two[0]) << 8) | static_cast<unsigned char>(two[1]));
  };
  Request req;
  std::string b, head;
  bool ok = take(1, &b);
  if (ok && b[0] == 5) {
    // Greeting: the methods offered; "no authentication" is chosen.
    ok = take(1, &b) && take(static_cast<unsigned char>(b[0]), &b) &&
         SendAll(conn, std::string("\x05\x00", 2)) && take(4, &head) && head[0] == 5 && head[1] == 1;
    // head[3] is the address type: 1 for four bytes, 4 for sixteen, 3 for a name with its length
    // in front. The port follows in each case.
    std::string host;
    if (ok && head[3] == 1 && take(4, &b)) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, b.data(), text, sizeof text);
      host = text, req.headers = "ipv4";
    } else if (ok && head[3] == 4 && take(16, &b)) {
      char text[INET6_ADDRSTRLEN] = {};
      inet_ntop(AF_INET6, b.data(), text, sizeof text);
      host = text, req.headers = "ipv6";
    } else if (ok && head[3] == 3 && take(1, &b) && take(static_cast<unsigned char>(b[0]), &host)) {
      req.headers = "name";
    } else {
      ok = false;
    }
    ok = ok && take(2, &b);
    req.method = "SOCKS5";
    req.target = host + ":" + (ok ? port(b) : "");
  } else if (ok && b[0] == 4) {
    // Command, port, address, user; an address of 0.0.0.x (x not 0) is followed by the name.
    std::string user;
    ok = take(7, &head) && head[0] == 1 && takeText(&user);
    std::string host;
    if (ok && head[3] == 0 && head[4] == 0 && head[5] == 0 && head[6] != 0) {
      ok = takeText(&host);
      req.headers = "name";
    } else if (ok) {
      // In head the command is byte 0, the port bytes 1 and 2, and the address bytes 3 to 6.
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, head.data() + 3, text, sizeof text);
      host = text, req.headers = "ipv4";
    }
    req.method = "SOCKS4";
    req.target = host + ":" + (ok ? port(head.substr(1, 2)) : "");
  } else {
    ok = false;
  }
  if (ok) {
    {
      // Recorded before the tunnel is tried, so a test sees the request even if the connection
      // onward fails. The block ends the lock before Tunnel takes it.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(req);
    }
    // The lengths are given because the replies contain zero bytes, at which a plain C string
    // would end.
    const std::string granted = req.method == "SOCKS5" ? std::string("\x05\x00\x00\x01\0\0\0\0\0\0", 10)
                                                       : std::string("\x00\x5A\0\0\0\0\0\0", 8);
    Tunnel(fd, req.target, "", granted);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(connections_, fd);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

void LoopbackServer::Tunnel(int clientFd, const std::string& target, const std::string& early,
                            const std::string& established) {
  Conn client{clientFd};
  // The last colon is used, since an IPv6 host has colons of its own: "::1:80" gives port 80. With
  // no colon, npos + 1 wraps to 0, so the atoi below stays inside the string and the check after
  // it rejects the target.
  const size_t colon = target.rfind(':');
  int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
  if (colon == std::string::npos || origin < 0 ||
      ::connect(origin, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (origin >= 0) ::close(origin);
    SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  {
    // If Stop has already gone through connections_, it will not see this socket, so it is shut
    // down here; the loop below then ends by itself.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) ::shutdown(origin, SHUT_RDWR);
    connections_.push_back(origin);
  }
  Conn server{origin};
  bool ok = SendAll(client, established) && (early.empty() || SendAll(server, early));
  // Both ways until either side closes (Stop shuts both sockets down).
  pollfd fds[2] = {{clientFd, POLLIN, 0}, {origin, POLLIN, 0}};
  char chunk[4096];
  while (ok && ::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2 && ok; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
      Conn to{fds[1 - i].fd};
      // The end of either direction, or a failed send, ends the whole tunnel; half-closed
      // connections are not kept open.
      ok = n > 0 && SendAll(to, std::string(chunk, static_cast<size_t>(n)));
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(connections_, origin);
  }
  ::shutdown(origin, SHUT_RDWR);
  ::close(origin);
}

// Writes cert.pem and key.pem into the folder by running the openssl program, and returns true
// when that exits with 0. The names cover both Url and ProxiedUrl.
bool MakeTestCertificate(const std::string& folder) {
  const std::string cert = folder + "/cert.pem", key = folder + "/key.pem";
  const std::string names = "subjectAltName=IP:127.0.0.1,DNS:" + std::string(kProxiedHost);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1), ::dup2(null, 2);
    ::execlp("openssl", "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=127.0.0.1", "-addext", names.c_str(), "-keyout", key.c_str(), "-out", cert.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns 0 when no port could be had. The port is free again on return, so another program could
// take it later.
int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) ::close(fd);  // bound but never listening: nothing answers there now
  return port;
}

SilentListener::SilentListener(const std::string& address, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
    return;
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (m_listenFd < 0 || ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_listenFd, 0) != 0) {
    std::perror("silent listener");
    return;
  }
  // A backlog of 0 queues one connection: the first fills it, and the kernel drops every later
  // one's SYN, so a connection stays unanswered until its own time-out.
  const int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (first < 0) return;
  m_fillers.push_back(first);
  if (::connect(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  // Up to three more connections are tried, until one is seen to hang. Each stays open in
  // m_fillers, so any that the queue did take keeps its place.
  for (int i = 0; i < 3 && !m_silent; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    m_fillers.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno != EINPROGRESS) continue;
    pollfd p{fd, POLLOUT, 0};
    // No event within 200 ms suggests the SYN went unanswered, and the kernel's own state confirms
    // it: the socket must still be in SYN_SENT.
    if (::poll(&p, 1, 200) == 0) {
      tcp_info info{};
      socklen_t len = sizeof info;
      m_silent = ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_SYN_SENT;
    }
  }
}

SilentListener::~SilentListener() {
  for (int fd : m_fillers) ::close(fd);
  if (m_listenFd >= 0) ::close(m_listenFd);
}

}  // namespace net::test
