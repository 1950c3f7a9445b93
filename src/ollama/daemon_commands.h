#pragma once

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/command_table.h"

namespace zelkor::ollama {

inline constexpr std::string_view OLLAMA_EVENT = "ollama-event";

// Where the local model daemon lives and where its Linux build is downloaded from.
struct OllamaConfig {
  // The daemon's address when the caller gives none, and where a freshly started daemon is awaited.
  std::string default_base_url = "http://127.0.0.1:11434";
  // The vendor's release folder: the archive and the SHA-256 list published beside it.
  std::string download_base = "https://github.com/ollama/ollama/releases/latest/download";
  std::string checksum_file = "sha256sum.txt";
  std::string archive_name;  // empty: chosen by the machine's architecture
  std::string vendor_site = "ollama.com";
  long poll_limit_seconds = 30;
  long poll_interval_seconds = 2;
  long connect_timeout_seconds = 30;
  // A pull may sit silent while the daemon verifies a large layer.
  long idle_timeout_seconds = 300;
  long download_idle_timeout_seconds = 120;
  // Status checks answer quickly, also when a daemon accepts but never replies.
  long status_idle_timeout_seconds = 10;
  // The daemon's model store, whose disk `disk_free` measures.
  std::filesystem::path model_store;

  // The defaults, changed by ZELKOR_OLLAMA_DOWNLOAD_BASE, OLLAMA_HOST and OLLAMA_MODELS (and HOME).
  static OllamaConfig from_environment(const std::function<const char*(const char*)>& get = ::getenv);
};

// The five daemon commands with the given configuration.
void add_ollama_commands(CommandTable& table, const OllamaConfig& config);

// Pull registry size (tests check that nothing is left behind).
std::size_t active_pull_count();

// "<status> <percent>%" or the status alone, for one progress line of the daemon; nothing when unreadable.
std::optional<std::string> progress_text(std::string_view line);

// Unpacks a tar archive (any compression libarchive knows) into `target`, refusing entries that would land
// outside it. The error is a short description.
std::expected<void, std::string> unpack_archive(const std::filesystem::path& archive,
                                                const std::filesystem::path& target);

}  // namespace zelkor::ollama
