/*
 * Pins down the accepted spellings, normalised results and exact error sentences of parse_web_url
 * and WebUrl::follow. Each test walks a table of cases and puts the input in its failure messages,
 * so a broken row can be found without a debugger. The redirect test repeats several rules from
 * the parsing test, because follow() has its own input checks before the shared ones.
 */
#include "web_fetch/web_url.h"

#include <gtest/gtest.h>

namespace zelkor::web_fetch {
namespace {

TEST(WebUrl, AppliesTheUrlRules) {
  // Each row sets exactly one of serialised and error. The literal with the non-ASCII host is
  // split in two because a hex escape takes every hex digit after it, and the "c" of "cher" would
  // be swallowed. 2130706433 is 127 * 2^24 + 1, hence 127.0.0.1.
  struct Case {
    const char* text;
    const char* serialised;  // nullptr when refused
    const char* error;
  } cases[] = {
      {"https://example.com", "https://example.com/", nullptr},
      {"  https://example.com/a?b=1  ", "https://example.com/a?b=1", nullptr},
      {"\xC2\xA0\xE3\x80\x80http://example.com/\xE2\x80\xA8", "http://example.com/", nullptr},
      {"HTTP://Example.COM:8080/Path", "http://example.com:8080/Path", nullptr},
      {"http://b\xC3\xBC"
       "cher.de/p",
       "http://xn--bcher-kva.de/p", nullptr},
      {"http://2130706433/x", "http://127.0.0.1/x", nullptr},
      {"http://[0:0::1]/", "http://[::1]/", nullptr},
      {"http://@example.com/", "http://example.com/", nullptr},
      {"http://example.com/a b", "http://example.com/a%20b", nullptr},
      {" example.com ", nullptr, "' example.com ' is not a valid URL."},
      {"http://exa mple.com/", nullptr, "'http://exa mple.com/' is not a valid URL."},
      {"http://1.2.3.4.5/", nullptr, "'http://1.2.3.4.5/' is not a valid URL."},
      {"http://example.com:99999/", nullptr, "'http://example.com:99999/' is not a valid URL."},
      {"", nullptr, "'' is not a valid URL."},
      {"ftp://example.com/file", nullptr, "Only http and https pages can be read, not ftp."},
      {"FILE:///etc/passwd", nullptr, "Only http and https pages can be read, not file."},
      {"javascript:alert(1)", nullptr, "Only http and https pages can be read, not javascript."},
      {"http://user@example.com/", nullptr, "URLs with embedded credentials are not allowed."},
      {"https://user:pw@example.com/", nullptr, "URLs with embedded credentials are not allowed."},
      {"https://:pw@example.com/", nullptr, "URLs with embedded credentials are not allowed."},
  };
  for (const auto& c : cases) {
    auto url = parse_web_url(c.text);
    if (c.serialised != nullptr) {
      // ASSERT leaves the test at once, which keeps the next line from dereferencing a result
      // without a value. The streamed url.error() is evaluated only on failure, when an error
      // exists.
      ASSERT_TRUE(url.has_value()) << c.text << ": " << url.error();
      EXPECT_EQ(url->text(), c.serialised) << c.text;
    } else {
      ASSERT_FALSE(url.has_value()) << c.text;
      // Compares whole sentences, so rewording a message in web_url.cpp means updating this table.
      // The quoted input keeps its outer spaces, as in "' example.com '", because the message is
      // built before trimming.
      EXPECT_EQ(url.error(), c.error) << c.text;
    }
  }
}

TEST(WebUrl, ExposesHostAndPortForTheGuard) {
  // The first two rows cover the default ports, 80 and 443. In "0x7f.1" the first part is 127 and
  // the last part fills the remaining three bytes, giving 127.0.0.1.
  struct Case {
    const char* text;
    const char* host;
    int port;
  } cases[] = {
      {"http://example.com/", "example.com", 80},
      {"https://example.com/", "example.com", 443},
      {"https://example.com:8443/", "example.com", 8443},
      {"http://[2606:4700::1]:81/", "[2606:4700::1]", 81},
      {"http://0x7f.1/", "127.0.0.1", 80},
  };
  for (const auto& c : cases) {
    auto url = parse_web_url(c.text);
    ASSERT_TRUE(url.has_value()) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
  }
}

TEST(WebUrl, FollowsRedirectTargetsUnderTheSameRules) {
  // The base has a directory and a query so that the relative rows show what is kept: "c" replaces
  // "b" and drops "?q=1", while "../up" also leaves "/a".
  auto base = parse_web_url("https://example.com/a/b?q=1");
  ASSERT_TRUE(base.has_value());
  struct Case {
    const char* location;
    const char* serialised;
    const char* error;
  } cases[] = {
      {"/root", "https://example.com/root", nullptr},
      {"c", "https://example.com/a/c", nullptr},
      {"../up", "https://example.com/up", nullptr},
      {"//other.org/x", "https://other.org/x", nullptr},
      {"http://Other.ORG", "http://other.org/", nullptr},
      {"http://2130706433:8080/", "http://127.0.0.1:8080/", nullptr},
      {"ftp://example.com/", nullptr, "Only http and https pages can be read, not ftp."},
      {"http://u:p@other.org/", nullptr, "URLs with embedded credentials are not allowed."},
      {"http://1.2.3.4.5/", nullptr, "example.com redirected to an invalid URL."},
      {"http://bad host/", nullptr, "example.com redirected to an invalid URL."},
      {"", nullptr, "example.com redirected to an invalid URL."},
  };
  for (const auto& c : cases) {
    // All rows share one base, so this also relies on follow() leaving it unchanged.
    auto next = base->follow(c.location);
    if (c.serialised != nullptr) {
      ASSERT_TRUE(next.has_value()) << c.location << ": " << next.error();
      EXPECT_EQ(next->text(), c.serialised) << c.location;
    } else {
      ASSERT_FALSE(next.has_value()) << c.location;
      // Errors for invalid targets name the redirecting host, example.com, and not the target;
      // scheme and credential errors keep the same sentences as direct parsing.
      EXPECT_EQ(next.error(), c.error) << c.location;
    }
  }
}

}  // namespace
}  // namespace zelkor::web_fetch
