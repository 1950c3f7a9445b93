#include "llm/provider_endpoints.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zelkor::llm {
namespace {

// Both names must equal the prefix plus the upper-case provider id that with_test_stand_ins puts
// together.
constexpr const char* ANTHROPIC_SETTING = "ZELKOR_TEST_PROVIDER_ENDPOINT_ANTHROPIC";
constexpr const char* BEDROCK_SETTING = "ZELKOR_TEST_PROVIDER_ENDPOINT_BEDROCK";

// Sets the stand-in settings for one case and clears them again, so no case leaks into another.
class StandInSettings {
 public:
  StandInSettings(const char* anthropic, const char* bedrock) {
    set(ANTHROPIC_SETTING, anthropic);
    set(BEDROCK_SETTING, bedrock);
  }
  ~StandInSettings() {
    ::unsetenv(ANTHROPIC_SETTING);
    ::unsetenv(BEDROCK_SETTING);
  }

 private:
  // A null pointer removes the variable while "" sets it to an empty text; the table has a row for
  // each.
  static void set(const char* name, const char* value) {
    if (value == nullptr)
      ::unsetenv(name);
    else
      ::setenv(name, value, 1);
  }
};

TEST(ProviderStandInTest, TestBuildsSendAProvidersRequestsToALoopbackStandInOnly) {
  const ProviderEndpoints defaults = ProviderEndpoints::defaults();
  struct Case {
    std::string label;
    const char* anthropic;  // nullptr: not set
    const char* bedrock;
    std::string anthropic_origin;  // where anthropic's requests go; empty: its own endpoint
    std::string bedrock_origin;
    // Speaks of the anthropic setting only, as that is the name searched for in the log.
    bool logged;
  };
  const std::vector<Case> cases = {
      {"no setting", nullptr, nullptr, "", "", false},
      {"empty setting", "", "", "", "", false},
      {"loopback address", "http://127.0.0.1:8123", nullptr, "http://127.0.0.1:8123", "", false},
      {"path and credentials dropped", "http://user:pw@127.0.0.1:8123/base?x=1", nullptr, "http://127.0.0.1:8123", "",
       false},
      {"default port spelled out", "http://localhost", nullptr, "http://localhost:80", "", false},
      {"IPv6 loopback", "http://[::1]:9000", "https://127.0.0.2:9443", "http://[::1]:9000", "https://127.0.0.2:9443",
       false},
      {"public host ignored", "https://api.example.com", nullptr, "", "", true},
      {"private network ignored", "http://10.0.0.5:8123", nullptr, "", "", true},
      {"look-alike host ignored", "http://127.0.0.1.evil.example:8123", nullptr, "", "", true},
      {"other scheme ignored", "ftp://127.0.0.1:21", nullptr, "", "", true},
      {"unreadable address ignored", "not a url", nullptr, "", "", true},
      {"one ignored, the other kept", "https://api.example.com", "http://127.0.0.1:7000", "", "http://127.0.0.1:7000",
       true},
  };
  for (const auto& c : cases) {
    // Must exist before with_test_stand_ins reads the environment; its destructor clears both
    // variables at the end of the pass.
    StandInSettings settings(c.anthropic, c.bedrock);
    ::testing::internal::CaptureStderr();
    const ProviderEndpoints endpoints = with_test_stand_ins(defaults);
    const std::string log = ::testing::internal::GetCapturedStderr();

#ifdef ZELKOR_TEST_HOOKS
    // Path and query are there to show that they survive the swap, and "eu-west-1" has to match
    // the "{region}" in the stream pattern.
    const std::string stream_url = "https://api.anthropic.com/v1/messages?beta=true";
    const std::string bedrock_url = "https://bedrock-runtime.eu-west-1.amazonaws.com/model/m/converse-stream";
    EXPECT_EQ(destination(endpoints, "anthropic", stream_url),
              c.anthropic_origin.empty() ? stream_url : c.anthropic_origin + "/v1/messages?beta=true")
        << c.label;
    // The model list address is a field of its own, so it is checked apart from destination.
    EXPECT_EQ(endpoints.anthropic, c.anthropic_origin.empty() ? defaults.anthropic : c.anthropic_origin) << c.label;
    EXPECT_EQ(destination(endpoints, "bedrock", bedrock_url),
              c.bedrock_origin.empty() ? bedrock_url : c.bedrock_origin + "/model/m/converse-stream")
        << c.label;
    EXPECT_EQ(endpoints.bedrock_models, c.bedrock_origin.empty() ? defaults.bedrock_models : c.bedrock_origin)
        << c.label;
    EXPECT_EQ(endpoints.bedrock_control, c.bedrock_origin.empty() ? defaults.bedrock_control : c.bedrock_origin)
        << c.label;
    // The keys still go only to the provider's own endpoint: the stand-in replaces it on the way out.
    EXPECT_EQ(endpoints.stream, defaults.stream) << c.label;
    EXPECT_EQ(log.find(ANTHROPIC_SETTING) != std::string::npos, c.logged) << c.label << ": " << log;
    // An empty text is found at position 0 of any log, so rows with an empty setting would fail
    // this check for no reason.
    if (c.anthropic != nullptr && *c.anthropic != '\0') {
      EXPECT_EQ(log.find(c.anthropic), std::string::npos) << c.label << ": the log repeats the value";
    }
#else
    // Without test hooks the settings are not read at all.
    EXPECT_TRUE(endpoints.stand_ins.empty()) << c.label;
    // Holds for the loopback rows too, although their variables are set at this point.
    EXPECT_EQ(endpoints.anthropic, defaults.anthropic) << c.label;
    EXPECT_EQ(log, "") << c.label;
#endif
  }
}

TEST(ProviderStandInTest, OnlyRequestsToTheProvidersOwnEndpointGoToItsStandIn) {
  ProviderEndpoints endpoints = ProviderEndpoints::defaults();
  endpoints.stand_ins = {{"openai", "http://127.0.0.1:8123"}};
  struct Case {
    std::string provider;
    std::string url;
    std::string expected;
  };
  // The second row matches although its host is upper case and its port is written out, because
  // origins are compared after parsing. The "http" row differs in scheme, and in port as well (80
  // against 443), so it keeps its address. The look-alike host merely begins with the right name.
  const std::vector<Case> cases = {
      {"openai", "https://api.openai.com/v1/chat/completions", "http://127.0.0.1:8123/v1/chat/completions"},
      {"openai", "https://API.OPENAI.COM:443/v1/models?x=1#f", "http://127.0.0.1:8123/v1/models?x=1#f"},
      {"openai", "https://api.openai.com", "http://127.0.0.1:8123"},
      {"openai", "https://api.openai.com.evil.example/v1", "https://api.openai.com.evil.example/v1"},
      {"openai", "http://api.openai.com/v1", "http://api.openai.com/v1"},
      {"openrouter", "https://openrouter.ai/api/v1/chat/completions", "https://openrouter.ai/api/v1/chat/completions"},
      {"anthropic", "https://api.openai.com/v1/messages", "https://api.openai.com/v1/messages"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(destination(endpoints, c.provider, c.url), c.expected) << c.provider << " " << c.url;
  }
}

}  // namespace
}  // namespace zelkor::llm
