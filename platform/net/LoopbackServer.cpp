// The tests' HTTP/1.1 server on 127.0.0.1: one thread accepts, one thread serves each
// connection (one request per connection: every reply says "Connection: close").
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/net/NetTest.h"

namespace net::test {
namespace {

// One connection, plain or TLS.
struct Conn {
  int fd;
  // Null means plain TCP; Serve sets it for TLS and frees it. Conn has no destructor, so whoever
  // opened the descriptor closes it.
  SSL* ssl = nullptr;
  // Under TLS an orderly close also comes back as -1, so callers test for n <= 0 and not for 0
  // alone.
  ssize_t Recv(char* p, size_t n) {
    if (!ssl) return ::recv(fd, p, n, 0);
    const int r = SSL_read(ssl, p, static_cast<int>(n));
    return r > 0 ? r : -1;
  }
  ssize_t Send(const char* p, size_t n) {
    if (!ssl) return ::send(fd, p, n, MSG_NOSIGNAL);
    const int r = SSL_write(ssl, p, static_cast<int>(n));
    return r > 0 ? r : -1;
  }
};

// Send may take part of the data, so this loops until all of it is gone. Empty data succeeds
// without a write, which Tunnel relies on when the client sent nothing early.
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
  // sin_port stays 0, which asks the system for a free port; getsockname below reads back the one
  // it chose.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("loopback socket");
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// A status without a case, such as the proxy's 405, goes out as "405 Status".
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

LoopbackServer::LoopbackServer(AsProxy) : proxy_(true) { Listen(); }

// When the certificate or key fails to load, this returns before Listen, so no socket is opened
// and no thread starts.
LoopbackServer::LoopbackServer(const std::string& certFile, const std::string& keyFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    std::fprintf(stderr, "LoopbackServer: the certificate or key cannot be used\n");
    if (ctx) SSL_CTX_free(ctx);
    return;
  }
  // Set before Listen starts the acceptor, because Serve reads tls_ without the lock.
  tls_ = ctx;
  // OpenSSL writes without MSG_NOSIGNAL: a client that hangs up must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  Listen();
}

void LoopbackServer::Listen() {
  listenFd_ = ListenOnLoopback(&port_);
  if (listenFd_ >= 0) acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  // Stop joins the threads first, as Serve still uses the context freed below.
  Stop();
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string LoopbackServer::Url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::string LoopbackServer::ProxiedUrl(const std::string& path) const {
  return std::string(tls_ ? "https://" : "http://") + kProxiedHost + ":" + std::to_string(port_) + path;
}

// The key is the request path without its query; for a proxy it is the method, so "CONNECT". Serve
// copies the reply under the lock, so a change affects later requests and not one already being
// answered.
void LoopbackServer::SetReply(const std::string& path, const Reply& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[path] = reply;
}

// Returns a copy, since workers may append to the list while the caller reads it.
std::vector<Request> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Wakes every blocked thread, then joins the acceptor and after it the workers. A repeated call
// returns at the flag.
void LoopbackServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    // Set under the same lock as the walk over connections_: a socket is either registered already
    // and shut down here, or its thread sees the flag afterwards.
    stopping_ = true;
    // shutdown wakes the threads blocked in accept and recv; each closes its own socket.
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  // Joined before the close, so accept4 can't run on a closed or reused descriptor number, and
  // before the swap, so no worker is added after it.
  if (acceptor_.joinable()) acceptor_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Joined outside the lock: Serve needs mutex_ to finish, so holding it during join would
    // deadlock.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

// Cuts short the current delayMs waits and makes later ones return at once. Stalled replies and
// the gaps between pieces go on as before.
void LoopbackServer::EndDelays() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delaysEnded_ = true;
  }
  stopped_.notify_all();
}

// True means the server is stopping and no reply should be sent; after a timeout or EndDelays it
// is false and the reply goes out.
bool LoopbackServer::WaitDelay(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_ || delaysEnded_; });
  return stopping_;
}

// Paces the pieces of Endless and Trickle replies; true as soon as Stop is called.
bool LoopbackServer::WaitOrStopped(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void LoopbackServer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> lock(mutex_);
    // A connection accepted while Stop runs is closed here, since Stop has already walked
    // connections_ and would not wake its thread.
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

// Reads one request head, records it, picks a reply and sends it in the way its mode asks. Each
// stage that ends the exchange early clears answer, so control still reaches the cleanup at the
// bottom.
void LoopbackServer::Serve(int fd) {
  Conn conn{fd};
  std::string in;
  char chunk[4096];
  size_t end = std::string::npos;
  bool handshake = true;
  if (tls_) {
    conn.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    // A failed handshake skips the read loop and leaves end at npos, so nothing is recorded or
    // answered.
    handshake = conn.ssl && SSL_set_fd(conn.ssl, fd) == 1 && SSL_accept(conn.ssl) == 1;
  }
  // Reads up to the blank line that ends the headers; a request body is not waited for. The search
  // runs before the size check, so a head completed by the last read still counts.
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
    // For "GET /a?b=1 HTTP/1.1" s1 is 3 and s2 is 10, so the target is the 6 characters from index
    // 4, "/a?b=1", and the path is "/a".
    const size_t s1 = line.find(' '), s2 = line.rfind(' ');
    req.method = line.substr(0, s1);
    req.target = s1 == std::string::npos || s2 <= s1 ? "" : line.substr(s1 + 1, s2 - s1 - 1);
    // The length reaches two past end, which keeps the last header's line break; with no headers
    // lineEnd equals end and the result is empty.
    req.headers = in.substr(lineEnd + 2, end - lineEnd);
    const std::string path = req.target.substr(0, req.target.find('?'));
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(req);
    const auto it = replies_.find(proxy_ ? req.method : path);
    // A proxy tunnels CONNECT unless SetReply gave a reply for it, and refuses other methods with
    // 405.
    if (proxy_ && req.method == "CONNECT" && it == replies_.end()) {
      tunnel = req.target;
    } else if (it != replies_.end() && (!proxy_ || req.method == "CONNECT")) {
      reply = it->second;
    } else {
      reply.status = proxy_ ? 405 : 404;
      reply.body = proxy_ ? "" : "not found";
    }
  }
  if (answer && !tunnel.empty()) {
    // Bytes that arrived behind the CONNECT head belong to the tunnelled stream and must be passed
    // on. Tunnel sends its own status line, hence answer = false.
    Tunnel(fd, tunnel, in.substr(end + 4));
    answer = false;
  }
  if (answer && reply.delayMs > 0 && WaitDelay(reply.delayMs)) answer = false;
  // Keeps the connection open and silent until Stop; EndDelays wakes this wait, but its condition
  // stays false.
  if (answer && reply.mode == Reply::Mode::Stall) {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_.wait(lock, [this] { return stopping_; });
    answer = false;
  }
  if (answer && reply.mode != Reply::Mode::DropBeforeReply) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& h : reply.headers) head += h + "\r\n";
    std::string body = reply.body;
    switch (reply.mode) {
      case Reply::Mode::Chunked: {
        head += "Transfer-Encoding: chunked\r\n";
        std::string out;
        // A step of 0 would never advance the loop.
        const size_t step = reply.chunkSize ? reply.chunkSize : 1;
        for (size_t i = 0; i < body.size(); i += step) {
          const std::string part = body.substr(i, step);
          char size[32];
          // Chunk sizes are hexadecimal: 26 bytes are announced as "1a". The body "hello" with
          // chunkSize 2 becomes chunks of 2, 2 and 1 bytes, then the closing 0 chunk.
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
        // The full length is declared before the cut: a 9-byte body announces 9, sends 4 and
        // closes.
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        body.resize(body.size() / 2);
        break;
      case Reply::Mode::Endless: break;  // chunked, below
      // Trickle lands here too: its length is true, and just the sending is slow.
      default: head += "Content-Length: " + std::to_string(body.size()) + "\r\n"; break;
    }
    // An empty body sends nothing at all, because a chunk of size 0 would mean the end of the
    // reply.
    if (reply.mode == Reply::Mode::Endless) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", body.size());
      const std::string chunk = size + body + "\r\n";
      // Until the client goes away or Stop shuts the socket down.
      for (bool ok = !body.empty() && SendAll(conn, head + "Transfer-Encoding: chunked\r\n\r\n"); ok;)
        ok = SendAll(conn, chunk) && !WaitOrStopped(reply.intervalMs);
    } else if (reply.mode == Reply::Mode::Trickle) {
      bool ok = SendAll(conn, head + "\r\n");
      const size_t step = reply.chunkSize ? reply.chunkSize : 1;
      for (size_t i = 0; ok && i < body.size(); i += step) {
        // No wait before the first piece, so the interval falls between pieces.
        if (i > 0 && WaitOrStopped(reply.intervalMs)) break;
        ok = SendAll(conn, body.substr(i, step));
      }
    } else {
      SendAll(conn, head + "\r\n" + body);
    }
  }
  if (conn.ssl) {
    // Must precede the socket's shutdown, as it sends the TLS closing alert. SSL_free leaves the
    // descriptor open, because SSL_set_fd doesn't hand over ownership.
    SSL_shutdown(conn.ssl);
    SSL_free(conn.ssl);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removed before the close; otherwise Stop could shut down an unrelated socket that got the
    // same number.
    std::erase(connections_, fd);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

void LoopbackServer::Tunnel(int clientFd, const std::string& target, const std::string& early) {
  Conn client{clientFd};
  const size_t colon = target.rfind(':');
  int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without a colon, npos + 1 wraps to 0 and this reads from the start; the check below then
  // answers 502.
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
  if (colon == std::string::npos || origin < 0 ||
      ::connect(origin, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (origin >= 0) ::close(origin);
    SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // If Stop has already walked connections_, nothing else would wake the poll below, so the new
    // socket is shut down here.
    if (stopping_) ::shutdown(origin, SHUT_RDWR);
    connections_.push_back(origin);
  }
  Conn server{origin};
  bool ok = SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && SendAll(server, early);
  // Both ways until either side closes (Stop shuts both sockets down).
  pollfd fds[2] = {{clientFd, POLLIN, 0}, {origin, POLLIN, 0}};
  char chunk[4096];
  while (ok && ::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2 && ok; ++i) {
      // Hang-ups and errors also go to recv, which reports them and ends the loop; skipping them
      // would make poll return again at once.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
      Conn to{fds[1 - i].fd};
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

bool MakeTestCertificate(const std::string& folder) {
  const std::string cert = folder + "/cert.pem", key = folder + "/key.pem";
  const std::string names = "subjectAltName=IP:127.0.0.1,DNS:" + std::string(kProxiedHost);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    // Silences the command's output in the child; the parent's streams are untouched.
    if (null >= 0) ::dup2(null, 1), ::dup2(null, 2);
    ::execlp("openssl", "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=127.0.0.1", "-addext", names.c_str(), "-keyout", key.c_str(), "-out", cert.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // False when fork fails, when the command can't be run (exit code 127) or when it reports an
  // error.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns a port the system just had free, or 0 on failure. The port is not reserved once the
// socket is closed.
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

}  // namespace net::test
