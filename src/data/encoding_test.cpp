#include "data/encoding.h"

#include <gtest/gtest.h>

namespace zelkor::data {
namespace {

TEST(Base64, DecodesLeniently) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{{"padded", "aGk=", "hi"},
                                         {"no padding", "aGk", "hi"},
                                         {"whitespace and = anywhere", " aG\r\n=k\t", "hi"},
                                         {"incomplete last group dropped", "aGkx2", std::string("hi1", 3)},
                                         {"binary", "AP/+", std::string("\0\xff\xfe", 3)},
                                         {"empty", "", ""}}) {
    auto decoded = base64_decode(c.in);
    ASSERT_TRUE(decoded.has_value()) << c.label;
    EXPECT_EQ(*decoded, c.out) << c.label;
  }
  for (std::string bad : {"!", "aGk=!", "a-b_"}) {
    auto decoded = base64_decode(bad);
    ASSERT_FALSE(decoded.has_value()) << bad;
    EXPECT_EQ(decoded.error(), "Request body is not valid base64.");
  }
}

TEST(EncodeOnce, KeepsExistingEscapesAndEncodesTheRest) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"abcXYZ019-._~", "abcXYZ019-._~"},
                                         {"a b", "a%20b"},
                                         {"a%2Fb", "a%2Fb"},
                                         {"a%2fb", "a%2fb"},
                                         {"100%", "100%25"},
                                         {"%zz", "%25zz"},
                                         {"%4", "%254"},
                                         {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
                                         {"\xc3\xa9", "%C3%A9"}}) {
    EXPECT_EQ(encode_once(c.in), c.out) << c.in;
  }
}

TEST(QueryParam, StripsEveryEarlierPairAndAppendsOne) {
  struct Case {
    const char* label;
    std::string url, name, value, out;
  };
  for (const auto& c : std::vector<Case>{
           {"replaces the old value, keeps the fragment", "https://h/p?a=1&key=OLD#top", "key", "s3cret",
            "https://h/p?a=1&key=s3cret#top"},
           {"no query", "https://h/p", "key", "v", "https://h/p?key=v"},
           {"bare question mark", "https://h/p?", "key", "v", "https://h/p?key=v"},
           {"trailing ampersand", "https://h/p?a=1&", "key", "v", "https://h/p?a=1&key=v"},
           {"only the parameter", "https://h/p?key=x#f", "key", "v", "https://h/p?key=v#f"},
           {"pair without equals and empty pieces", "https://h/p?key&&b=2", "key", "v", "https://h/p?b=2&key=v"},
           {"encoded name matches", "https://h/p?my%20key=1", "my key", "v", "https://h/p?my%20key=v"},
           {"value keeps %2F, space encoded", "https://h/p", "key", "a%2Fb c", "https://h/p?key=a%2Fb%20c"},
           {"a longer name is another parameter", "https://h/p?keys=1", "key", "v", "https://h/p?keys=1&key=v"},
       }) {
    EXPECT_EQ(place_query_param(c.url, c.name, c.value), c.out) << c.label;
  }
  EXPECT_EQ(strip_query_param("https://h/p?key=1#x", "key"), "https://h/p#x");
  EXPECT_EQ(strip_query_param("https://h/p#x?key=1", "key"), "https://h/p#x?key=1");
}

}  // namespace
}  // namespace zelkor::data
