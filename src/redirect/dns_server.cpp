/*
 * Serves DNS on UDP and TCP descriptors made inside a namespace, answering each message through
 * answerDnsMessage. Every socket is adopted, served and closed on the io_context's thread:
 * serveUdp and serveTcp post the adoption, and stop posts closeAll. The coroutines hold State
 * through a shared_ptr, so it outlives the DnsServer, and each one ends once it sees the stopped
 * flag or its socket closed.
 */
#include "redirect/dns_server.h"

#include <sys/socket.h>

#include <array>
#include <list>
#include <mutex>
#include <vector>

#include "proxy/asio_compat.h"
#include "redirect/dns_answerer.h"

namespace tarnwick::redirect {

using proxy::Executor;
using proxy::Task;
using proxy::TcpAcceptor;
using proxy::TcpSocket;
using proxy::use_nothrow;
using UdpSocket = asio::basic_datagram_socket<asio::ip::udp, Executor>;

// The sockets live on the loop's thread; `stop` hands their closing to it.
struct DnsServer::State {
  State(asio::io_context& context, std::shared_ptr<NameMap> map) : io(context), names(std::move(map)) {}

  // Runs only on the loop's thread. Setting stopped first makes the coroutines woken by the
  // aborted operations return rather than loop, and makes later adoption posts add nothing.
  void closeAll() {
    stopped = true;
    asio::error_code ignored;
    for (auto& socket : udp) socket.close(ignored);
    for (auto& acceptor : acceptors) acceptor.close(ignored);
    for (auto* socket : streams) socket->close(ignored);
  }

  asio::io_context& io;
  std::shared_ptr<NameMap> names;
  // std::list keeps each socket's address fixed as more are added, since the coroutines hold
  // references to them.
  std::list<UdpSocket> udp;
  std::list<TcpAcceptor> acceptors;
  // Pointers into serveStream frames; each frame removes its own before it ends.
  std::vector<TcpSocket*> streams;  // open TCP clients, closed on stop
  bool stopped = false;
  // Guards only stopPosted, as stop may run on any thread.
  std::mutex stopMu;
  bool stopPosted = false;
};

namespace {

using StatePtr = std::shared_ptr<DnsServer::State>;

// Any address family: the socket was made inside the namespace, as IPv4 or IPv6.
asio::ip::udp udpProtocolOf(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return local.ss_family == AF_INET6 ? asio::ip::udp::v6() : asio::ip::udp::v4();
}

asio::ip::tcp tcpProtocolOf(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return local.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
}

Task<> serveDatagrams(StatePtr state, UdpSocket& socket) {
  // Holds the largest UDP payload; it lives in the coroutine frame.
  std::array<std::uint8_t, 65535> buffer{};
  asio::ip::udp::endpoint from;
  for (;;) {
    auto [ec, got] = co_await socket.async_receive_from(asio::buffer(buffer), from, use_nothrow);
    // After stop the closed socket fails the receive, and this check ends the loop instead of
    // retrying.
    if (state->stopped || ec == asio::error::operation_aborted || !socket.is_open()) co_return;
    if (ec) continue;  // an ICMP error for an earlier answer: the next query may be fine
    auto answer = answerDnsMessage({buffer.data(), got}, *state->names);
    // No answer means the message is dropped: a response, or shorter than a header.
    if (!answer) continue;
    // Send failures are ignored; the next query is served anyway.
    auto [sendEc, sent] = co_await socket.async_send_to(asio::buffer(*answer), from, use_nothrow);
    (void)sendEc;
    (void)sent;
  }
}

Task<> serveStream(StatePtr state, TcpSocket socket) {
  // Registered so that closeAll can close this socket, which lives in the coroutine frame.
  state->streams.push_back(&socket);
  std::vector<std::uint8_t> message;
  for (;;) {
    std::array<std::uint8_t, 2> length{};
    auto [ec, got] = co_await asio::async_read(socket, asio::buffer(length), use_nothrow);
    if (ec) break;
    // Big-endian length, e.g. bytes 0x01 0x2c give 300; a zero length reads nothing and gets no
    // answer.
    message.resize(static_cast<std::size_t>(length[0] << 8 | length[1]));
    auto [bodyEc, bodyGot] = co_await asio::async_read(socket, asio::buffer(message), use_nothrow);
    if (bodyEc) break;
    auto answer = answerDnsMessage(message, *state->names);
    if (!answer) continue;
    const std::array<std::uint8_t, 2> prefix = {static_cast<std::uint8_t>(answer->size() >> 8),
                                                static_cast<std::uint8_t>(answer->size())};
    // The prefix and the answer go out in one gathered write.
    const std::array<asio::const_buffer, 2> parts = {asio::buffer(prefix), asio::buffer(*answer)};
    auto [writeEc, written] = co_await asio::async_write(socket, parts, use_nothrow);
    if (writeEc) break;
  }
  // Unregistered before the frame and its socket are destroyed, so closeAll never touches a dead
  // socket.
  std::erase(state->streams, &socket);
}

Task<> acceptStreams(StatePtr state, TcpAcceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_nothrow);
    if (state->stopped || !acceptor.is_open()) co_return;
    // Other accept errors are skipped and accepting goes on.
    if (ec) continue;
    asio::co_spawn(state->io, serveStream(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

DnsServer::DnsServer(asio::io_context& io, std::shared_ptr<NameMap> names)
    : state_(std::make_shared<State>(io, std::move(names))) {}

DnsServer::~DnsServer() {
  stop();
}

// The sockets are made and served on the loop's own thread.
void DnsServer::serveUdp(UniqueFd fd) {
  // The raw descriptor rides in the lambda, and the UniqueFd made again inside it closes the
  // descriptor if stopped or if assign fails.
  asio::post(state_->io, [state = state_, raw = fd.release()] {
    UniqueFd owned(raw);
    if (state->stopped) return;
    asio::error_code ec;
    auto& socket = state->udp.emplace_back(state->io);
    socket.assign(udpProtocolOf(owned.get()), owned.get(), ec);
    if (ec) return;
    (void)owned.release();
    asio::co_spawn(state->io, serveDatagrams(state, socket), asio::detached);
  });
}

void DnsServer::serveTcp(UniqueFd fd) {
  asio::post(state_->io, [state = state_, raw = fd.release()] {
    UniqueFd owned(raw);
    if (state->stopped) return;
    asio::error_code ec;
    auto& acceptor = state->acceptors.emplace_back(state->io);
    acceptor.assign(tcpProtocolOf(owned.get()), owned.get(), ec);
    if (ec) return;
    (void)owned.release();
    asio::co_spawn(state->io, acceptStreams(state, acceptor), asio::detached);
  });
}

void DnsServer::stop() {
  {
    std::lock_guard lock(state_->stopMu);
    // Later calls return here, so closeAll is posted once.
    if (state_->stopPosted) return;
    state_->stopPosted = true;
  }
  // Closing is posted to the loop's thread, where the sockets are used; the captured shared_ptr
  // keeps State alive past the destructor.
  asio::post(state_->io, [state = state_] { state->closeAll(); });
}

}  // namespace tarnwick::redirect
