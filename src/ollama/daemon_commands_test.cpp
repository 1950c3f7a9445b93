/*
 * Feeds small maps of variables through the lookup function that the configuration accepts, so the
 * process's real environment is neither read nor changed. Each case compares the resulting daemon
 * address, download folder and model store.
 */
#include "ollama/daemon_commands.h"

#include <gtest/gtest.h>

#include <map>

namespace zelkor::ollama {
namespace {

TEST(OllamaConfigTest, EnvironmentSettings) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string base_url;
    std::string download_base;
    std::string model_store;
  };
  const std::string vendor = OllamaConfig{}.download_base;
  const std::vector<Case> cases = {
      {{{"HOME", "/home/u"}}, "http://127.0.0.1:11434", vendor, "/home/u/.ollama/models"},
      {{{"OLLAMA_HOST", "127.0.0.1:4000"}, {"OLLAMA_MODELS", "/data/models"}},
       "http://127.0.0.1:4000",
       vendor,
       "/data/models"},
      {{{"OLLAMA_HOST", ":5000"}, {"HOME", "/h"}}, "http://127.0.0.1:5000", vendor, "/h/.ollama/models"},
      {{{"OLLAMA_HOST", "0.0.0.0"}, {"HOME", "/h"}}, "http://127.0.0.1:11434", vendor, "/h/.ollama/models"},
      {{{"OLLAMA_HOST", "http://localhost:6000/"}, {"HOME", "/h"}},
       "http://localhost:6000",
       vendor,
       "/h/.ollama/models"},
      {{{"ZELKOR_OLLAMA_DOWNLOAD_BASE", "http://127.0.0.1:9/dl/"}, {"HOME", "/h"}},
       "http://127.0.0.1:11434",
       "http://127.0.0.1:9/dl",
       "/h/.ollama/models"},
  };
  for (const auto& c : cases) {
    auto config = OllamaConfig::from_environment([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      // A null pointer stands for an unset variable, as with getenv.
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(config.default_base_url, c.base_url);
    EXPECT_EQ(config.download_base, c.download_base);
    EXPECT_EQ(config.model_store, c.model_store);
  }
}

}  // namespace
}  // namespace zelkor::ollama
