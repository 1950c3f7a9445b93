#include "commands/workflow_files.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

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

std::expected<std::string, std::string> read_workflow_file(const std::filesystem::path& path) {
  auto fail = [&](const std::string& why) {
    return std::unexpected("Could not read workflow '" + path.string() + "': " + why);
  };
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return fail(reason(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(reason(errno ? errno : ENOENT));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return fail(reason(EIO));
  auto content = out.str();
  if (!text::is_valid_utf8(content)) return fail("stream did not contain valid UTF-8");
  return content;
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
  std::random_device random;
  auto temporary = (parent.empty() ? std::filesystem::path(".") : parent) /
                   ("." + path.filename().string() + ".tmp-" + std::to_string(random()));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno);
  std::size_t written = 0;
  while (written < content.size()) {
    auto n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return fail(saved);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return fail(saved);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return fail(saved);
  }
  return {};
}

}  // namespace zelkor::commands
