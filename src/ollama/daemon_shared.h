#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_table.h"
#include "lib/curl_stream.h"
#include "ollama/daemon_commands.h"

// What the status, pull and install commands share; add_ollama_commands registers their handlers.
namespace zelkor::ollama {

// One event of a pull or an install on the ollama-event channel.
void emit(CommandEnv& env, const std::string& id, std::string_view kind, std::optional<std::string> data = {});

// "404 Not Found", or the code alone when it has no reason phrase.
std::string status_text(long status);
bool success(long status);

// A whole small answer (version, tags, checksum list).
struct Fetched {
  net::TransferResult result;
  std::string body;
};

Fetched fetch(const std::string& url, const OllamaConfig& config, bool download = false,
              std::size_t limit = 8 * 1024 * 1024, long idle_seconds = 0);

CommandResult daemon_status(const Json& args, const OllamaConfig& config);
CommandResult disk_free(const OllamaConfig& config);

CommandResult pull_model(const Json& args, CommandEnv& env, const OllamaConfig& config);
void cancel_pull(std::string_view id);
void cancel_all_pulls();

CommandResult install_daemon(const Json& args, CommandEnv& env, const OllamaConfig& config);
// Set at application exit: a running install stops its download.
void stop_installs();

}  // namespace zelkor::ollama
