#include "llm/model_lists.h"

#include <gtest/gtest.h>

#include "lib/testing/fakes.h"
#include "lib/testing/replay_server.h"
#include "llm/provider_endpoints.h"

namespace zelkor::llm {
namespace {

using testing::ReplayServer;
using testing::Reply;
using zelkor::testing::FakeEnv;
using zelkor::testing::invoke;

using Ids = std::vector<std::string>;

class CountingSecrets : public SecretReader {
 public:
  int reads = 0;
  std::expected<std::optional<std::string>, std::string> read_secret_value(std::string_view) override {
    ++reads;
    return std::optional<std::string>{"k"};
  }
};

Reply json_reply(std::string body, int status = 200) {
  return Reply{.status = status, .content_type = "application/json", .chunks = {std::move(body)}};
}

class ModelListTest : public ::testing::Test {
 protected:
  ReplayServer server;
  FakeEnv fake;
  CommandTable table;
  void SetUp() override {
    ModelCommandConfig config;
    config.endpoints.anthropic = config.endpoints.openai = config.endpoints.openrouter = config.endpoints.gemini =
        config.endpoints.bedrock_models = config.endpoints.bedrock_control = server.origin();
    add_model_commands(table, config);
    for (const char* provider : {"anthropic", "openai", "openrouter", "gemini", "bedrock"}) {
      fake.secrets.set(provider, std::string("key-of-") + provider + "/+=");
    }
  }
};

TEST_F(ModelListTest, EachProviderIsAskedWithItsPathAndHeaders) {
  server.serve("/v1/models", json_reply(R"({"data":[{"id":"b"},{"id":"a"},{"object":"model"}]})"));
  server.serve("/api/v1/models", json_reply(R"({"data":[{"id":"z/x"},{"id":"a/y"}]})"));
  server.serve(
      "/v1beta/models",
      json_reply(R"({"models":[{"name":"models/gemini-2.5-pro"},{"name":"tunedModels/t"},{"name":"models/"}]})"));
  struct Case {
    std::string provider;
    std::string path;
    std::string header;
    std::string header_value;
    Ids ids;
  };
  const std::vector<Case> cases = {
      {"anthropic", "/v1/models?limit=1000", "x-api-key", "key-of-anthropic/+=", {"a", "b"}},
      {"openai", "/v1/models", "Authorization", "Bearer key-of-openai/+=", {"a", "b"}},
      {"openrouter", "/api/v1/models", "Authorization", "Bearer key-of-openrouter/+=", {"a/y", "z/x"}},
      {"gemini",
       "/v1beta/models?key=key-of-gemini%2F%2B%3D",
       "Authorization",
       "",
       {"", "gemini-2.5-pro", "tunedModels/t"}},
      {" \topenai\n", "/v1/models", "Authorization", "Bearer key-of-openai/+=", {"a", "b"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto result = invoke(table, "list_provider_models", {{"provider", c.provider}}, fake.env);
    ASSERT_TRUE(result) << c.provider << ": " << result.error();
    EXPECT_EQ(result->get<Ids>(), c.ids) << c.provider;
    auto seen = server.seen().at(i);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, c.path) << c.provider;
    EXPECT_EQ(seen.header(c.header), c.header_value) << c.provider;
  }
  EXPECT_EQ(server.seen().at(0).header("anthropic-version"), "2023-06-01");
}

TEST_F(ModelListTest, BedrockListsUseTheRegionAndTheBedrockKey) {
  server.serve("/v1/models", json_reply(R"({"data":[{"id":"amazon.nova-pro-v1:0"},{"id":"anthropic.claude"}]})"));
  server.serve(
      "/inference-profiles",
      json_reply(R"({"inferenceProfileSummaries":[{"inferenceProfileId":"us.b"},{"inferenceProfileId":"us.a"}]})"));
  auto models = invoke(table, "list_bedrock_models", {{"region", " us-east-1 "}}, fake.env);
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(models->get<Ids>(), (Ids{"amazon.nova-pro-v1:0", "anthropic.claude"}));
  auto profiles = invoke(table, "list_bedrock_inference_profiles", {{"region", "eu-west-1"}}, fake.env);
  ASSERT_TRUE(profiles) << profiles.error();
  EXPECT_EQ(profiles->get<Ids>(), (Ids{"us.a", "us.b"}));
  EXPECT_EQ(server.seen().at(1).path, "/inference-profiles?typeEquals=SYSTEM_DEFINED&maxResults=1000");
  EXPECT_EQ(server.seen().at(1).header("Authorization"), "Bearer key-of-bedrock/+=");
}

TEST_F(ModelListTest, Refusals) {
  fake.secrets.set("ollama", "x");
  struct Case {
    std::string command;
    std::string argument;
    std::string message;
    bool reads_keychain;
  };
  const std::vector<Case> cases = {
      {"list_provider_models", "ollama", "Provider 'ollama' has no models endpoint.", true},
      {"list_provider_models", "lmstudio", "No lmstudio API key configured. Add one in Settings → API Keys.", true},
      {"list_provider_models", "conn:db:password", "Unknown provider 'conn:db:password'.", false},
      {"list_bedrock_models", "   ", "Choose an AWS region first.", false},
      {"list_bedrock_inference_profiles", "", "Choose an AWS region first.", false},
      {"list_bedrock_models", "us-east-1.evil.example/#", "'us-east-1.evil.example/#' is not an AWS region name.",
       false},
  };
  for (const auto& c : cases) {
    CountingSecrets counting;
    CommandEnv env{fake.events, counting, fake.paths};
    // The counting store answers for every key, so only the MapSecretReader run can say "no key".
    CommandEnv& used = c.message.starts_with("No ") ? fake.env : env;
    std::string key = c.command == "list_provider_models" ? "provider" : "region";
    auto result = invoke(table, c.command, {{key, c.argument}}, used);
    ASSERT_FALSE(result) << c.argument;
    EXPECT_EQ(result.error(), c.message);
    if (&used == &env) {
      EXPECT_EQ(counting.reads > 0, c.reads_keychain) << c.argument;
    }
  }
  fake.secrets.fail_with("Could not access the OS keychain: no service");
  EXPECT_EQ(invoke(table, "list_bedrock_models", {{"region", "us-east-1"}}, fake.env).error(),
            "Could not access the OS keychain: no service");
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(ModelListTest, WithoutAStoredKeyNothingIsAsked) {
  FakeEnv empty;  // a keychain without provider keys
  struct Case {
    std::string command;
    Json args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"list_provider_models",
       {{"provider", "gemini"}},
       "No gemini API key configured. Add one in Settings → API Keys."},
      {"list_provider_models",
       {{"provider", "ollama"}},
       "No ollama API key configured. Add one in Settings → API Keys."},
      {"list_bedrock_models",
       {{"region", "us-east-1"}},
       "No Bedrock API key configured. Add one in Settings → API Keys."},
      {"list_bedrock_inference_profiles",
       {{"region", "us-east-1"}},
       "No Bedrock API key configured. Add one in Settings → API Keys."},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(table, c.command, c.args, empty.env).error(), c.message) << c.command;
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(ModelListTest, FailuresNameTheProviderAndNeverTheKey) {
  std::string long_body(1000, 'x');
  server.serve("/v1/models", json_reply(long_body, 401));
  server.serve("/v1beta/models", json_reply(R"({"models": [ broken)"));
  server.serve("/inference-profiles", json_reply("{}", 503));

  auto unauthorized = invoke(table, "list_provider_models", {{"provider", "openai"}}, fake.env);
  EXPECT_EQ(unauthorized.error(), "openai models request failed (401 Unauthorized): " + long_body.substr(0, 300));
  auto broken = invoke(table, "list_provider_models", {{"provider", "gemini"}}, fake.env);
  std::string text = broken.error().get<std::string>();
  EXPECT_TRUE(text.starts_with("Could not parse the gemini models response: ")) << text;
  EXPECT_EQ(text.find("key-of-gemini"), std::string::npos);
  EXPECT_EQ(text.find("key-of-gemini%2F"), std::string::npos);
  EXPECT_EQ(invoke(table, "list_bedrock_inference_profiles", {{"region", "us-west-2"}}, fake.env).error(),
            "Bedrock inference-profiles request failed (503 Service Unavailable): {}");

  CommandTable closed;
  ModelCommandConfig config;
  config.endpoints.openai = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  add_model_commands(closed, config);
  auto unreachable = invoke(closed, "list_provider_models", {{"provider", "openai"}}, fake.env);
  EXPECT_TRUE(unreachable.error().get<std::string>().starts_with("Could not reach openai: ")) << unreachable.error();
}

TEST_F(ModelListTest, EchoedFormsOfTheKeyAreRedacted) {
  // The openai key is "key-of-openai/+=": each form in which a provider might quote it back.
  struct Case {
    std::string label;
    std::string echo;
  };
  const std::vector<Case> cases = {
      {"as sent", "key-of-openai/+="},
      {"percent-encoded", "key-of-openai%2F%2B%3D"},
      {"percent-encoded in lower case", "key-of-openai%2f%2b%3d"},
      {"Base64", "a2V5LW9mLW9wZW5haS8rPQ=="},
      {"Base64 without padding", "a2V5LW9mLW9wZW5haS8rPQ"},
      {"JSON with escaped slash", "key-of-openai\\/+="},
  };
  for (const auto& c : cases) {
    server.serve("/v1/models", json_reply(R"({"error":"bad key )" + c.echo + R"("})", 401));
    auto result = invoke(table, "list_provider_models", {{"provider", "openai"}}, fake.env);
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error(), R"(openai models request failed (401 Unauthorized): {"error":"bad key [redacted]"})")
        << c.label;
  }
}

TEST(ModelListReader, Documents) {
  struct Case {
    std::string label;
    ModelListFormat format;
    std::string body;
    std::optional<Ids> ids;  // nothing: unreadable
  };
  const std::vector<Case> cases = {
      {"sorted by bytes, duplicates once, case kept", ModelListFormat::ProviderModels,
       R"({"data":[{"id":"gpt-b"},{"id":"GPT-B"},{"id":"gpt-b"},{"id":"a"}]})", Ids{"GPT-B", "a", "gpt-b"}},
      {"missing list is empty", ModelListFormat::ProviderModels, R"({"object":"list"})", Ids{}},
      {"entry without id skipped", ModelListFormat::ProviderModels, R"({"data":[{"id":"x"},{}]})", Ids{"x"}},
      {"empty id kept", ModelListFormat::ProviderModels, R"({"data":[{"id":""}]})", Ids{""}},
      {"unknown fields ignored", ModelListFormat::ProviderModels, R"({"data":[{"id":"x","owned_by":"me"}],"more":1})",
       Ids{"x"}},
      {"field given twice", ModelListFormat::ProviderModels, R"({"data":[{"id":"x","id":"y"}]})", std::nullopt},
      {"list given twice", ModelListFormat::ProviderModels, R"({"data":[],"data":[]})", std::nullopt},
      {"id of the wrong type", ModelListFormat::ProviderModels, R"({"data":[{"id":5}]})", std::nullopt},
      {"not json", ModelListFormat::ProviderModels, "<html>", std::nullopt},
      {"gemini prefix removed", ModelListFormat::GeminiModels,
       R"({"models":[{"name":"models/b"},{"name":"models/a"}]})", Ids{"a", "b"}},
      {"bedrock entry without id", ModelListFormat::BedrockModels, R"({"data":[{"id":"a"},{"object":"model"}]})",
       std::nullopt},
      {"profile without id", ModelListFormat::InferenceProfiles, R"({"inferenceProfileSummaries":[{}]})", std::nullopt},
      {"profiles", ModelListFormat::InferenceProfiles,
       R"({"inferenceProfileSummaries":[{"inferenceProfileId":"eu.x"}]})", Ids{"eu.x"}},
  };
  for (const auto& c : cases) {
    auto ids = read_model_list(c.body, c.format);
    if (c.ids) {
      ASSERT_TRUE(ids) << c.label << ": " << ids.error();
      EXPECT_EQ(*ids, *c.ids) << c.label;
    } else {
      EXPECT_FALSE(ids) << c.label;
    }
  }
}

TEST(ProviderEndpointsTest, KeysGoOnlyToTheProvidersOwnEndpoint) {
  const ProviderEndpoints endpoints = ProviderEndpoints::defaults();
  struct Case {
    std::string provider;
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"openai", "https://api.openai.com/v1/chat/completions", true},
      {"openai", "HTTPS://API.OPENAI.COM/v1/chat/completions", true},
      {"openai", "https://api.openai.com:443/v1/chat/completions", true},
      {"openai", "http://api.openai.com/v1/chat/completions", false},
      {"openai", "https://api.openai.com:8443/v1", false},
      {"openai", "https://api.openai.com.evil.example/v1", false},
      {"openai", "https://api.openai.com@evil.example/v1", false},
      {"openai", "https://evil.example/?u=https://api.openai.com", false},
      {"openai", "https://{{API_KEY}}.api.openai.com/v1", false},
      {"anthropic", "https://api.openai.com/v1/messages", false},
      {"anthropic", "https://api.anthropic.com/v1/messages", true},
      {"gemini", "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions", true},
      {"openrouter", "https://openrouter.ai/api/v1/chat/completions", true},
      {"bedrock", "https://bedrock-runtime.eu-central-1.amazonaws.com/model/a%3A0/converse", true},
      {"bedrock", "https://bedrock-runtime.a.b.amazonaws.com/model/x/converse", false},
      {"bedrock", "https://bedrock-runtime.evil.example/.amazonaws.com", false},
      {"bedrock", "https://bedrock-runtime..amazonaws.com/", false},
      {"ollama", "http://127.0.0.1:11434/v1/chat/completions", true},
      {"lmstudio", "http://localhost:1234/v1/chat/completions", true},
      {"ollama", "http://[::1]:11434/v1/chat/completions", true},
      {"ollama", "http://10.0.0.5:11434/v1/chat/completions", false},
      {"ollama", "http://127.0.0.1.evil.example/", false},
      {"zelkor-cloud", "https://openrouter.ai/api/v1/chat/completions", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_may_go_to(endpoints, c.provider, c.url), c.allowed) << c.provider << " " << c.url;
  }
}

}  // namespace
}  // namespace zelkor::llm
