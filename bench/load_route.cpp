#include "load_route.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "sim/gateway_http.h"
#include "sim/gateway_io.h"

namespace tarnwick::bench {

using asio::ip::tcp;
using sim::nothrow;

namespace {

constexpr std::size_t maxHead = 64 * 1024;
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

// The SOCKS5 exchange as a client that waits for each answer does it:
// greeting, method choice, CONNECT to the target's IPv4 address, reply.
asio::awaitable<std::error_code> socksConnect(tcp::socket& socket, const Route& route) {
  auto failed = co_await sim::writeAll(socket, std::string_view("\x05\x01\x00", 3));
  if (failed) co_return failed;
  std::array<char, 10> answer{};
  auto [methodError, methodBytes] = co_await asio::async_read(socket, asio::buffer(answer.data(), 2), nothrow);
  if (methodError) co_return methodError;
  if (answer[0] != 5 || answer[1] != 0) co_return protocolError();
  const auto ip = route.target.address().to_v4().to_bytes();
  const auto port = route.target.port();
  const char request[10] = {5, 1, 0, 1, char(ip[0]), char(ip[1]), char(ip[2]), char(ip[3]), char(port >> 8),
                            char(port & 0xff)};
  failed = co_await sim::writeAll(socket, std::string_view(request, sizeof request));
  if (failed) co_return failed;
  auto [replyError, replyBytes] = co_await asio::async_read(socket, asio::buffer(answer), nothrow);
  if (replyError) co_return replyError;
  // A reply with an IPv4 bound address is ten bytes; nothing may follow before the client speaks.
  if (answer[0] != 5 || answer[1] != 0 || answer[3] != 1) co_return protocolError();
  co_return std::error_code{};
}

}  // namespace

tcp::endpoint parseEndpoint(const std::string& text) {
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

std::string proxyAuthFor(const std::string& token) {
  if (token.empty()) return "";
  std::string plain = "_:" + token;
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return "Basic " + encoded;
}

asio::awaitable<std::error_code> openRoute(tcp::socket& socket, const Route& route) {
  auto where = route.mode == Mode::direct ? route.target : route.proxy;
  auto [ec] = co_await socket.async_connect(where, nothrow);
  if (ec) co_return ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (route.mode == Mode::socks) co_return co_await socksConnect(socket, route);
  if (route.mode != Mode::connect) co_return std::error_code{};
  auto target = targetText(route);
  auto request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + authLine(route) + "\r\n";
  auto failed = co_await sim::writeAll(socket, request);
  if (failed) co_return failed;
  std::string buffer;
  auto headLength = co_await sim::readHead(socket, buffer, maxHead);
  if (!headLength) co_return protocolError();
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

asio::awaitable<std::pair<std::error_code, std::size_t>> readResponse(tcp::socket& socket,
                                                                      std::string& buffer) {
  auto headLength = co_await sim::readHead(socket, buffer, maxHead);
  if (!headLength) co_return std::pair{protocolError(), std::size_t{0}};
  auto head = sim::parseResponseHead(std::string_view(buffer).substr(0, *headLength));
  if (!head || head->status != 200) co_return std::pair{protocolError(), std::size_t{0}};
  const auto* lengthField = head->fields.find("Content-Length");
  bool untilClose = lengthField == nullptr;
  std::size_t length = untilClose ? 0 : std::stoull(*lengthField);
  std::size_t got = buffer.size() - *headLength;
  buffer.clear();
  auto sink = std::make_unique_for_overwrite<char[]>(sinkSize);
  while (untilClose || got < length) {
    auto want = untilClose ? sinkSize : std::min(sinkSize, length - got);
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink.get(), want), nothrow);
    got += n;
    if (ec == asio::error::eof && untilClose) break;
    if (ec) co_return std::pair{ec, got};
  }
  co_return std::pair{std::error_code{}, got};
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tarnwick::bench
