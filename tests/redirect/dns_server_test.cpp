/*
 * Runs a DnsServer on its own io_context thread, handing it a UDP socket and a listening TCP
 * socket bound to loopback. The test queries over UDP, then over one TCP connection with two-byte
 * length-prefixed messages. Both transports share one NameMap: the same name gets the same address
 * either way, and the map ends with one entry.
 */
#include "redirect/dns_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "redirect/dns_message.h"
#include "redirect/dns_test_support.h"

namespace tarnwick::redirect {
namespace {

using namespace testing;

// A socket of `type` on 127.0.0.1 at a port the system chose.
UniqueFd loopbackSocket(int type, sockaddr_in& address) {
  // Binding with port zero lets the kernel choose a port; getsockname then writes the real port
  // back into address for the caller. EXPECT is used because ASSERT cannot return a value.
  UniqueFd fd(::socket(AF_INET, type, 0));
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  if (type == SOCK_STREAM) {
    EXPECT_EQ(::listen(fd.get(), 8), 0);
  }
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return fd;
}

struct Served {
  // The members are built in declaration order, so io, the work guard, the names and the server
  // all exist before the thread starts io.run().
  Served() : names(std::make_shared<NameMap>()), server(io, names) {}
  ~Served() {
    // The server is stopped first, then the guard is released so that run() returns once no work
    // is left, and only then can the join finish.
    server.stop();
    work.reset();
    thread.join();
  }
  asio::io_context io;
  // The guard keeps io.run() from returning while no socket has been handed over yet.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::shared_ptr<NameMap> names;
  DnsServer server;
  std::thread thread{[this] { io.run(); }};
};

TEST(DnsServer, AnswersOverUdpAndTcp) {
  Served served;
  sockaddr_in udpAddress{};
  sockaddr_in tcpAddress{};
  served.server.serveUdp(loopbackSocket(SOCK_DGRAM, udpAddress));
  served.server.serveTcp(loopbackSocket(SOCK_STREAM, tcpAddress));

  UniqueFd udp(::socket(AF_INET, SOCK_DGRAM, 0));
  ASSERT_EQ(::connect(udp.get(), reinterpret_cast<sockaddr*>(&udpAddress), sizeof udpAddress), 0);
  const Bytes query = dnsQuery("example.test", kDnsTypeA);
  ASSERT_EQ(::send(udp.get(), query.data(), query.size(), 0), static_cast<ssize_t>(query.size()));
  Bytes answer(512);
  const ssize_t got = ::recv(udp.get(), answer.data(), answer.size(), 0);
  ASSERT_GT(got, 0);
  answer.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(answerCountOf(answer), 1);
  const std::uint32_t address = lastAddressOf(answer);

  // Over TCP, two messages on one connection: the same name keeps its address.
  UniqueFd tcp(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(::connect(tcp.get(), reinterpret_cast<sockaddr*>(&tcpAddress), sizeof tcpAddress), 0);
  for (std::uint16_t type : {kDnsTypeA, kDnsTypeAAAA}) {
    Bytes framed = dnsQuery("example.test", type);
    // DNS over TCP puts a big-endian two-byte length first; the high byte is 0 because the query
    // is shorter than 256 bytes.
    framed.insert(framed.begin(), {0, static_cast<std::uint8_t>(framed.size())});
    ASSERT_EQ(::send(tcp.get(), framed.data(), framed.size(), 0), static_cast<ssize_t>(framed.size()));
    std::uint8_t prefix[2];
    // MSG_WAITALL blocks until the whole prefix, and then the whole body, has arrived.
    ASSERT_EQ(::recv(tcp.get(), prefix, 2, MSG_WAITALL), 2);
    Bytes reply(static_cast<std::size_t>(prefix[0] << 8 | prefix[1]));
    ASSERT_EQ(::recv(tcp.get(), reply.data(), reply.size(), MSG_WAITALL), static_cast<ssize_t>(reply.size()));
    EXPECT_EQ(answerCountOf(reply), type == kDnsTypeA ? 1 : 0);
    if (type == kDnsTypeA) {
      EXPECT_EQ(lastAddressOf(reply), address);
    }
  }
  // The UDP and TCP queries for one name took one entry between them.
  EXPECT_EQ(served.names->size(), 1U);
}

}  // namespace
}  // namespace tarnwick::redirect
