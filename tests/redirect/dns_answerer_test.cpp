/*
 * Tests the DNS reader and answerer on queries built by dnsQuery, some of them altered byte by
 * byte in the header or the question. Well-formed queries for a host name get one A record, with
 * an address reserved in the NameMap passed in. Other query types and non-host names get an empty
 * NOERROR answer. Malformed queries get FORMERR, other opcodes NOTIMP, and responses or too-short
 * input get no answer. The NameMap's size shows how many names took an address.
 */
#include "redirect/dns_answerer.h"

#include <gtest/gtest.h>

#include "redirect/dns_message.h"
#include "redirect/dns_test_support.h"

namespace tarnwick::redirect {
namespace {

using namespace testing;

TEST(DnsMessage, ReadsTheQuestionInLowerCase) {
  const Bytes query = dnsQuery("WWW.Example.COM", kDnsTypeA);
  const DnsRead read = readDnsMessage(query);
  ASSERT_EQ(read.kind, DnsRead::Kind::query);
  // 0x1234 and the RD bit are dnsQuery's defaults, so these check they are read, not invented.
  EXPECT_EQ(read.query.id, 0x1234);
  EXPECT_TRUE(read.query.recursionDesired);
  EXPECT_EQ(read.query.name, "www.example.com");
  EXPECT_EQ(read.query.type, kDnsTypeA);
  // The question is the name, type and class after the fixed 12-byte header.
  EXPECT_EQ(read.query.question.size(), query.size() - 12);
}

TEST(DnsAnswerer, AnswersEachKindOfMessage) {
  struct Case {
    const char* what;
    Bytes message;
    bool answered;
    int rcode;
    int records;
  };
  Bytes response = dnsQuery("a.test", kDnsTypeA);
  // Byte 2's top bit is QR: setting it makes the message a response.
  response[2] |= 0x80;
  Bytes twoQuestions = dnsQuery("a.test", kDnsTypeA);
  // Byte 5 is the low byte of QDCOUNT.
  twoQuestions[5] = 2;
  Bytes withAnswer = dnsQuery("a.test", kDnsTypeA);
  // Byte 7 is the low byte of ANCOUNT.
  withAnswer[7] = 1;
  Bytes truncatedName = dnsQuery("example.test", kDnsTypeA);
  // 12 header bytes, the length byte 7, then only five letters of "example" are kept: the label
  // ends early.
  truncatedName.resize(18);
  Bytes noType = dnsQuery("a.test", kDnsTypeA);
  // Drops the two class bytes and the low byte of the type.
  noType.resize(noType.size() - 3);
  Bytes pointer = dnsQuery("a.test", kDnsTypeA);
  // Byte 12 is the first label's length; a value with both top bits set marks a compression
  // pointer.
  pointer[12] = 0xc0;
  Bytes dotInLabel = dnsQuery("a.test", kDnsTypeA);
  dotInLabel[13] = '.';
  // Built by hand: a zero header with QDCOUNT 1, a label of length 64 filled with 'a', then the
  // root byte, type 1 and class 1.
  Bytes longLabel(12, 0);
  longLabel[5] = 1;
  longLabel.push_back(64);
  longLabel.resize(longLabel.size() + 64, 'a');
  longLabel.insert(longLabel.end(), {0, 0, 1, 0, 1});
  Bytes notify = dnsQuery("a.test", kDnsTypeA);
  notify[2] = 0x20;  // opcode 4
  Bytes withEdns = dnsQuery("a.test", kDnsTypeA);
  // ARCOUNT becomes 1, and an OPT record (type 41) follows. It has a root name, 0x1000 in the
  // class field, a zero TTL and no data.
  withEdns[11] = 1;
  withEdns.insert(withEdns.end(), {0, 0, 41, 0x10, 0, 0, 0, 0, 0, 0, 0});

  // Only the first two cases carry a record; every malformed question is still answered, with
  // FORMERR.
  const Case cases[] = {
      {"A", dnsQuery("example.test", kDnsTypeA), true, kDnsNoError, 1},
      {"A with EDNS", withEdns, true, kDnsNoError, 1},
      {"AAAA: empty", dnsQuery("example.test", kDnsTypeAAAA), true, kDnsNoError, 0},
      {"MX: empty", dnsQuery("example.test", 15), true, kDnsNoError, 0},
      {"HTTPS: empty", dnsQuery("example.test", 65), true, kDnsNoError, 0},
      {"root: empty", dnsQuery("", kDnsTypeA), true, kDnsNoError, 0},
      {"not a host name: empty", dnsQuery("a\r\nx: y.test", kDnsTypeA), true, kDnsNoError, 0},
      {"space in a label: empty", dnsQuery("a b.test", kDnsTypeA), true, kDnsNoError, 0},
      {"not a standard query", notify, true, kDnsNotImp, 0},
      {"two questions", twoQuestions, true, kDnsFormErr, 0},
      {"an answer record", withAnswer, true, kDnsFormErr, 0},
      {"name cut short", truncatedName, true, kDnsFormErr, 0},
      {"type cut short", noType, true, kDnsFormErr, 0},
      {"compression pointer", pointer, true, kDnsFormErr, 0},
      {"dot inside a label", dotInLabel, true, kDnsFormErr, 0},
      {"label over 63 bytes", longLabel, true, kDnsFormErr, 0},
      {"a response", response, false, 0, 0},
      {"shorter than a header", Bytes(11, 0), false, 0, 0},
  };
  for (const auto& c : cases) {
    NameMap names;
    const auto answer = answerDnsMessage(c.message, names);
    ASSERT_EQ(answer.has_value(), c.answered) << c.what;
    if (!answer) continue;
    ASSERT_GE(answer->size(), 12U) << c.what;
    EXPECT_EQ(field16(*answer, 0), field16(c.message, 0)) << c.what;
    // The answer keeps the query's id and sets QR.
    EXPECT_NE((*answer)[2] & 0x80, 0) << c.what << ": not marked as a response";
    EXPECT_EQ(rcodeOf(*answer), c.rcode) << c.what;
    EXPECT_EQ(answerCountOf(*answer), c.records) << c.what;
    // Each record given takes one map entry, so the map grows only for the A cases.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(c.records)) << c.what;
  }
}

TEST(DnsAnswerer, GivesEachNameItsReservedAddressAndEchoesTheQuestion) {
  NameMap names;
  const Bytes query = dnsQuery("Example.test", kDnsTypeA);
  const auto first = answerDnsMessage(query, names);
  ASSERT_TRUE(first);
  // Header, the question as it came (case kept), then one A record.
  ASSERT_EQ(first->size(), query.size() + 16);
  // The question comes back byte for byte, mixed case included, while the map keys on the
  // lower-cased name.
  EXPECT_TRUE(std::equal(query.begin() + 12, query.end(), first->begin() + 12));
  const std::uint32_t address = lastAddressOf(*first);
  EXPECT_TRUE(isReservedAddress(address));
  EXPECT_EQ(names.nameAt(address), "example.test");

  // A different id (7) and different case still find the same entry.
  const auto again = answerDnsMessage(dnsQuery("example.test", kDnsTypeA, 7), names);
  EXPECT_EQ(lastAddressOf(*again), address);
  const auto other = answerDnsMessage(dnsQuery("other.test", kDnsTypeA), names);
  EXPECT_NE(lastAddressOf(*other), address);
  EXPECT_EQ(names.size(), 2U);
}

TEST(DnsAnswerer, LocalhostIsLoopbackAndTakesNoAddress) {
  NameMap names;
  for (const char* name : {"localhost", "db.localhost"}) {
    const auto answer = answerDnsMessage(dnsQuery(name, kDnsTypeA), names);
    ASSERT_TRUE(answer);
    EXPECT_EQ(lastAddressOf(*answer), 0x7f000001U) << name;
  }
  EXPECT_EQ(names.size(), 0U);
}

}  // namespace
}  // namespace tarnwick::redirect
