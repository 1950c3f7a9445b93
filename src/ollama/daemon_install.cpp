/*
 * Downloads the daemon's archive, checks it against the published SHA-256, unpacks it, starts the
 * daemon and waits until it answers. The steps run in that order on the calling thread, and the
 * first failure ends the install with a rejection text. The digest is fetched before the archive,
 * and unpacking starts only once both digests agree. A cancel signal shared by the whole process
 * ends the archive download and the wait for the daemon. The archive reader at the end confines
 * entry names to the folder it is given.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <expected>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/child_spawn.h"
#include "lib/text.h"
#include "ollama/daemon_shared.h"

namespace zelkor::ollama {

using net::CancelSignal;
using net::TransferOutcome;

namespace {

// Upper bound handed to the fetch of the checksum list, which is held in memory as one string.
constexpr std::size_t CHECKSUM_LIST_LIMIT = 1024 * 1024;

// One signal serves all installs, so cancelling it reaches each running one. The function-local
// static is built on first use, which C++ makes thread-safe.
CancelSignal& install_shutdown() {
  static CancelSignal signal;
  return signal;
}

// Goes by the machine name the kernel reports. A name such as "i686" gives nothing, and the
// install is then refused unless the configuration names an archive itself.
std::optional<std::string> linux_archive_name() {
  utsname machine{};
  if (::uname(&machine) != 0) return std::nullopt;
  std::string_view arch = machine.machine;
  if (arch == "x86_64") return "ollama-linux-amd64.tgz";
  if (arch == "aarch64" || arch == "arm64") return "ollama-linux-arm64.tgz";
  return std::nullopt;
}

// The hex digest listed for `name` in a sha256sum-style list ("<hex>  ./name" or "<hex> *name").
std::optional<std::string> listed_digest(const std::string& list, const std::string& name) {
  std::stringstream in(list);
  for (std::string line; std::getline(in, line);) {
    std::stringstream fields(line);
    std::string digest, file;
    fields >> digest >> file;
    if (!file.empty() && file.front() == '*') file.erase(0, 1);
    if (file.starts_with("./")) file.erase(0, 2);
    // A SHA-256 is 32 bytes, hence 64 hex digits. A malformed line is skipped rather than ending
    // the search, so a later good line for the same name still counts.
    if (file != name || digest.size() != 64) continue;
    // Lower case matches what hex() produces, since the two digests are later compared as plain
    // strings.
    digest = text::ascii_lower(digest);
    if (digest.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    return digest;
  }
  return std::nullopt;
}

// Writes the high four bits first, so the byte 0xA7 becomes "a7".
std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += DIGITS[bytes[i] >> 4];
    out += DIGITS[bytes[i] & 15];
  }
  return out;
}

// Removes a file when it goes out of scope.
struct FileCleanup {
  // An empty path means there is nothing to remove. A copy of this object would remove the same
  // file a second time, so keep one per file.
  std::filesystem::path path;
  ~FileCleanup() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove(path, ignored);
  }
};

// Starts "<bin> serve" in its own session so it outlives this process like a started application; it keeps none of
// the app's sockets and files open (a listener's port, a stream's connection).
void start_daemon(const std::filesystem::path& bin, const std::filesystem::path& log, const std::string& host) {
  // Append mode lets stdout and stderr share the descriptor without overwriting each other. If the
  // log cannot be opened, no daemon is started and nothing is returned; the caller learns of it
  // only through await_daemon().
  int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) return;
  auto pid = spawn_child({.program = bin.string(),
                          .args = {"serve"},
                          .environment = environment_with({{"OLLAMA_HOST", host}}),
                          .stdout_fd = log_fd,
                          .stderr_fd = log_fd,
                          .lifetime = ChildLifetime::Detached});
  ::close(log_fd);
  // Reap it whenever it ends, so it never lingers as a zombie of the app.
  if (pid) std::thread([pid = *pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

std::string host_of(const std::string& base_url) {
  std::string host = base_url;
  if (auto scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
  if (auto slash = host.find('/'); slash != std::string::npos) host.resize(slash);
  return host;
}

// One install: its steps send their progress and error events under the request id. A failed step gives
// the rejection text, after its error event where the page is told of it.
class Installer {
 public:
  // Keeps references to the environment and the configuration, so both must outlive the installer.
  Installer(CommandEnv& env, std::string id, const OllamaConfig& config)
      : m_env(env), m_id(std::move(id)), m_config(config) {}

  // The "done" event is sent only after the daemon has answered, and before the command's own
  // result is returned.
  CommandResult run() {
    auto archive_name = m_config.archive_name.empty() ? linux_archive_name() : std::optional(m_config.archive_name);
    if (!archive_name) return fail("Automatic installation of Ollama needs a 64-bit x86 or ARM Linux system.");
    progress("Downloading Ollama installer...");
    if (auto installed = install(*archive_name); !installed) return fail(installed.error());
    progress("Ollama daemon is running.");
    emit(m_env, m_id, "done");
    return Json(nullptr);
  }

 private:
  template <class T>
  using Step = std::expected<T, std::string>;

  void progress(std::string text) { emit(m_env, m_id, "progress", std::move(text)); }

  // For failures that the page hears about as an event as well. The event text and the rejection
  // may differ; steps that return a plain unexpected value give the rejection alone.
  std::unexpected<std::string> reported(std::string event_text, std::string message) {
    emit(m_env, m_id, "error", std::move(event_text));
    return std::unexpected(std::move(message));
  }

  std::unexpected<std::string> http_failure(long status) {
    return reported("HTTP " + status_text(status) + " from " + m_config.vendor_site,
                    "Download failed: HTTP " + status_text(status));
  }

  Step<void> install(const std::string& archive_name) {
    auto expected = published_digest(archive_name);
    if (!expected) return std::unexpected(expected.error());

    // mkstemp replaces the X characters in this string with the name it really used, so the
    // cleanup object must be made after the call. From then on the file is removed on each way
    // out, including success.
    std::string pattern = (std::filesystem::temp_directory_path() / "zelkor-ollama-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return std::unexpected("Failed to create temp file: " + std::string(std::strerror(errno)));
    FileCleanup cleanup{pattern};
    // Ownership of the descriptor passes to download_into(), so it must not be closed here.
    auto digest = download_into(fd, archive_name);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != *expected) {
      std::string text =
          "The downloaded " + archive_name + " does not match its published SHA-256; nothing was installed.";
      return reported(text, text);
    }

    progress("Installing Ollama...");
    auto target = unpack_into_place(pattern, archive_name);
    if (!target) return std::unexpected(target.error());

    progress("Ollama installed. Launching...");
    // The log sits inside the install folder, which unpack_into_place() replaces, so each install
    // begins with a new log.
    start_daemon(*target / "bin" / "ollama", *target / "serve.log", host_of(m_config.default_base_url));
    if (!await_daemon()) return std::unexpected("Ollama daemon did not start within the timeout.");
    return {};
  }

  // The digest the vendor publishes beside the archive; nothing is unpacked or started without it.
  Step<std::string> published_digest(const std::string& archive_name) {
    Fetched sums = fetch(m_config.download_base + "/" + m_config.checksum_file, m_config, true, CHECKSUM_LIST_LIMIT);
    if (sums.result.outcome == TransferOutcome::SendFailed) {
      return std::unexpected("Failed to download Ollama: " + sums.result.error);
    }
    if (!success(sums.result.status)) return http_failure(sums.result.status);
    // A list that did not arrive completely counts as unreadable, even if the wanted line is
    // already in it.
    auto expected =
        sums.result.outcome == TransferOutcome::Completed ? listed_digest(sums.body, archive_name) : std::nullopt;
    if (!expected) {
      std::string text = "The published SHA-256 of " + archive_name + " could not be read.";
      return reported(text, text);
    }
    return *expected;
  }

  // Writes the archive into `fd`, which it closes, and answers the SHA-256 of what arrived.
  Step<std::string> download_into(int fd, const std::string& archive_name) {
    if (sodium_init() < 0) {
      ::close(fd);
      return std::unexpected("Failed to download Ollama: the hash library could not start");
    }
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    // The head callback fills in status and length before the body callback relies on them. A
    // length of zero or less means no percentage can be given.
    long status = 0;
    long long length = -1;
    unsigned long long received = 0;
    long last_percent = -1;
    std::optional<std::string> write_error;

    net::TransferRequest request;
    request.url = m_config.download_base + "/" + archive_name;
    request.connect_timeout_seconds = m_config.connect_timeout_seconds;
    request.idle_timeout_seconds = m_config.download_idle_timeout_seconds;
    request.follow_redirects = true;
    net::TransferHandler handler;
    handler.on_head = [&](long code, long long announced) {
      status = code;
      length = announced;
    };
    handler.on_body = [&](std::string_view chunk) {
      // Refusing the body of an unsuccessful answer keeps an error page out of the file and the
      // hash.
      if (!success(status)) return false;
      const char* data = chunk.data();
      std::size_t left = chunk.size();
      // write() may take only part of the data: if 4096 of 16384 bytes are accepted, the loop goes
      // on with the remaining 12288. An interrupted call is repeated from the same position.
      while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
          if (errno == EINTR) continue;
          write_error = std::strerror(errno);
          return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
      }
      // Hashing follows the complete write of the chunk, so the digest covers the same bytes, in
      // the same order, as the file.
      crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
      received += chunk.size();
      if (length > 0) {
        // With 512 of 2048 bytes received the share is 25.0. The cast drops fractions, so 25.9
        // still shows as 25% and sends no new event.
        double share = static_cast<double>(received) / static_cast<double>(length) * 100.0;
        long percent = static_cast<long>(std::clamp(share, 0.0, 4294967295.0));
        // One event per whole percent: a large archive arrives in tens of thousands of chunks.
        if (percent != last_percent) progress("Downloading... " + std::to_string(percent) + "%");
        last_percent = percent;
      }
      return true;
    };
    handler.should_stop = [] { return install_shutdown().cancelled(); };
    net::TransferResult result = net::run_transfer(request, handler, &install_shutdown());
    // close() can report a write error that earlier calls did not, so its result counts as part of
    // writing the file.
    bool closed = ::close(fd) == 0;

    if (result.outcome == TransferOutcome::SendFailed) {
      return std::unexpected("Failed to download Ollama: " + result.error);
    }
    // The order of these checks picks the message. A body callback that returns false also stops
    // the transfer, so the HTTP status and the write error are looked at before the general stream
    // error.
    if (!success(status)) return http_failure(status);
    if (write_error || !closed) {
      return std::unexpected("Failed to write installer: " + write_error.value_or(std::strerror(errno)));
    }
    if (result.outcome != TransferOutcome::Completed) {
      std::string text = "Download stream error: " + (result.error.empty() ? std::string("stopped") : result.error);
      return reported(text, text);
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash, digest);
    return hex(digest, sizeof(digest));
  }

  // Unpacks into a staging folder beside the target, then puts it in the target's place.
  Step<std::filesystem::path> unpack_into_place(const std::filesystem::path& archive, const std::string& archive_name) {
    std::error_code error;
    std::filesystem::create_directories(m_env.paths.data_dir, error);
    const auto target = m_env.paths.data_dir / "ollama";
    const auto staging = m_env.paths.data_dir / "ollama.partial";
    // Clears what an interrupted install may have left, so old files cannot mix with the new ones.
    std::filesystem::remove_all(staging, error);
    if (auto unpacked = unpack_archive(archive, staging); !unpacked) {
      std::filesystem::remove_all(staging, error);
      return reported("Extraction failed.", "Failed to extract " + archive_name + ".");
    }
    // The previous install stays until the new one is fully unpacked. The rename overwrites the
    // error of this removal, but a target that still holds files makes the rename itself fail.
    std::filesystem::remove_all(target, error);
    std::filesystem::rename(staging, target, error);
    if (error) return reported("Extraction failed.", "Failed to extract: " + error.message());
    return target;
  }

  // Asks the daemon's default address until it answers, the time limit passes or the app exits.
  bool await_daemon() {
    // With a limit of 30 and an interval of 2 this makes at most 15 attempts. Only the intervals
    // are counted, not the time spent in each request, and the interval must be above zero for the
    // loop to end by itself.
    for (long elapsed = 0; elapsed < m_config.poll_limit_seconds; elapsed += m_config.poll_interval_seconds) {
      Fetched answer = fetch(m_config.default_base_url + "/api/version", m_config, false, 64 * 1024,
                             std::max(1L, m_config.poll_interval_seconds));
      if (answer.result.outcome == TransferOutcome::Completed && success(answer.result.status)) return true;
      // Checked before sleeping, so a cancelled install does not wait out another interval.
      if (install_shutdown().cancelled()) break;
      std::this_thread::sleep_for(std::chrono::seconds(m_config.poll_interval_seconds));
    }
    return false;
  }

  CommandEnv& m_env;
  const std::string m_id;
  const OllamaConfig& m_config;
};

}  // namespace

CommandResult install_daemon(const Json& args, CommandEnv& env, const OllamaConfig& config) {
  return Installer(env, arg_string(args, "requestId"), config).run();
}

void stop_installs() {
  install_shutdown().cancel();
}

std::expected<void, std::string> unpack_archive(const std::filesystem::path& archive,
                                                const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::create_directories(target, error);
  if (error) return std::unexpected(error.message());
  struct archive* reader = archive_read_new();
  struct archive* writer = archive_write_disk_new();
  archive_read_support_filter_all(reader);
  archive_read_support_format_tar(reader);
  archive_read_support_format_zip(reader);
  // Entry names are checked below and then made absolute under the target, so absolute paths are allowed
  // to the writer; it still refuses ".." and writing through a symbolic link.
  archive_write_disk_set_options(writer, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                             ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // Doubles as the loop's stop flag. Failures break out instead of returning, so both handles are
  // freed below, and the text is copied because libarchive's error string belongs to its handle.
  std::string failure;
  if (archive_read_open_filename(reader, archive.c_str(), 64 * 1024) != ARCHIVE_OK) {
    failure = archive_error_string(reader) ? archive_error_string(reader) : "the archive cannot be read";
  }
  archive_entry* entry = nullptr;
  while (failure.empty()) {
    int next = archive_read_next_header(reader, &entry);
    if (next == ARCHIVE_EOF) break;
    // libarchive's codes fall with severity, so this test catches failed and fatal results while a
    // mere warning lets the entry through. The writer calls below use the same threshold.
    if (next < ARCHIVE_WARN) {
      failure = archive_error_string(reader) ? archive_error_string(reader) : "a broken entry";
      break;
    }
    std::filesystem::path name = archive_entry_pathname(entry);
    auto type = archive_entry_filetype(entry);
    // Only regular files, folders and symbolic links are accepted; a device node or a pipe ends
    // the unpacking.
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      failure = "unexpected entry type of " + name.string();
      break;
    }
    // Normalising first exposes hidden climbs: "a/../../x" becomes "../x" and is refused, while
    // "./bin/ollama" becomes "bin/ollama" and passes.
    name = name.lexically_normal();
    if (name.is_absolute() || name.empty() || *name.begin() == "..") {
      failure = "entry outside the target: " + name.string();
      break;
    }
    archive_entry_set_pathname(entry, (target / name).c_str());
    // A hard link names another entry of the archive, so it needs the same check and the same move
    // under the target. Left relative, it would be looked up from the process's working folder.
    if (const char* link = archive_entry_hardlink(entry)) {
      std::filesystem::path linked = std::filesystem::path(link).lexically_normal();
      if (linked.is_absolute() || linked.empty() || *linked.begin() == "..") {
        failure = "link outside the target: " + name.string();
        break;
      }
      archive_entry_set_hardlink(entry, (target / linked).c_str());
    }
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
      failure = archive_error_string(writer) ? archive_error_string(writer) : "cannot write " + name.string();
      break;
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int read = ARCHIVE_OK;
    while ((read = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
        failure = archive_error_string(writer) ? archive_error_string(writer) : "cannot write " + name.string();
        break;
      }
    }
    // The data loop ends normally only at the end of the entry, which comes at once for one
    // without data. Any other code means that the contents are incomplete.
    if (failure.empty() && read != ARCHIVE_EOF) {
      failure = archive_error_string(reader) ? archive_error_string(reader) : "a broken entry";
    }
    if (failure.empty() && archive_write_finish_entry(writer) < ARCHIVE_WARN) {
      failure = archive_error_string(writer) ? archive_error_string(writer) : "cannot finish " + name.string();
    }
  }
  // Entries already written stay in the target after a failure; removing them is up to the caller,
  // as unpack_into_place() does with its staging folder.
  archive_read_free(reader);
  archive_write_free(writer);
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

}  // namespace zelkor::ollama
