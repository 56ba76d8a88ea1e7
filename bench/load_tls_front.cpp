// A TLS front for the gateway stand-in: accepts TLS with a test certificate
// and passes the plain bytes on to the gateway, so that the benchmark has a
// TLS gateway as the service's real ones are. Sessions can be resumed
// (OpenSSL's default server cache and tickets).

#include <cstdio>
#include <string>

#include "load_commands.h"
#include "sim/gateway_io.h"

namespace tarnwick::bench {

using asio::ip::tcp;
using sim::nothrow;
using TlsSocket = asio::ssl::stream<tcp::socket>;

namespace {

template <class From, class To>
asio::awaitable<void> pass(From& from, To& to, tcp::socket& raw, tcp::socket& other) {
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), nothrow);
    if (n > 0) {
      auto [writeEc, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), nothrow);
      if (writeEc) break;
    }
    if (ec) break;
  }
  asio::error_code ignored;
  raw.close(ignored);
  other.close(ignored);
}

asio::awaitable<void> front(TlsSocket client, tcp::endpoint upstream) {
  using namespace asio::experimental::awaitable_operators;
  auto [handshakeEc] = co_await client.async_handshake(asio::ssl::stream_base::server, nothrow);
  if (handshakeEc) co_return;
  tcp::socket server(client.get_executor());
  auto [ec] = co_await server.async_connect(upstream, nothrow);
  if (ec) co_return;
  server.set_option(tcp::no_delay(true), ec);
  co_await (pass(client, server, client.next_layer(), server) &&
            pass(server, client, server, client.next_layer()));
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, asio::ssl::context& tls, tcp::endpoint upstream) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(nothrow);
    if (ec) continue;
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(acceptor.get_executor(), front(TlsSocket(std::move(socket), tls), upstream),
                   asio::detached);
  }
}

}  // namespace

int runTlsFront(const std::string& listen, const std::string& upstream, const std::string& cert,
                const std::string& key) {
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain_file(cert);
  tls.use_private_key_file(key, asio::ssl::context::pem);
  asio::io_context io(1);
  tcp::acceptor acceptor(io, parseEndpoint(listen));
  std::printf("%s:%u\n", acceptor.local_endpoint().address().to_string().c_str(),
              acceptor.local_endpoint().port());
  std::fflush(stdout);
  asio::co_spawn(io, acceptLoop(acceptor, tls, parseEndpoint(upstream)), asio::detached);
  io.run();
  return 0;
}

}  // namespace tarnwick::bench
