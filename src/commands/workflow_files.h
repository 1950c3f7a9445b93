#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_table.h"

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

// The largest file read_workflow_file reads; a workflow is far smaller, a device or a log can be endless.
inline constexpr std::uint64_t MAX_WORKFLOW_FILE_BYTES = 64ull << 20;

// Marks the temporary files of write_workflow_file: "." + target name + marker + random digits.
inline constexpr std::string_view TEMPORARY_MARKER = ".zelkor-write-";
// A temporary file of a target this old is the leftover of a write that was killed, removed by the next write.
inline constexpr std::chrono::minutes STALE_TEMPORARY_AGE{5};

// The whole text of a regular file of at most MAX_WORKFLOW_FILE_BYTES; anything else is refused without
// waiting (a named pipe, a device).
std::expected<std::string, std::string> read_workflow_file(const std::filesystem::path& path);

// Creates missing parent folders, then replaces the file atomically: a temporary file in the same folder,
// flushed to disk, then renamed over the target, so a failure never leaves a half-written workflow. A path
// that is a symbolic link is written through to the file it points at, and an existing file keeps its mode.
std::expected<void, std::string> write_workflow_file(const std::filesystem::path& path, const std::string& content);

// The refusal of a path argument that holds a NUL character (no file name can), or nullopt.
std::optional<std::string> check_path_argument(std::string_view command, std::string_view path);

}  // namespace zelkor::commands
