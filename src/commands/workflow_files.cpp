#include "commands/workflow_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>

#include "lib/text.h"
#include "lib/text_utf8.h"

namespace zelkor::commands {
namespace {

std::string unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string reason(int error) {
  return std::strerror(error);
}

}  // namespace

std::string os_version_text(const OsRelease& release) {
  using text::trim_spaces_and_newlines;
  if (auto pretty = trim_spaces_and_newlines(release.pretty_name); !pretty.empty()) return std::string(pretty);
  std::string name(trim_spaces_and_newlines(release.name));
  std::string_view version = trim_spaces_and_newlines(release.version);
  if (version.empty()) version = trim_spaces_and_newlines(release.kernel_version);
  if (!name.empty() && !version.empty()) return name + " " + std::string(version);
  if (!name.empty()) return name;
  if (!version.empty()) return std::string(version);
  return "unknown";
}

OsRelease current_os_release() {
  OsRelease release;
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      auto equals = line.find('=');
      if (equals == std::string::npos) continue;
      auto key = line.substr(0, equals);
      auto value = unquote(line.substr(equals + 1));
      if (key == "PRETTY_NAME") release.pretty_name = value;
      if (key == "NAME") release.name = value;
      if (key == "VERSION_ID") release.version = value;
    }
    break;
  }
  utsname system{};
  if (uname(&system) == 0) {
    if (release.name.empty()) release.name = system.sysname;
    release.kernel_version = system.release;
  }
  return release;
}

namespace {

// A descriptor closed with its owner.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The file that a write of `path` replaces: the path itself, or the end of its chain of symbolic links (which
// need not exist yet), so a link keeps pointing at the user's file instead of being replaced by a copy.
std::expected<std::filesystem::path, int> final_target(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return std::unexpected(errno);
    }
    if (!S_ISLNK(info.st_mode)) return path;
    std::error_code error;
    auto link = std::filesystem::read_symlink(path, error);
    if (error) return std::unexpected(error.value());
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return std::unexpected(ELOOP);
}

// Temporary files of a write are named after their target, so the next write of that file can tell its own
// leftovers (from a write that was killed) from anything else in the folder.
std::string temporary_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + std::string(TEMPORARY_MARKER);
}

// Removes leftovers of earlier writes of `target` that are old enough that no write can still be using them.
void remove_stale_temporaries(const std::filesystem::path& folder, const std::filesystem::path& target) {
  auto prefix = temporary_prefix(target);
  std::error_code error;
  auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    auto name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::error_code entry_error;
    if (!entry.is_regular_file(entry_error) || entry.is_symlink(entry_error)) continue;
    auto written = entry.last_write_time(entry_error);
    if (entry_error || now - written < STALE_TEMPORARY_AGE) continue;
    std::filesystem::remove(entry.path(), entry_error);
  }
}

}  // namespace

std::expected<std::string, std::string> read_workflow_file(const std::filesystem::path& path) {
  auto fail = [&](const std::string& why) {
    return std::unexpected("Could not read workflow '" + path.string() + "': " + why);
  };
  // Non-blocking, so a named pipe or a device answers at once instead of holding the worker until it has data.
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.fd < 0) return fail(reason(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return fail(reason(errno));
  if (S_ISDIR(info.st_mode)) return fail(reason(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("Not a regular file");
  const std::string too_large = "File is larger than " + std::to_string(MAX_WORKFLOW_FILE_BYTES >> 20) + " MiB";
  if (static_cast<std::uint64_t>(info.st_size) > MAX_WORKFLOW_FILE_BYTES) return fail(too_large);
  // The size is checked again while reading: a file may grow, and some (under /proc) report none at all.
  std::string text;
  char buffer[65536];
  while (true) {
    auto n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(reason(errno));
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > MAX_WORKFLOW_FILE_BYTES) return fail(too_large);
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!text::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

std::expected<void, std::string> write_workflow_file(const std::filesystem::path& path, const std::string& content) {
  auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return std::unexpected("Could not create folder '" + parent.string() + "': " + error.message());
  }
  auto fail = [&](int error) {
    return std::unexpected("Could not write workflow '" + path.string() + "': " + reason(error));
  };
  auto target = final_target(path);
  if (!target) return fail(target.error());
  auto folder = target->parent_path().empty() ? std::filesystem::path(".") : target->parent_path();
  remove_stale_temporaries(folder, *target);

  // An existing file keeps its permissions (a private 0600 file stays private); a new one gets the usual mode.
  std::optional<mode_t> kept_mode;
  if (struct stat info{}; ::stat(target->c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    kept_mode = info.st_mode & 07777;
  }
  std::random_device random;
  auto temporary = folder / (temporary_prefix(*target) + std::to_string(random()));
  Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (file.fd < 0) return fail(errno);
  auto discard = [&](int error) {
    ::unlink(temporary.c_str());
    return fail(error);
  };
  if (kept_mode && ::fchmod(file.fd, *kept_mode) != 0) return discard(errno);
  std::size_t written = 0;
  while (written < content.size()) {
    auto n = ::write(file.fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(file.fd) != 0) return discard(errno);
  int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return discard(errno);
  if (::rename(temporary.c_str(), target->c_str()) != 0) return discard(errno);
  return {};
}

std::optional<std::string> check_path_argument(std::string_view command, std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return std::nullopt;
  return argument_error(command, "path", "the path holds a NUL character, which no file name can.");
}

}  // namespace zelkor::commands
