/*
 * Talks to an Ollama daemon over HTTP, installs it and measures free disk space. Short answers are
 * collected whole, while a pull streams progress lines and reports them as events carrying the
 * caller's request id. Running pulls share a mutex-guarded map of cancel signals, which the cancel
 * command and the shutdown hook empty and fire. An install checks the archive's SHA-256 against a
 * published list before unpacking, swaps the new folder in, starts the daemon detached and polls
 * until it answers; it has a cancel signal of its own.
 */
#include "ollama/daemon_commands.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "lib/child_spawn.h"
#include "lib/curl_stream.h"
#include "lib/line_splitter.h"
#include "lib/text_utf8.h"

namespace zelkor::ollama {

using net::CancelSignal;
using net::reason_phrase;
using net::run_transfer;
using net::TransferHandler;
using net::TransferOutcome;
using net::TransferRequest;
using net::TransferResult;

namespace {

constexpr std::size_t CHECKSUM_LIST_LIMIT = 1024 * 1024;
// The daemon's progress lines are short; text this long without a line feed is not the daemon talking.
constexpr std::size_t PROGRESS_LINE_LIMIT = 1024 * 1024;

// ACTIVE_PULLS: request id -> the pull's cancel signal.
struct Registry {
  // Held only while `pulls` is read or changed, never while a signal is fired or a transfer runs.
  std::mutex mutex;
  // The signals are shared because a canceller may still hold one after its pull has dropped the
  // entry. std::less<> lets cancel_pull look up a string_view without building a string.
  std::map<std::string, std::shared_ptr<CancelSignal>, std::less<>> pulls;
};

// Built on first use; C++ makes that initialization thread-safe, so commands on different threads
// may race to it.
Registry& registry() {
  static Registry instance;
  return instance;
}

// Compares the signal as well as the id. If a second pull has reused the id, the first one must
// not remove the newer entry when it ends. After a cancel the entry is already gone and nothing
// happens.
void remove_pull(const std::string& id, const std::shared_ptr<CancelSignal>& signal) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().pulls.find(id);
  if (it != registry().pulls.end() && it->second == signal) registry().pulls.erase(it);
}

// Without `data` the key is left out of the payload altogether, as in the "done" events.
void emit(CommandEnv& env, const std::string& id, std::string_view kind, std::optional<std::string> data = {}) {
  Json payload = {{"requestId", id}, {"kind", kind}};
  if (data) payload["data"] = std::move(*data);
  env.events.emit(OLLAMA_EVENT, std::move(payload));
}

// A status without a known phrase gives the number alone.
std::string status_text(long status) {
  std::string text = std::to_string(status);
  if (auto phrase = reason_phrase(status); !phrase.empty()) text += " " + std::string(phrase);
  return text;
}

// A whole small answer (version, tags, checksum list).
struct Fetched {
  TransferResult result;
  std::string body;
};

// Holds the whole answer in memory, so it suits small documents only. A positive `idle_seconds`
// wins over both configured idle timeouts; otherwise `download` picks between them and also turns
// on following redirects.
Fetched fetch(const std::string& url, const OllamaConfig& config, bool download = false,
              std::size_t limit = 8 * 1024 * 1024, long idle_seconds = 0) {
  TransferRequest request;
  request.url = url;
  request.connect_timeout_seconds = config.connect_timeout_seconds;
  request.idle_timeout_seconds = idle_seconds > 0 ? idle_seconds
                                 : download       ? config.download_idle_timeout_seconds
                                                  : config.status_idle_timeout_seconds;
  request.follow_redirects = download;
  Fetched fetched;
  TransferHandler handler;
  handler.on_body = [&](std::string_view chunk) {
    // A chunk that would pass the limit is dropped whole, so the body never grows beyond `limit`.
    // Callers have to look at the outcome before trusting that the body is complete.
    if (fetched.body.size() + chunk.size() > limit) return false;
    fetched.body.append(chunk);
    return true;
  };
  fetched.result = run_transfer(request, handler, nullptr);
  return fetched;
}

bool success(long status) {
  return status >= 200 && status <= 299;
}

// Parsing runs with exceptions off: broken JSON gives a discarded value, which is not an object
// and so ends as nullopt like a missing or non-string version.
std::optional<std::string> read_version(const Fetched& answer) {
  if (answer.result.outcome != TransferOutcome::Completed || !success(answer.result.status)) return std::nullopt;
  Json document = Json::parse(answer.body, nullptr, false);
  if (!document.is_object() || !document.contains("version") || !document["version"].is_string()) return std::nullopt;
  return document["version"].get<std::string>();
}

// Never returns a failure of its own. A daemon that gives no version is reported as not running
// with no models; one that gives a version but no usable model list is running with an empty list.
CommandResult status(const Json& args, const OllamaConfig& config) {
  std::string base = arg_optional_string(args, "baseUrl").value_or(config.default_base_url);
  // OllamaStatus fields in their order: running, version (left out when unknown), models.
  auto answer = [](std::optional<std::string> version, Json models = Json::array()) {
    Json out = {{"running", version.has_value()}};
    if (version) out["version"] = std::move(*version);
    out["models"] = std::move(models);
    return out;
  };
  auto version = read_version(fetch(base + "/api/version", config));
  if (!version) return answer(std::nullopt);
  Fetched tags = fetch(base + "/api/tags", config);
  if (tags.result.outcome != TransferOutcome::Completed) return answer(version);
  Json document = Json::parse(tags.body, nullptr, false);
  if (!document.is_object() || !document.contains("models") || !document["models"].is_array()) return answer(version);
  Json names = Json::array();
  for (const Json& model : document["models"]) {
    // One malformed entry empties the whole list, so the caller never sees a partial one.
    if (!model.is_object() || !model.contains("name") || !model["name"].is_string()) return answer(version);
    names.push_back(model["name"]);
  }
  return answer(version, std::move(names));
}

// Registers a cancel signal, streams the daemon's answer, then sorts out how it ended. Each way
// out after the transfer sends a closing event and drops the registry entry, so a new return path
// here has to do both.
CommandResult pull(const Json& args, CommandEnv& env, const OllamaConfig& config) {
  const std::string id = arg_string(args, "requestId");
  const std::string model = arg_string(args, "model");
  std::string base = arg_optional_string(args, "baseUrl").value_or(config.default_base_url);

  auto signal = std::make_shared<CancelSignal>();
  {
    std::lock_guard lock(registry().mutex);
    // Reusing an id replaces the earlier entry, so a cancel by that id then reaches the newer
    // pull.
    registry().pulls.insert_or_assign(id, signal);
  }

  TransferRequest request;
  request.method = "POST";
  request.url = base + "/api/pull";
  request.headers = {{"Content-Type", "application/json"}};
  // The replace handler swaps invalid UTF-8 in the model name for the replacement character; the
  // default handler would throw.
  request.body = Json{{"name", model}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.connect_timeout_seconds = config.connect_timeout_seconds;
  request.idle_timeout_seconds = config.idle_timeout_seconds;

  // Set by on_head and read by on_body and the checks after the transfer. If no head arrives it
  // stays 0, which does not count as success.
  long status = 0;
  LineSplitter splitter;
  std::optional<std::string> daemon_error;
  bool line_too_long = false;
  TransferHandler handler;
  handler.on_head = [&](long code, long long) { status = code; };
  handler.on_body = [&](std::string_view chunk) {
    if (!success(status) || signal->cancelled()) return false;  // a failed status's body is not read
    // A line may be spread over several chunks; the splitter keeps the unfinished tail until a
    // later chunk completes it.
    for (const auto& raw : splitter.feed(chunk)) {
      std::string line = text::make_valid_utf8(raw);
      if (line.empty()) continue;
      // A line that is not JSON is passed over: it fails the object test here and progress_text
      // gives nullopt for it.
      Json document = Json::parse(line, nullptr, false);
      // The daemon reports a failed pull as a line with "error" and then ends the body.
      if (document.is_object() && document.contains("error") && document["error"].is_string()) {
        daemon_error = document["error"].get<std::string>();
        return false;
      }
      if (auto text = progress_text(line)) emit(env, id, "progress", *text);
    }
    // Measured after the finished lines were taken out, so only the tail still waiting for its
    // line feed counts, not the size of the chunk.
    line_too_long = splitter.pending_size() > PROGRESS_LINE_LIMIT;
    return !line_too_long;
  };
  // A cancel takes effect at once, also while the daemon sends nothing.
  handler.should_stop = [&] { return signal->cancelled(); };

  TransferResult result = run_transfer(request, handler, signal.get());
  // The event and the command's failure can carry different texts: the event may hold the daemon's
  // bare message while the failure adds "Pull failed: ".
  auto end_with_error = [&](std::string event_text, std::string message) -> CommandResult {
    emit(env, id, "error", std::move(event_text));
    remove_pull(id, signal);
    return fail(std::move(message));
  };

  // Has to come before the error checks, because a cancelled transfer stops early and would
  // otherwise be reported as a failure. A cancelled pull counts as a successful command and
  // returns null.
  if (signal->cancelled()) {
    emit(env, id, "progress", "Cancelled.");
    emit(env, id, "done");
    remove_pull(id, signal);
    return Json(nullptr);
  }
  if (result.outcome == TransferOutcome::SendFailed) {
    std::string text = "Pull request failed: " + result.error;
    return end_with_error(text, text);
  }
  if (!success(status))
    return end_with_error("HTTP " + status_text(status), "Pull failed: HTTP " + status_text(status));
  // This and the long-line case come before the ReadFailed check: on_body itself stopped the
  // transfer for them, and the reason it kept is more exact than a general stream error.
  if (daemon_error) return end_with_error(*daemon_error, "Pull failed: " + *daemon_error);
  if (line_too_long) {
    std::string text = "Stream error: a progress line is longer than 1 MiB";
    return end_with_error(text, text);
  }
  if (result.outcome == TransferOutcome::ReadFailed) {
    std::string text = "Stream error: " + result.error;
    return end_with_error(text, text);
  }
  emit(env, id, "done");
  remove_pull(id, signal);
  return Json(nullptr);
}

// An unknown id, or one whose pull has already ended, is ignored.
void cancel_pull(std::string_view id) {
  std::shared_ptr<CancelSignal> signal;
  {
    std::lock_guard lock(registry().mutex);
    auto it = registry().pulls.find(id);
    if (it == registry().pulls.end()) return;
    // Takes a share of the signal so that it stays alive once the entry is erased, and so that
    // cancel() can run after the lock is released.
    signal = it->second;
    registry().pulls.erase(it);
  }
  signal->cancel();
}

void cancel_all_pulls() {
  std::map<std::string, std::shared_ptr<CancelSignal>, std::less<>> pulls;
  {
    std::lock_guard lock(registry().mutex);
    // The swap empties the registry in one step under the lock; the signals are then fired from
    // the local map without it.
    pulls.swap(registry().pulls);
  }
  for (auto& [id, signal] : pulls) signal->cancel();
}

// --- Install ------------------------------------------------------------------------------------

// Set at application exit: a running install stops its download.
CancelSignal& install_shutdown() {
  // Shared by all installs in the process and not reset here, so an install begun after shutdown
  // is told to stop as well.
  static CancelSignal signal;
  return signal;
}

// Gives nullopt on other machine types, which makes install refuse before it downloads anything.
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
    // Extraction by whitespace handles both layouts: "<hex>  ./a.tgz" and "<hex> *a.tgz" each give
    // the digest and a file that is trimmed to "a.tgz" below.
    fields >> digest >> file;
    if (!file.empty() && file.front() == '*') file.erase(0, 1);
    if (file.starts_with("./")) file.erase(0, 2);
    // A SHA-256 is 32 bytes, so 64 hex digits. Lines of another length or for another file are
    // skipped.
    if (file != name || digest.size() != 64) continue;
    // Lowercased because the later comparison is exact and hex() writes lowercase. The unsigned
    // char cast is needed since std::tolower is undefined for negative values.
    for (auto& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A malformed digest does not end the search; a later line for the same file can still match.
    if (digest.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    return digest;
  }
  return std::nullopt;
}

// The high four bits come first, so the byte 0xAF becomes "af".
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
  std::filesystem::path path;
  ~FileCleanup() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove(path, ignored);
  }
};

// Starts "<bin> serve" in its own session so it outlives this process like a started application; it keeps none of
// the app's sockets and files open (a listener's port, a stream's connection).
void start_daemon(const std::filesystem::path& bin, const std::filesystem::path& log, const std::string& host) {
  // Append mode keeps the daemon's two output streams, which share this descriptor, from
  // overwriting earlier text. The file is created for its owner only.
  int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Neither this failure nor a failed spawn is passed back; install learns of it when its polling
  // runs out.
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

// The order matters: digest list, archive, hash check, unpacking into a staging folder, swap,
// launch, polling. An earlier installation in the target folder stays untouched until the new
// archive has matched its digest and unpacked without error.
CommandResult install(const Json& args, CommandEnv& env, const OllamaConfig& config) {
  const std::string id = arg_string(args, "requestId");
  auto progress = [&](std::string text) { emit(env, id, "progress", std::move(text)); };
  // A configured name takes precedence over the one chosen from the machine type.
  auto archive_name = config.archive_name.empty() ? linux_archive_name() : std::optional(config.archive_name);
  if (!archive_name) return fail("Automatic installation of Ollama needs a 64-bit x86 or ARM Linux system.");

  progress("Downloading Ollama installer...");

  // The digest the vendor publishes beside the archive; nothing is unpacked or started without it.
  Fetched sums = fetch(config.download_base + "/" + config.checksum_file, config, true, CHECKSUM_LIST_LIMIT);
  if (sums.result.outcome == TransferOutcome::SendFailed)
    return fail("Failed to download Ollama: " + sums.result.error);
  if (!success(sums.result.status)) {
    emit(env, id, "error", "HTTP " + status_text(sums.result.status) + " from " + config.vendor_site);
    return fail("Download failed: HTTP " + status_text(sums.result.status));
  }
  // A list whose transfer did not complete counts as unreadable even if the wanted line had
  // arrived; this includes a list longer than CHECKSUM_LIST_LIMIT.
  auto expected =
      sums.result.outcome == TransferOutcome::Completed ? listed_digest(sums.body, *archive_name) : std::nullopt;
  if (!expected) {
    std::string text = "The published SHA-256 of " + *archive_name + " could not be read.";
    emit(env, id, "error", text);
    return fail(text);
  }

  std::string pattern = (std::filesystem::temp_directory_path() / "zelkor-ollama-XXXXXX").string();
  // mkstemp writes the chosen name over the X characters in place, so from here on `pattern` is
  // the real path.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail("Failed to create temp file: " + std::string(std::strerror(errno)));
  // Created only after mkstemp so that it holds the final name; it removes the archive on each
  // later return, successful or not.
  FileCleanup cleanup{pattern};

  // libsodium returns 1 when it was already initialized, so only a negative value is a failure.
  if (sodium_init() < 0) {
    ::close(fd);
    return fail("Failed to download Ollama: the hash library could not start");
  }
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  long status = 0;
  // Without an announced length above zero no percentages are sent, only the stage messages.
  long long length = -1;
  unsigned long long received = 0;
  long last_percent = -1;
  std::optional<std::string> write_error;

  TransferRequest request;
  request.url = config.download_base + "/" + *archive_name;
  request.connect_timeout_seconds = config.connect_timeout_seconds;
  request.idle_timeout_seconds = config.download_idle_timeout_seconds;
  request.follow_redirects = true;
  TransferHandler handler;
  handler.on_head = [&](long code, long long announced) {
    status = code;
    length = announced;
  };
  handler.on_body = [&](std::string_view chunk) {
    // The body of an error answer must not end up in the archive file or the hash.
    if (!success(status)) return false;
    const char* data = chunk.data();
    std::size_t left = chunk.size();
    while (left > 0) {
      // write may take only part of the data, so the loop moves on by what was accepted and tries
      // the rest.
      ssize_t written = ::write(fd, data, left);
      if (written < 0) {
        // A signal interrupted the call before anything was written; the same bytes are tried
        // again.
        if (errno == EINTR) continue;
        write_error = std::strerror(errno);
        return false;
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    // Hashes the chunk as received, in file order, so the archive need not be read a second time
    // for the check.
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    received += chunk.size();
    if (length > 0) {
      // 512 bytes received of 2048 announced give 25.0. A body longer than announced goes above
      // 100.
      double share = static_cast<double>(received) / static_cast<double>(length) * 100.0;
      // Clamped before the cast, since converting a double outside the integer's range is
      // undefined.
      long percent = static_cast<long>(std::clamp(share, 0.0, 4294967295.0));
      // One event per whole percent: a large archive arrives in tens of thousands of chunks.
      if (percent != last_percent) progress("Downloading... " + std::to_string(percent) + "%");
      last_percent = percent;
    }
    return true;
  };
  handler.should_stop = [] { return install_shutdown().cancelled(); };
  TransferResult result = run_transfer(request, handler, &install_shutdown());
  // close can report a write error that earlier calls did not show, so its result counts as part
  // of writing the file.
  bool closed = ::close(fd) == 0;

  if (result.outcome == TransferOutcome::SendFailed) return fail("Failed to download Ollama: " + result.error);
  if (!success(status)) {
    emit(env, id, "error", "HTTP " + status_text(status) + " from " + config.vendor_site);
    return fail("Download failed: HTTP " + status_text(status));
  }
  // Checked before the transfer outcome: a failed write makes on_body stop the transfer, which
  // would otherwise read as a download stream error.
  if (write_error || !closed) return fail("Failed to write installer: " + write_error.value_or(std::strerror(errno)));
  if (result.outcome != TransferOutcome::Completed) {
    std::string text = "Download stream error: " + (result.error.empty() ? std::string("stopped") : result.error);
    emit(env, id, "error", text);
    return fail(text);
  }

  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hash, digest);
  // Both sides are 64 lowercase hex digits, so plain string comparison is enough.
  if (hex(digest, sizeof(digest)) != *expected) {
    std::string text =
        "The downloaded " + *archive_name + " does not match its published SHA-256; nothing was installed.";
    emit(env, id, "error", text);
    return fail(text);
  }

  progress("Installing Ollama...");
  std::error_code error;
  std::filesystem::create_directories(env.paths.data_dir, error);
  const auto target = env.paths.data_dir / "ollama";
  // Lies beside the target in the same folder, so the swap is a rename and not a copy.
  const auto staging = env.paths.data_dir / "ollama.partial";
  // Clears what an interrupted install may have left, so that old and new files do not mix.
  std::filesystem::remove_all(staging, error);
  if (auto unpacked = unpack_archive(pattern, staging); !unpacked) {
    std::filesystem::remove_all(staging, error);
    emit(env, id, "error", "Extraction failed.");
    return fail("Failed to extract " + *archive_name + ".");
  }
  // A folder cannot be renamed onto one that has contents, so the old installation goes first. The
  // rename overwrites `error`, and its result alone decides what follows.
  std::filesystem::remove_all(target, error);
  std::filesystem::rename(staging, target, error);
  if (error) {
    emit(env, id, "error", "Extraction failed.");
    return fail("Failed to extract: " + error.message());
  }

  progress("Ollama installed. Launching...");
  // The daemon is told to listen at the same host and port that the polling below asks.
  start_daemon(target / "bin" / "ollama", target / "serve.log", host_of(config.default_base_url));

  bool running = false;
  // `elapsed` counts the pauses, not the time spent in the requests: a limit of 30 with an
  // interval of 2 allows 15 tries, which can take longer than 30 seconds. With an interval of 0 it
  // never advances, so just an answer or shutdown ends the loop.
  for (long elapsed = 0; elapsed < config.poll_limit_seconds; elapsed += config.poll_interval_seconds) {
    // The minimum of 1 matters because fetch takes an idle time of 0 as "use the configured one".
    Fetched answer = fetch(config.default_base_url + "/api/version", config, false, 64 * 1024,
                           std::max(1L, config.poll_interval_seconds));
    if (answer.result.outcome == TransferOutcome::Completed && success(answer.result.status)) {
      running = true;
      break;
    }
    if (install_shutdown().cancelled()) break;
    std::this_thread::sleep_for(std::chrono::seconds(config.poll_interval_seconds));
  }
  // The daemon is not stopped here; being detached, it may still come up after this failure.
  if (!running) return fail("Ollama daemon did not start within the timeout.");
  progress("Ollama daemon is running.");
  emit(env, id, "done");
  return Json(nullptr);
}

// --- Disk space ---------------------------------------------------------------------------------

CommandResult disk_free(const OllamaConfig& config) {
  // The nearest folder that exists on the way to the model store sits on the disk the models will use.
  std::filesystem::path folder = config.model_store;
  std::error_code error;
  // If only /data exists of /data/ollama/models, the walk stops at /data. A relative path with no
  // existing part ends up empty, and the depth cap bounds the walk in any case.
  for (int depth = 0; depth < 256 && !folder.empty() && !std::filesystem::exists(folder, error); ++depth) {
    folder = folder.parent_path();
  }
  struct statvfs disk {};
  if (folder.empty() || ::statvfs(folder.c_str(), &disk) != 0) return fail("Could not determine free disk space.");
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000000 blocks of
  // 4096 bytes give 4096000000. Widening first keeps the product from overflowing a narrower type.
  unsigned long long available = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
  if (available == 0) return fail("Could not determine free disk space.");
  return Json(available);
}

}  // namespace

// Turns one daemon line into display text: status "pulling" with completed 512 and total 2048
// gives "pulling 25%". A missing or null status becomes an empty string, while a field of the
// wrong type rejects the whole line with nullopt.
std::optional<std::string> progress_text(std::string_view line) {
  Json document = Json::parse(line, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  std::string status;
  if (auto it = document.find("status"); it != document.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    status = it->get<std::string>();
  }
  // Keeps three cases apart: a number, an absent or null field (an empty optional), and a field of
  // the wrong type (unexpected). The bool in the error carries no meaning.
  auto number = [&](const char* name) -> std::expected<std::optional<std::uint64_t>, bool> {
    auto it = document.find(name);
    if (it == document.end() || it->is_null()) return std::optional<std::uint64_t>{};
    // Negative and fractional numbers are rejected here too.
    if (!it->is_number_unsigned()) return std::unexpected(false);
    return std::optional<std::uint64_t>{it->get<std::uint64_t>()};
  };
  auto completed = number("completed");
  auto total = number("total");
  if (!completed || !total) return std::nullopt;
  // A total of 0 would mean dividing by zero; such a line gives the status without a percentage.
  if (*completed && *total && **total != 0) {
    double share = static_cast<double>(**completed) / static_cast<double>(**total) * 100.0;
    // `completed` may exceed `total`, so the share is clamped to a range the integer type can hold
    // before the cast.
    auto percent = static_cast<std::uint64_t>(std::clamp(share, 0.0, 4294967295.0));
    return status + " " + std::to_string(percent) + "%";
  }
  return status;
}

// Unpacks a tar or zip entry by entry, stopping at the first problem. Files written before a
// failure stay in `target`, so the caller has to clear the folder, as install does with its
// staging folder.
std::expected<void, std::string> unpack_archive(const std::filesystem::path& archive,
                                                const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::create_directories(target, error);
  if (error) return std::unexpected(error.message());
  struct archive* reader = archive_read_new();
  struct archive* writer = archive_write_disk_new();
  // Compression is detected from the data, so the file's name plays no part; this matters because
  // install passes a temporary name without an extension.
  archive_read_support_filter_all(reader);
  archive_read_support_format_tar(reader);
  archive_read_support_format_zip(reader);
  // Entry names are checked below and then made absolute under the target, so absolute paths are allowed
  // to the writer; it still refuses ".." and writing through a symbolic link.
  archive_write_disk_set_options(writer, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                             ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // Doubles as the loop's state: empty means go on, and text ends the work and becomes the
  // returned error. Both handles are then freed in one place.
  std::string failure;
  if (archive_read_open_filename(reader, archive.c_str(), 64 * 1024) != ARCHIVE_OK) {
    failure = archive_error_string(reader) ? archive_error_string(reader) : "the archive cannot be read";
  }
  archive_entry* entry = nullptr;
  while (failure.empty()) {
    int next = archive_read_next_header(reader, &entry);
    if (next == ARCHIVE_EOF) break;
    // libarchive's codes grow more negative with severity, so this lets plain success and warnings
    // through and stops on the rest.
    if (next < ARCHIVE_WARN) {
      failure = archive_error_string(reader) ? archive_error_string(reader) : "a broken entry";
      break;
    }
    std::filesystem::path name = archive_entry_pathname(entry);
    auto type = archive_entry_filetype(entry);
    // Only regular files, folders and symbolic links are accepted; devices, pipes and sockets end
    // the unpacking.
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      failure = "unexpected entry type of " + name.string();
      break;
    }
    // Normalizing first moves any climb to the front: "a/../../b" becomes "../b" and is refused
    // below, while "a/../b" becomes "b" and passes.
    name = name.lexically_normal();
    // The empty test must precede *name.begin(), which may not be read on an empty path.
    if (name.is_absolute() || name.empty() || *name.begin() == "..") {
      failure = "entry outside the target: " + name.string();
      break;
    }
    // Without the target in front, the writer would resolve the name against the process's working
    // folder.
    archive_entry_set_pathname(entry, (target / name).c_str());
    // A hard link names another entry of the archive, so its target goes through the same check
    // and gets the same prefix; otherwise it would not point at the unpacked file.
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
      // The offset is passed on because sparse entries can leave gaps between blocks.
      if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
        failure = archive_error_string(writer) ? archive_error_string(writer) : "cannot write " + name.string();
        break;
      }
    }
    // After a failed write `read` is still ARCHIVE_OK, so the test for an empty `failure` keeps
    // the writer's message from being overwritten.
    if (failure.empty() && read != ARCHIVE_EOF) {
      failure = archive_error_string(reader) ? archive_error_string(reader) : "a broken entry";
    }
    if (failure.empty() && archive_write_finish_entry(writer) < ARCHIVE_WARN) {
      failure = archive_error_string(writer) ? archive_error_string(writer) : "cannot finish " + name.string();
    }
  }
  // The handles own their error strings; `failure` holds copies, so it stays valid after this.
  archive_read_free(reader);
  archive_write_free(writer);
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

// Reads each variable through `get`, so the caller decides where the values come from. An unset
// variable and an empty one are treated alike and leave the default in place.
OllamaConfig OllamaConfig::from_environment(const std::function<const char*(const char*)>& get) {
  OllamaConfig config;
  auto value = [&](const char* name) -> std::string {
    const char* text = get(name);
    return text != nullptr ? std::string(text) : std::string();
  };
  if (auto base = value("ZELKOR_OLLAMA_DOWNLOAD_BASE"); !base.empty()) {
    while (base.ends_with('/')) base.pop_back();
    // Trailing slashes were removed because install adds its own "/" before each file name.
    config.download_base = base;
  }
  // The daemon's own setting of where it listens: "host", "host:port", ":port" or a URL.
  if (auto host = value("OLLAMA_HOST"); !host.empty()) {
    std::string address = host;
    if (auto scheme = address.find("://"); scheme != std::string::npos) address.erase(0, scheme + 3);
    while (address.ends_with('/')) address.pop_back();
    if (address.starts_with(':')) address = "127.0.0.1" + address;
    if (address.find(':') == std::string::npos) address += ":11434";
    if (address.starts_with("0.0.0.0:")) address.replace(0, 7, "127.0.0.1");
    config.default_base_url = "http://" + address;
  }
  if (auto models = value("OLLAMA_MODELS"); !models.empty()) {
    // The folder need not exist yet; disk_free walks up to the nearest one that does.
    config.model_store = models;
  } else if (auto home = value("HOME"); !home.empty()) {
    config.model_store = std::filesystem::path(home) / ".ollama" / "models";
  } else {
    config.model_store = std::filesystem::temp_directory_path();
  }
  return config;
}

// Each handler that needs `config` captures a copy, so the caller's object may go away after this
// call.
void add_ollama_commands(CommandTable& table, const OllamaConfig& config) {
  table.add(CommandSpec{"ollama_status",
                        Execution::Async,
                        {{"baseUrl", ArgKind::OptionalString}},
                        [config](const Json& args, CommandEnv&) { return status(args, config); }});
  table.add(
      CommandSpec{"ollama_pull",
                  Execution::Async,
                  {{"requestId", ArgKind::String}, {"model", ArgKind::String}, {"baseUrl", ArgKind::OptionalString}},
                  [config](const Json& args, CommandEnv& env) { return pull(args, env, config); }});
  table.add(CommandSpec{"ollama_cancel_pull",
                        Execution::Sync,
                        {{"requestId", ArgKind::String}},
                        [](const Json& args, CommandEnv&) -> CommandResult {
                          cancel_pull(arg_string(args, "requestId"));
                          return Json(nullptr);
                        }});
  table.add(CommandSpec{"ollama_install",
                        Execution::Async,
                        {{"requestId", ArgKind::String}},
                        [config](const Json& args, CommandEnv& env) { return install(args, env, config); }});
  table.add(
      CommandSpec{"disk_free", Execution::Sync, {}, [config](const Json&, CommandEnv&) { return disk_free(config); }});
  // Nothing is captured because the registry and the install signal are process-wide. Both must be
  // fired: a pull does not watch the install signal, nor an install the registry.
  table.on_shutdown([] {
    cancel_all_pulls();
    install_shutdown().cancel();
  });
}

// A cancelled pull leaves the count at once, even while its transfer is still winding down.
std::size_t active_pull_count() {
  std::lock_guard lock(registry().mutex);
  return registry().pulls.size();
}

}  // namespace zelkor::ollama
