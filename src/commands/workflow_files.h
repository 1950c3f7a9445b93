#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zelkor::commands {

struct OsRelease {
  std::string pretty_name;  // the long version text, e.g. "Debian GNU/Linux 12 (bookworm)"
  std::string name;
  std::string version;
  std::string kernel_version;
};

// The answer of os_version from what the system reports.
std::string os_version_text(const OsRelease& release);
OsRelease current_os_release();

std::expected<std::string, std::string> read_workflow_file(const std::filesystem::path& path);

// Creates missing parent folders, then replaces the file atomically: a temporary file in the same folder,
// flushed to disk, then renamed over the target, so a failure never leaves a half-written workflow.
std::expected<void, std::string> write_workflow_file(const std::filesystem::path& path, const std::string& content);

}  // namespace zelkor::commands
