#include "commands/workflow_files.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace zelkor::commands {
namespace {

std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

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
  if (auto pretty = trim(release.pretty_name); !pretty.empty()) return pretty;
  auto name = trim(release.name);
  auto version = trim(release.version);
  if (version.empty()) version = trim(release.kernel_version);
  if (!name.empty() && !version.empty()) return name + " " + version;
  if (!name.empty()) return name;
  if (!version.empty()) return version;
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

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = bytes[i];
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 0x2) return false;
    }
    if (length > 1) {
      unsigned char d = bytes[i + 1];
      if ((length == 2 && c < 0xc2) || (length == 3 && c == 0xe0 && d < 0xa0) ||
          (length == 3 && c == 0xed && d >= 0xa0) || (length == 4 && c == 0xf0 && d < 0x90) ||
          (length == 4 && (c > 0xf4 || (c == 0xf4 && d >= 0x90)))) {
        return false;
      }
    }
    i += length;
  }
  return true;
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
  auto text = out.str();
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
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
