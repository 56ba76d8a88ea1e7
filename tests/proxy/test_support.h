#pragma once

// Loopback helpers for the proxy tests: a blocking client socket, a fake
// gateway that runs a scripted handler per connection (plain or TLS), a
// recorder for the server's callbacks, and bounded waiting.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "proxy/server.h"

namespace tarnwick::proxy::testsupport {

using namespace std::chrono_literals;

/// Polls `done` until it holds or `limit` passes; a guard against hangs, not a timing check.
template <class Pred>
bool waitFor(Pred done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

/// The open descriptors of this process (portable: probes each number).
inline std::vector<int> openDescriptorList() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const int highest = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536 ? 65536 : int(limit.rlim_cur);
  std::vector<int> open;
  for (int fd = 0; fd < highest; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) open.push_back(fd);
  }
  return open;
}

inline int openDescriptors() {
  return static_cast<int>(openDescriptorList().size());
}

inline sockaddr_in loopbackAddress(const std::string& host, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  return sa;
}

inline int portOf(const std::string& hostPort) {
  return std::stoi(hostPort.substr(hostPort.rfind(':') + 1));
}

/// A blocking client connection. Reads give up after 10 s so a broken
/// test fails instead of hanging.
class TestSocket {
 public:
  explicit TestSocket(int fd) : fd_(fd) {
    fcntl(fd_, F_SETFD, FD_CLOEXEC);
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  TestSocket(TestSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TestSocket& operator=(TestSocket&&) = delete;
  ~TestSocket() { close(); }

  /// Connects to "127.0.0.1:<port>".
  static TestSocket connectTo(const std::string& hostPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const auto sa = loopbackAddress(hostPort.substr(0, hostPort.rfind(':')), portOf(hostPort));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      throw std::runtime_error("cannot connect to " + hostPort);
    }
    return TestSocket(fd);
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  /// Whatever one read gives; empty at the end of the stream or on error.
  std::string readSome() {
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  /// Up to `count` bytes; fewer when the stream ends first.
  std::string readExactly(std::size_t count) {
    std::string out(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = ::recv(fd_, out.data() + got, count - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }

  /// Everything until the peer ends the stream (or the read limit passes).
  std::string readAll() {
    std::string out;
    for (std::string more = readSome(); !more.empty(); more = readSome()) out += more;
    return out;
  }

  /// True when the peer ended or reset the stream (rather than the read timing out).
  bool closedByPeer() {
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  /// Closes with a reset, as a client that vanishes does.
  void reset() {
    linger lg{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close();
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

/// A connection the fake gateway accepted, plain or under TLS.
class GatewayPeer {
 public:
  GatewayPeer(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  /// Reads until the blank line that ends a request head (or the stream
  /// ends); bytes after it stay available to `readSome`.
  std::string readHead() {
    while (buffered_.find("\r\n\r\n") == std::string::npos) {
      std::string more = readRaw();
      if (more.empty()) return std::exchange(buffered_, std::string());
      buffered_ += more;
    }
    const auto end = buffered_.find("\r\n\r\n") + 4;
    std::string head = buffered_.substr(0, end);
    buffered_.erase(0, end);
    return head;
  }

  std::string readSome() {
    if (!buffered_.empty()) return std::exchange(buffered_, std::string());
    return readRaw();
  }

  std::string readAll() {
    std::string out;
    for (std::string more = readSome(); !more.empty(); more = readSome()) out += more;
    return out;
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const int n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                    : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  /// Sends back everything it reads until the stream ends.
  void echoUntilEnd() {
    for (std::string more = readSome(); !more.empty(); more = readSome()) send(more);
  }

  void shutdownWrite() {
    if (ssl_ != nullptr) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
  }

  [[nodiscard]] int fd() const { return fd_; }

 private:
  std::string readRaw() {
    char buf[65536];
    const int n =
        ssl_ != nullptr ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  int fd_;
  SSL* ssl_;
  std::string buffered_;
};

/// A gateway inside the test: listens on a loopback address and runs
/// `handler` for each connection on a thread of its own, under TLS when
/// given a server context. Records the heads its handlers read through
/// `recordHead`. The destructor cuts every connection and joins.
class FakeGateway {
 public:
  using Handler = std::function<void(FakeGateway&, GatewayPeer&)>;

  explicit FakeGateway(Handler handler, std::string host = "127.0.0.1", SSL_CTX* tls = nullptr)
      : handler_(std::move(handler)), host_(std::move(host)), tls_(tls) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    fcntl(listenFd_, F_SETFD, FD_CLOEXEC);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto sa = loopbackAddress(host_, 0);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listenFd_, 512) != 0) {
      throw std::runtime_error("fake gateway cannot listen on " + host_);
    }
    socklen_t len = sizeof sa;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~FakeGateway() {
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listenFd_);
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (int fd : liveFds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : handlers_) t.join();
  }

  [[nodiscard]] std::string addr() const { return host_ + ":" + std::to_string(port_); }
  [[nodiscard]] int accepted() const { return accepted_.load(); }

  void recordHead(const std::string& head) {
    std::lock_guard lock(mu_);
    heads_.push_back(head);
  }
  [[nodiscard]] std::vector<std::string> heads() const {
    std::lock_guard lock(mu_);
    return heads_;
  }
  /// Handlers that ended (their connection closed).
  [[nodiscard]] int finished() const { return finished_.load(); }
  /// TLS handshakes that resumed an earlier session.
  [[nodiscard]] int resumed() const { return resumed_.load(); }

 private:
  void acceptLoop() {
    for (;;) {
      const int fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      ++accepted_;
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        continue;
      }
      liveFds_.push_back(fd);
      handlers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    // The proxy may close a connection while this side still writes (a warm
    // spare dropped during its TLS handshake): the write fails instead of
    // killing the test with SIGPIPE (SSL_write cannot pass MSG_NOSIGNAL).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = nullptr;
    bool ready = true;
    if (tls_ != nullptr) {
      ssl = SSL_new(tls_);
      SSL_set_fd(ssl, fd);
      ready = SSL_accept(ssl) == 1;
      if (ready) {
        if (SSL_session_reused(ssl) == 1) ++resumed_;
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        std::lock_guard lock(mu_);
        serverNames_.emplace_back(name != nullptr ? name : "");
      }
    }
    if (ready) {
      GatewayPeer peer(fd, ssl);
      handler_(*this, peer);
    }
    if (ssl != nullptr) SSL_free(ssl);
    {
      std::lock_guard lock(mu_);
      std::erase(liveFds_, fd);
      ::close(fd);
    }
    ++finished_;
  }

 public:
  /// Server names the TLS clients sent ("" for none).
  [[nodiscard]] std::vector<std::string> serverNames() const {
    std::lock_guard lock(mu_);
    return serverNames_;
  }

 private:
  Handler handler_;
  std::string host_;
  SSL_CTX* tls_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::atomic<int> accepted_{0};
  std::atomic<int> finished_{0};
  std::atomic<int> resumed_{0};
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::vector<int> liveFds_;
  std::vector<std::thread> handlers_;
  std::vector<std::string> heads_;
  std::vector<std::string> serverNames_;
};

/// A handler that reads the CONNECT head, answers with `answer` and, when
/// that was a 200, echoes the tunnel until the client ends it.
inline FakeGateway::Handler answerThenEcho(std::string answer) {
  return [answer](FakeGateway& gw, GatewayPeer& peer) {
    gw.recordHead(peer.readHead());
    peer.send(answer);
    if (answer.starts_with("HTTP/1.1 200")) peer.echoUntilEnd();
  };
}

/// What the server reported through its callbacks.
class Events {
 public:
  void attach(Server& server) {
    server.OnUpstreamDead = [this](const std::string& reason) { add(deadReasons_, reason); };
    server.OnExitIPChanged = [this](const std::string& ip) { add(exitIPs_, ip); };
    server.OnRelayDone = [this] { add(relaysDone_, "done"); };
  }
  std::vector<std::string> deadReasons() const { return get(deadReasons_); }
  std::vector<std::string> exitIPs() const { return get(exitIPs_); }
  int relaysDone() const { return static_cast<int>(get(relaysDone_).size()); }

 private:
  void add(std::vector<std::string>& list, const std::string& value) {
    std::lock_guard lock(mu_);
    list.push_back(value);
  }
  std::vector<std::string> get(const std::vector<std::string>& list) const {
    std::lock_guard lock(mu_);
    return list;
  }

  mutable std::mutex mu_;
  std::vector<std::string> deadReasons_;
  std::vector<std::string> exitIPs_;
  std::vector<std::string> relaysDone_;
};

/// A started server on a free port with short periods, for one test.
inline std::unique_ptr<Server> startServer(ServerConfig cfg, Events* events = nullptr) {
  cfg.Port = 0;
  auto server = NewServer(std::move(cfg));
  if (events != nullptr) events->attach(*server);
  if (auto st = server->Start(); !st) throw std::runtime_error(st.error().text());
  return server;
}

/// The CONNECT request line and head a client sends for `target`.
inline std::string connectHead(const std::string& target) {
  return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
}

}  // namespace tarnwick::proxy::testsupport
