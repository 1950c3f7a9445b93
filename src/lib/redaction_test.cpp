#include "lib/redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/text.h"

namespace zelkor {
namespace {

TEST(Scrub, ReplacesValuesOfEightBytesOrMoreLongestFirst) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> values;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{
           {"short value stays", "xabcdefghx abc", {"abcdefgh", "abc"}, "x[redacted]x abc"},
           {"seven bytes stay", "pin 1234567", {"1234567"}, "pin 1234567"},
           {"every occurrence", "aaaaaaaa-aaaaaaaa", {"aaaaaaaa"}, "[redacted]-[redacted]"},
           {"a secret inside a longer one",
            "token=supersecret-extended",
            {"supersecret", "supersecret-extended"},
            "token=[redacted]"},
           {"a secret containing another is hidden whole",
            "token=abcdefgh12345678",
            {"abcdefgh", "abcdefgh12345678"},
            "token=[redacted]"},
           {"case-sensitive", "SUPERSECRET", {"supersecret"}, "SUPERSECRET"},
           {"absent secret changes nothing", "plain text", {"missingvalue"}, "plain text"},
           {"duplicates are harmless", "x=secretvalue", {"secretvalue", "secretvalue"}, "x=[redacted]"},
           {"no secrets", "plain", {}, "plain"},
       }) {
    Redaction redaction(c.values);
    EXPECT_EQ(scrub(c.text, redaction), c.out) << c.label;
    EXPECT_EQ(scrub(std::string(c.text), redaction), c.out) << c.label << " (owned text)";
  }
}

// One secret with a blank, a slash, a plus, a quote, a non-ASCII letter and bytes whose Base64 differs between
// the two alphabets; each form below is written out by hand.
TEST(Scrub, ReplacesEveryFormASecretTakesOnTheWire) {
  const std::string secret = "pa ss/wo+rd\"\xC3\xA9>?";
  struct Case {
    const char* label;
    std::string form;
  };
  const std::vector<Case> cases{
      {"as it is", secret},
      {"standard Base64", "cGEgc3Mvd28rcmQiw6k+Pw=="},
      {"standard Base64 without padding", "cGEgc3Mvd28rcmQiw6k+Pw"},
      {"URL-safe Base64", "cGEgc3Mvd28rcmQiw6k-Pw=="},
      {"URL-safe Base64 without padding", "cGEgc3Mvd28rcmQiw6k-Pw"},
      {"percent-encoded", "pa%20ss%2Fwo%2Brd%22%C3%A9%3E%3F"},
      {"percent-encoded, lower-case hex", "pa%20ss%2fwo%2brd%22%c3%a9%3e%3f"},
      {"form-encoded", "pa+ss%2Fwo%2Brd%22%C3%A9%3E%3F"},
      {"JSON-escaped", "pa ss/wo+rd\\\"\xC3\xA9>?"},
      {"JSON-escaped as ASCII", "pa ss/wo+rd\\\"\\u00e9>?"},
      {"JSON-escaped with escaped slashes", "pa ss\\/wo+rd\\\"\xC3\xA9>?"},
  };
  Redaction redaction({secret});
  for (const auto& c : cases) {
    EXPECT_EQ(scrub("<<" + c.form + ">>", redaction), "<<[redacted]>>") << c.label;
  }
  // A form the caller built: the Basic token of user:password.
  Redaction basic({secret});
  basic.add_form("Ym9iOnBhIHNzL3dvK3JkIsOpPj8=");
  EXPECT_EQ(scrub("Basic Ym9iOnBhIHNzL3dvK3JkIsOpPj8=", basic), "Basic [redacted]");
  EXPECT_EQ(scrub("Basic Ym9iOnBhIHNzL3dvK3JkIsOpPj8=", redaction), "Basic Ym9iOnBhIHNzL3dvK3JkIsOpPj8=")
      << "not derived from the secret alone";

  // Longest first: the forms are listed from the longest down, so a shorter one never splits a longer.
  const auto& forms = redaction.forms();
  for (std::size_t i = 1; i < forms.size(); ++i) EXPECT_GE(forms[i - 1].size(), forms[i].size());
  // A short secret is not redacted in any form.
  Redaction short_one({"a b/+c"});
  EXPECT_TRUE(short_one.forms().empty());
  EXPECT_EQ(scrub("a b/+c YSBiLytj a%20b%2F%2Bc", short_one), "a b/+c YSBiLytj a%20b%2F%2Bc");
  Redaction short_form;
  short_form.add_form("1234567");
  EXPECT_TRUE(short_form.forms().empty());
}

// Long texts are searched for all forms in one pass that samples byte pairs; an occurrence must be found wherever it
// starts relative to the samples, at the very start and end, and next to bytes that look like its beginning.
TEST(Scrub, FindsASecretAnywhereInALongText) {
  const std::string secret = "s3cr3t-v4lue";  // 12 bytes: the shortest of its forms sets the sampling stride
  Redaction redaction({secret});
  struct Filler {
    const char* label;
    char byte;
  };
  for (const auto& filler : std::vector<Filler>{{"plain filler", '.'}, {"filler of the secret's first byte", 's'}}) {
    for (const std::string& form : {secret, text::base64_encode(secret)}) {
      for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{5000}, std::size_t{5001},
                             std::size_t{5002}, std::size_t{5003}, std::size_t{5010}, std::size_t{5011}}) {
        std::string body(8192, filler.byte);
        body.replace(at, form.size(), form);
        std::string expected(8192, filler.byte);
        expected.replace(at, form.size(), REDACTED);
        EXPECT_EQ(scrub(std::string(body), redaction), expected) << filler.label << ", " << form << " at " << at;
      }
      std::string body(8192, filler.byte);
      body.replace(body.size() - form.size(), form.size(), form);
      EXPECT_EQ(scrub(std::string(body), redaction).substr(body.size() - form.size()), REDACTED)
          << filler.label << ", " << form << " at the end";
    }
  }
  // Almost the secret, many times over: nothing to replace, the text comes back as it was.
  std::string near;
  while (near.size() < 10000) near += "s3cr3t-v4lu_";
  EXPECT_EQ(scrub(std::string(near), redaction), near);
  // Forms of different lengths in one long text are each found.
  Redaction two({secret, "another-much-longer-secret-value"});
  std::string both = std::string(6000, '-') + "another-much-longer-secret-value" + std::string(3000, '+') + secret;
  EXPECT_EQ(scrub(std::string(both), two),
            std::string(6000, '-') + "[redacted]" + std::string(3000, '+') + "[redacted]");
}

}  // namespace
}  // namespace zelkor
