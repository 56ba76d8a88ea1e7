/*
 * Builds the client side of every benchmark route: it parses endpoints, modes and Basic
 * credentials, then opens a Link straight to the target or through a proxy by HTTP CONNECT, SOCKS5
 * or plain HTTP proxying, optionally inside TLS to the proxy. Link holds a socket and, once
 * startTls has run, a TLS stream over it; readSome and writeAll use whichever is active, so the
 * protocol code works the same over both. ClientTls owns the SSL context of a route and keeps the
 * latest client session, found through an ex-data slot of the context, so that later handshakes
 * can offer it. openRoute must finish before getRequest's bytes are sent and readResponse drains
 * the answer.
 */
#include "load_route.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#include "sim/gateway_http.h"

namespace tarnwick::bench {

using asio::ip::tcp;
using sim::nothrow;

namespace {

// An answer head that does not end within 64 KiB is a protocol error.
constexpr std::size_t maxHead = 64 * 1024;
// Bodies are read into a 256 KiB scratch area and thrown away.
constexpr std::size_t sinkSize = 256 * 1024;

std::error_code protocolError() {
  return std::make_error_code(std::errc::protocol_error);
}

std::string targetText(const Route& route) {
  return route.target.address().to_string() + ":" + std::to_string(route.target.port());
}

std::string authLine(const Route& route) {
  return route.proxyAuth.empty() ? "" : "Proxy-Authorization: " + route.proxyAuth + "\r\n";
}

// Reads exactly `buffer`'s size.
asio::awaitable<std::error_code> readExactly(Link& link, asio::mutable_buffer buffer) {
  auto* at = static_cast<char*>(buffer.data());
  // Any error, including an end of stream before the buffer is full, is returned at once, and the
  // buffer's contents are then partial.
  for (std::size_t got = 0; got < buffer.size();) {
    auto [ec, n] = co_await link.readSome(asio::buffer(at + got, buffer.size() - got));
    if (ec) co_return ec;
    got += n;
  }
  co_return std::error_code{};
}

// Reads into `buffer` (which may already hold bytes) until it holds a whole
// HTTP head, at most `limit` bytes long; gives the head's length.
asio::awaitable<std::optional<std::size_t>> readHead(Link& link, std::string& buffer, std::size_t limit) {
  constexpr std::string_view end = "\r\n\r\n";
  std::array<char, 4096> chunk;
  for (std::size_t searched = 0;;) {
    auto found = buffer.find(end, searched);
    // The terminator must end within the limit, so a head is never longer than limit bytes.
    if (found != std::string::npos && found + end.size() <= limit) co_return found + end.size();
    if (buffer.size() >= limit) co_return std::nullopt;
    // The next search starts three bytes before the old end, so a terminator split across two
    // reads is still found; with 10 bytes buffered, the search resumes at index 7.
    searched = buffer.size() < end.size() ? 0 : buffer.size() - end.size() + 1;
    auto [ec, n] =
        co_await link.readSome(asio::buffer(chunk.data(), std::min(chunk.size(), limit - buffer.size())));
    // An error, an end of stream before the head is whole included, gives nullopt, which callers
    // report as a protocol error.
    if (ec) co_return std::nullopt;
    buffer.append(chunk.data(), n);
  }
}

// The SOCKS5 exchange as a client that waits for each answer does it:
// greeting, method choice, CONNECT to the target's IPv4 address, reply.
asio::awaitable<std::error_code> socksConnect(Link& link, const Route& route) {
  auto failed = co_await link.writeAll(std::string_view("\x05\x01\x00", 3));
  if (failed) co_return failed;
  std::array<char, 10> answer{};
  // Only the first two bytes of answer are filled here, and the reply must carry version 5 and
  // method 0.
  if (auto ec = co_await readExactly(link, asio::buffer(answer.data(), 2))) co_return ec;
  if (answer[0] != 5 || answer[1] != 0) co_return protocolError();
  // to_v4 throws if the target is an IPv6 address, so SOCKS mode works with IPv4 targets only.
  const auto ip = route.target.address().to_v4().to_bytes();
  const auto port = route.target.port();
  // The port goes high byte first: 8080 becomes 0x1F, 0x90.
  const char request[10] = {
      5, 1, 0, 1, char(ip[0]), char(ip[1]), char(ip[2]), char(ip[3]), char(port >> 8), char(port & 0xff)};
  failed = co_await link.writeAll(std::string_view(request, sizeof request));
  if (failed) co_return failed;
  if (auto ec = co_await readExactly(link, asio::buffer(answer))) co_return ec;
  // A reply with an IPv4 bound address is ten bytes; nothing may follow before the client speaks.
  if (answer[0] != 5 || answer[1] != 0 || answer[3] != 1) co_return protocolError();
  co_return std::error_code{};
}

// Where an SSL context keeps the ClientTls it belongs to.
int ownerIndex() {
  // The static local allocates the slot once per process, so every ClientTls and saveSession use
  // the same index.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

tcp::endpoint parseEndpoint(const std::string& text) {
  // rfind makes the last colon the separator. The host must be a literal IP address, because
  // make_address throws for anything else, and stoul throws on a port that is not a number.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) throw std::invalid_argument("want host:port, got " + text);
  return {asio::ip::make_address(text.substr(0, colon)),
          static_cast<unsigned short>(std::stoul(text.substr(colon + 1)))};
}

Mode parseMode(const std::string& text) {
  if (text == "connect") return Mode::connect;
  if (text == "http") return Mode::http;
  if (text == "direct") return Mode::direct;
  if (text == "socks") return Mode::socks;
  throw std::invalid_argument("unknown mode " + text);
}

// A token without a user gives "_:TOKEN", and a user without a token gives "USER:"; with neither,
// no header is sent.
std::string proxyAuthFor(const std::string& token, const std::string& user) {
  if (token.empty() && user.empty()) return "";
  std::string plain = user.empty() ? "_:" + token : user + ":" + token;
  // Base64 needs 4 characters for every 3 input bytes, rounded up, plus one for the NUL that
  // EVP_EncodeBlock writes: "_:abc" is 5 bytes, so 8 characters and 1 more. The resize below drops
  // the NUL.
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return "Basic " + encoded;
}

// The context points back to this object through ex data, so a ClientTls must stay where it is
// while its context is in use. Client caching without an internal store hands each new session to
// saveSession and nowhere else.
ClientTls::ClientTls(const std::string& caFile) : context_(asio::ssl::context::tls_client) {
  context_.load_verify_file(caFile);
  context_.set_verify_mode(asio::ssl::verify_peer);
  SSL_CTX* ctx = context_.native_handle();
  SSL_CTX_set_ex_data(ctx, ownerIndex(), this);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, &ClientTls::saveSession);
}

ClientTls::~ClientTls() {
  if (session_ != nullptr) SSL_SESSION_free(session_);
}

void ClientTls::offerSession(SSL* ssl) const {
  // If SSL_set_session fails, it is ignored and the handshake is simply a full one.
  if (session_ != nullptr) (void)SSL_set_session(ssl, session_);
}

// Returning 1 keeps OpenSSL's reference to the session here, and the previous one is freed.
// Returning 0, when no owner is found, leaves the reference with the library.
int ClientTls::saveSession(SSL* ssl, SSL_SESSION* session) {
  auto* self = static_cast<ClientTls*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ownerIndex()));
  if (self == nullptr) return 0;
  if (self->session_ != nullptr) SSL_SESSION_free(self->session_);
  self->session_ = session;
  return 1;  // the reference is ours now
}

// Must run right after the connect and before any other bytes. The saved session is offered before
// the handshake so that the server can resume it, and the peer is checked against the host text.
asio::awaitable<std::error_code> Link::startTls(ClientTls& tls, const std::string& host) {
  tls_.emplace(socket_, tls.context());
  tls_->set_verify_callback(asio::ssl::host_name_verification(host));
  tls.offerSession(tls_->native_handle());
  auto [ec] = co_await tls_->async_handshake(asio::ssl::stream_base::client, nothrow);
  co_return ec;
}

asio::awaitable<std::pair<std::error_code, std::size_t>> Link::readSome(asio::mutable_buffer buffer) {
  auto [ec, n] = tls_ ? co_await tls_->async_read_some(buffer, nothrow)
                      : co_await socket_.async_read_some(buffer, nothrow);
  // A peer that closes without TLS's own goodbye still ended its answer.
  if (ec == asio::ssl::error::stream_truncated) ec = asio::error::eof;
  co_return std::pair{ec, n};
}

// async_write returns only when all bytes are written or an error occurs, so callers never see a
// partial write without an error.
asio::awaitable<std::error_code> Link::writeAll(std::string_view bytes) {
  auto [ec, n] = tls_ ? co_await asio::async_write(*tls_, asio::buffer(bytes), nothrow)
                      : co_await asio::async_write(socket_, asio::buffer(bytes), nothrow);
  co_return ec;
}

asio::awaitable<std::error_code> openRoute(Link& link, const Route& route) {
  // Direct mode connects to the target itself; every other mode connects to the proxy, with TLS
  // only toward a proxy.
  auto where = route.mode == Mode::direct ? route.target : route.proxy;
  auto [ec] = co_await link.socket().async_connect(where, nothrow);
  if (ec) co_return ec;
  link.socket().set_option(tcp::no_delay(true), ec);
  if (route.tls && route.mode != Mode::direct) {
    if (auto failed = co_await link.startTls(*route.tls, route.proxy.address().to_string())) co_return failed;
  }
  if (route.mode == Mode::socks) co_return co_await socksConnect(link, route);
  // Plain HTTP proxying needs no setup; each later request carries the absolute URL and the
  // credentials instead.
  if (route.mode != Mode::connect) co_return std::error_code{};
  auto target = targetText(route);
  auto request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + authLine(route) + "\r\n";
  auto failed = co_await link.writeAll(request);
  if (failed) co_return failed;
  std::string buffer;
  auto headLength = co_await readHead(link, buffer, maxHead);
  if (!headLength) co_return protocolError();
  // parseResponseHead sees only the head's bytes, so any bytes after it are caught by the size
  // check below.
  auto head = sim::parseResponseHead(std::string_view(buffer).substr(0, *headLength));
  // Nothing may follow the 200 before the client speaks.
  if (!head || head->status != 200 || buffer.size() != *headLength) co_return protocolError();
  co_return std::error_code{};
}

std::string getRequest(const Route& route, const std::string& path, bool close) {
  auto target = targetText(route);
  std::string line = route.mode == Mode::http ? "GET http://" + target + path : "GET " + path;
  return line + " HTTP/1.1\r\nHost: " + target + "\r\n" + (route.mode == Mode::http ? authLine(route) : "") +
         (close ? "Connection: close\r\n" : "") + "\r\n";
}

asio::awaitable<std::pair<std::error_code, std::size_t>> readResponse(Link& link, std::string& buffer) {
  auto headLength = co_await readHead(link, buffer, maxHead);
  if (!headLength) co_return std::pair{protocolError(), std::size_t{0}};
  auto head = sim::parseResponseHead(std::string_view(buffer).substr(0, *headLength));
  // Any status other than 200 fails, and the body is then not read.
  if (!head || head->status != 200) co_return std::pair{protocolError(), std::size_t{0}};
  const auto* lengthField = head->fields.find("Content-Length");
  bool untilClose = lengthField == nullptr;
  std::size_t length = untilClose ? 0 : std::stoull(*lengthField);
  // Body bytes that arrived with the head count toward the length. The buffer is then cleared, so
  // the caller can pass the same string again on a kept connection.
  std::size_t got = buffer.size() - *headLength;
  buffer.clear();
  auto sink = std::make_unique_for_overwrite<char[]>(sinkSize);
  while (untilClose || got < length) {
    auto want = untilClose ? sinkSize : std::min(sinkSize, length - got);
    auto [ec, n] = co_await link.readSome(asio::buffer(sink.get(), want));
    got += n;
    // Without Content-Length the body runs until the peer closes, which counts as success. With
    // Content-Length, an early end of stream is returned as an error, together with the bytes read
    // so far.
    if (ec == asio::error::eof && untilClose) break;
    if (ec) co_return std::pair{ec, got};
  }
  co_return std::pair{std::error_code{}, got};
}

// Uses the monotonic clock, so changes to the wall clock do not affect the timings.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tarnwick::bench
