/*
 * Tests the fetch tool's helpers. renderBody chooses between text and base64 from the content type
 * and whether the bytes are UTF-8, then cuts to kTextBodyLimit or kBinaryBodyLimit. requestProblem
 * returns an empty string for a request it accepts, or a sentence naming what is wrong.
 */
#include "mcp/fetch_body.h"

#include <gtest/gtest.h>

#include <string>

#include "mcp/fetch.h"

namespace tarnwick::mcp {
namespace {

TEST(McpFetchBodyTest, TextWhenItSaysSoAndIsUtf8ElseBase64) {
  RenderedBody text = renderBody("text/html; charset=utf-8", "<p>Grüße</p>", false);
  EXPECT_EQ(text.body, "<p>Grüße</p>");
  EXPECT_FALSE(text.base64 || text.truncated);

  // With no type, UTF-8 text stays text, and so does a +json type; a NUL byte or an image type
  // turns the body to base64.
  EXPECT_FALSE(renderBody("", "plain words", false).base64);
  EXPECT_FALSE(renderBody("application/problem+json", "{}", false).base64);
  EXPECT_TRUE(renderBody("", std::string("a\0b", 3), false).base64);
  EXPECT_TRUE(renderBody("image/png", "abc", false).base64);

  // Text that is not UTF-8 goes as bytes.
  RenderedBody latin1 = renderBody("text/plain", "caf\xe9", false);
  EXPECT_TRUE(latin1.base64);
  // Four bytes make one full group of three plus one byte left over, hence eight characters ending
  // in two padding signs.
  EXPECT_EQ(latin1.body, "Y2Fm6Q==");
}

TEST(McpFetchBodyTest, CutsTextOnACharacterBoundaryAndBinaryAtItsLimit) {
  // "ü" straddles the text limit: the whole character goes.
  const std::string text = std::string(kTextBodyLimit - 1, 'a') + "ü" + "tail";
  RenderedBody cut = renderBody("text/plain", text, false);
  EXPECT_EQ(cut.body, std::string(kTextBodyLimit - 1, 'a'));
  EXPECT_TRUE(cut.truncated);
  EXPECT_FALSE(cut.base64);

  // True as the third argument marks the body truncated even under the limit.
  RenderedBody stopped = renderBody("text/plain", "abc", true);
  EXPECT_EQ(stopped.body, "abc");
  EXPECT_TRUE(stopped.truncated);

  RenderedBody binary =
      renderBody("application/octet-stream", std::string(kBinaryBodyLimit + 5, '\x01'), false);
  EXPECT_TRUE(binary.base64 && binary.truncated);
  EXPECT_EQ(binary.bytes, kBinaryBodyLimit);
  // Base64 turns each three bytes into four characters.
  EXPECT_EQ(binary.body.size(), kBinaryBodyLimit / 3 * 4);
}

TEST(McpFetchTest, OnlyHttpUrlsAndOneLineHeadersAreSent) {
  struct Case {
    FetchRequest request;
    const char* problem;  // a word of the sentence, "" for none
  };
  // The scheme matches in any case; other schemes and a bare host fail.
  for (const Case& c : std::vector<Case>{
           {{.url = "https://example.com/", .method = "GET", .headers = {{"Accept", "*/*"}}, .body = ""}, ""},
           {{.url = "HTTP://example.com/", .method = "GET", .headers = {}, .body = ""}, ""},
           {{.url = "file:///etc/passwd", .method = "GET", .headers = {}, .body = ""}, "http://"},
           {{.url = "example.com", .method = "GET", .headers = {}, .body = ""}, "http://"},
           {{.url = "gopher://example.com/", .method = "GET", .headers = {}, .body = ""}, "http://"},
           {{.url = "http://a/", .method = "GET", .headers = {{"X-A", "1\r\nX-B: 2"}}, .body = ""},
            "line break"},
           {{.url = "http://a/", .method = "GET", .headers = {{"X A", "1"}}, .body = ""}, "not valid"},
           {{.url = "http://a/", .method = "GET", .headers = {{"", "1"}}, .body = ""}, "not valid"},
       }) {
    const std::string problem = requestProblem(c.request);
    // Searching for an empty string matches at 0, so for accepted requests only the emptiness
    // check below has force.
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.request.url << ": " << problem;
    EXPECT_EQ(problem.empty(), *c.problem == '\0') << c.request.url;
  }
}

}  // namespace
}  // namespace tarnwick::mcp
