/*
 * Serves the load benchmark's target. runServe binds the listener, prints the address it got and
 * runs one thread until SIGINT or SIGTERM. acceptLoop hands each accepted socket, together with
 * one shared buffer of zeros, to serveConnection, which answers request after request on that
 * connection. A target of /bytes/N gets a body of N zero bytes; any other target gets the two
 * bytes "ok".
 */
#include <cstdio>
#include <memory>

#include "load_commands.h"
#include "sim/gateway_http.h"
#include "sim/gateway_io.h"

namespace tarnwick::bench {

using asio::ip::tcp;
using sim::nothrow;

namespace {

constexpr std::size_t chunkSize = 1 << 20;

std::size_t bodySizeFor(std::string_view target) {
  // An absolute target (a proxy passed it on unchanged) counts from its path.
  if (auto scheme = target.find("://"); scheme != std::string_view::npos) {
    auto path = target.find('/', scheme + 3);
    target = path == std::string_view::npos ? "/" : target.substr(path);
  }
  constexpr std::string_view prefix = "/bytes/";
  if (!target.starts_with(prefix)) return 2;
  return std::stoull(std::string(target.substr(prefix.size())));
}

asio::awaitable<void> serveConnection(tcp::socket socket, std::shared_ptr<const char[]> zeros) {
  std::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::string buffer;
  for (;;) {
    auto headLength = co_await sim::readHead(socket, buffer, 64 * 1024);
    if (!headLength) co_return;
    auto request = sim::parseRequestHead(std::string_view(buffer).substr(0, *headLength));
    buffer.erase(0, *headLength);
    if (!request) co_return;
    const auto* connection = request->fields.find("Connection");
    bool close = connection && connection->find("close") != std::string::npos;
    std::size_t size = 0;
    try {
      size = bodySizeFor(request->target);
    } catch (const std::exception&) {
      co_return;
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n" +
                       (close ? "Connection: close\r\n" : "") + "\r\n";
    // A size of 2, from any target, is sent as "ok" inside the head, and the loop below then
    // starts at its end.
    if (size == 2) head += "ok";
    auto failed = co_await sim::writeAll(socket, head);
    if (failed) co_return;
    // Zeros go out in pieces of at most chunkSize from the shared buffer: 2500000 bytes go as
    // 1048576, 1048576 and 402848.
    for (std::size_t sent = size == 2 ? size : 0; sent < size;) {
      auto n = std::min(chunkSize, size - sent);
      auto [ec, written] = co_await asio::async_write(socket, asio::buffer(zeros.get(), n), nothrow);
      if (ec) co_return;
      sent += written;
    }
    // Shuts the sending side so the client sees the end of the stream, then holds the socket until
    // it becomes readable, which the client's close brings about.
    if (close) {
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      co_await socket.async_wait(tcp::socket::wait_read, nothrow);  // until the client closes
      co_return;
    }
  }
}

asio::awaitable<void> acceptLoop(tcp::acceptor acceptor) {
  std::shared_ptr<const char[]> zeros(new char[chunkSize]());
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(nothrow);
    // Aborted means the acceptor was closed. Other errors are logged and retried after 50 ms
    // rather than in a tight loop.
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      std::fprintf(stderr, "serve: accept error: %s\n", ec.message().c_str());
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(nothrow);
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), serveConnection(std::move(socket), zeros), asio::detached);
  }
}

}  // namespace

int runServe(const std::string& listen) {
  asio::io_context io(1);
  tcp::acceptor acceptor(io);
  auto endpoint = parseEndpoint(listen);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  auto local = acceptor.local_endpoint();
  // The bound address, printed and flushed, tells the caller which port was chosen when the listen
  // text gives port 0.
  std::printf("%s:%u\n", local.address().to_string().c_str(), local.port());
  std::fflush(stdout);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code&, int) { io.stop(); });
  asio::co_spawn(io, acceptLoop(std::move(acceptor)), asio::detached);
  io.run();
  return 0;
}

}  // namespace tarnwick::bench
