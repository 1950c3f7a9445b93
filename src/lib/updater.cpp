/*
 * Updates an installed copy of the program in three stages: ask the feed for a release, download
 * its archive, and swap the install folder for the archive's content. Each HTTP request goes
 * through run_fetch, which passes the status and body of the final answer to two handlers that the
 * caller supplies. Errors travel as ready sentences in std::expected. An archive is verified
 * twice, after the download and again before unpacking. Updater joins the stages by numbered
 * handles: check() creates one, download() marks it downloaded, and install() refuses it until
 * then.
 */
#include "lib/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "lib/app_context.h"
#include "lib/http_client.h"
#include "lib/minisign.h"
#include "lib/token_rules.h"

namespace zelkor::updater {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr int REDIRECT_LIMIT = 5;
constexpr long CONNECT_TIMEOUT_SECONDS = 30;
constexpr long MANIFEST_TIMEOUT_SECONDS = 60;
constexpr long STALL_SECONDS = 60;  // a download that receives nothing for this long fails
// Progress is reported in steps of at least this many bytes (or at the end), so a large archive does not flood
// the page with events.
constexpr std::uint64_t PROGRESS_STEP = 256 * 1024;

const char* const NOT_SECURE =
    "The update address must use https (plain http only to this computer), so the update was not fetched.";

std::expected<void, std::string> may_fetch(const std::string& url) {
  if (!net::may_carry_bearer(url)) return std::unexpected(std::string(NOT_SECURE));
  return {};
}

// What a caller wants from one GET. on_head runs for the final answer before its body, and on_body
// then runs for each piece received. A handler that returns false aborts the transfer and should
// first put its reason into the string passed as `stopped`.
struct Fetch {
  std::function<bool(long status, std::optional<std::uint64_t> length)> on_head;  // false: stop
  std::function<bool(const char* data, std::size_t size)> on_body;                // false: stop
  long timeout_seconds = 0;                                                       // 0: none
};

struct FetchState {
  CURL* curl = nullptr;
  const Fetch* fetch = nullptr;
  bool final_head = false;
  bool refused = false;  // a handler stopped the transfer
};

// libcurl passes one header line per call, and the blank line marks the end of a head. By then the
// status and the announced length can be read from the handle, so on_head is called here and not
// at the status line.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<FetchState*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") return length;
  long status = 0;
  curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &status);
  // An interim answer such as 100 is followed by another head on the same transfer, so final_head
  // must stay false until the real one comes.
  if (status < 200 || net::is_redirect(status)) return length;  // an interim head or a hop we follow ourselves
  state->final_head = true;
  curl_off_t announced = -1;
  curl_easy_getinfo(state->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  std::optional<std::uint64_t> total;
  if (announced >= 0) total = static_cast<std::uint64_t>(announced);
  if (!state->fetch->on_head(status, total)) {
    state->refused = true;
    // Returning fewer bytes than were handed over makes libcurl abort with a write error. The
    // `refused` flag lets run_fetch tell this from a network failure.
    return 0;
  }
  return length;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<FetchState*>(user);
  std::size_t length = size * count;
  if (!state->final_head) return length;  // a redirect's own body
  if (!state->fetch->on_body(data, length)) {
    state->refused = true;
    return 0;
  }
  return length;
}

// One GET that follows redirects hop by hop, each hop held to the same address rule. The status of the final
// answer, or a sentence. A handler that stops the transfer gets its own error back through `stopped`.
std::expected<long, std::string> run_fetch(std::string url, const Fetch& fetch, std::string* stopped) {
  net::ensure_curl_ready();
  for (int hop = 0; hop <= REDIRECT_LIMIT; ++hop) {
    if (auto allowed = may_fetch(url); !allowed) return std::unexpected(allowed.error());
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(std::string("The update could not be fetched: the client did not start."));
    FetchState state{curl.get(), &fetch};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // With libcurl's own following switched on, a redirect target would be requested without
    // passing may_fetch.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
    // Less than one byte per second over STALL_SECONDS counts as a stall. This is what ends a dead
    // archive download, because download_release leaves timeout_seconds at 0 and so sets no total
    // limit.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, STALL_SECONDS);
    if (fetch.timeout_seconds > 0) curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, fetch.timeout_seconds);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &state);
    CURLcode code = curl_easy_perform(curl.get());
    // Tested before `code`, because a handler's stop also shows up as a libcurl error and would be
    // reported as an unreachable server.
    if (state.refused) return std::unexpected(stopped && !stopped->empty() ? *stopped : std::string("stopped"));
    if (code != CURLE_OK) {
      std::string detail = *error ? error : curl_easy_strerror(code);
      return std::unexpected("The update server could not be reached: " + detail + ".");
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (!net::is_redirect(status)) return status;
    char* location = nullptr;
    // libcurl gives the target as an absolute address, even for a relative Location header. The
    // text belongs to the handle, so it is copied into `url` before the handle is freed at the end
    // of this pass.
    curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) return std::unexpected(std::string("The update server sent a redirect without a target."));
    url = location;
  }
  return std::unexpected(std::string("The update server redirected too many times."));
}

// Reads one text field of the feed's answer. A JSON null counts as missing: an optional field then
// becomes an empty string, a required one an error. A value of another type is an error even for
// an optional field.
std::expected<std::string, std::string> string_field(const Json& object, const char* key, bool required) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    if (!required) return std::string();
    return std::unexpected(std::string("The update server's answer has no \"") + key + "\".");
  }
  if (!found->is_string())
    return std::unexpected(std::string("The update server's answer has a \"") + key + "\" that is not text.");
  return found->get<std::string>();
}

// The trusted comment's "key:value" words.
std::map<std::string, std::string> comment_fields(std::string_view comment) {
  std::map<std::string, std::string> fields;
  std::istringstream words{std::string(comment)};
  std::string word;
  while (words >> word) {
    auto colon = word.find(':');
    if (colon != std::string::npos) fields[word.substr(0, colon)] = word.substr(colon + 1);
  }
  return fields;
}

bool has_parent_step(const fs::path& path) {
  for (const auto& part : path) {
    if (part == "..") return true;
  }
  return false;
}

// Where a link at `entry` pointing to `target` lands, counted in folders below the unpack root; negative when it
// climbs out.
bool link_stays_inside(const fs::path& entry, const fs::path& target) {
  // The count starts at the depth of the folder holding the link. For resources/current -> deploy
  // it goes 1, 2 and passes; for resources/l -> ../../outside it goes 1, 0, -1 and fails. It must
  // not drop below 0 at any step, so a target that climbs out and comes back in is refused too.
  if (target.is_absolute() || target.empty()) return false;
  int depth = 0;
  for (const auto& part : entry.parent_path()) {
    if (part == "." || part.empty()) continue;
    ++depth;
  }
  for (const auto& part : target) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

struct ArchiveReader {
  archive* handle = archive_read_new();
  ~ArchiveReader() { archive_read_free(handle); }
};
struct DiskWriter {
  archive* handle = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(handle); }
};

// The swap renames entries in the parent folder, and clearing away the old copy deletes entries
// inside the install folder, so both must be writable. A folder that does not exist fails the same
// test and gets the same sentence.
std::expected<void, std::string> writable(const fs::path& folder) {
  if (::access(folder.c_str(), W_OK) != 0 || ::access(folder.parent_path().c_str(), W_OK) != 0) {
    return std::unexpected(
        std::string("This copy's folder cannot be changed by this user, so it cannot update itself."));
  }
  return {};
}

}  // namespace

InstallKind install_kind_of(const fs::path& install_dir) {
  std::error_code ignored;
  return fs::exists(install_dir / PACKAGE_MARKER, ignored) ? InstallKind::PackageManaged : InstallKind::SelfUpdating;
}

std::string machine_arch() {
  utsname name{};
  if (::uname(&name) != 0) return "unknown";
  return name.machine;
}

// Nullopt covers both status 204 and a release that is not newer; whatever else falls short of a
// usable newer release is an error. The signature is read here as text and first used in
// verify_release.
std::expected<std::optional<Release>, std::string> check_feed(const UpdaterSettings& settings,
                                                              const UpdaterEnvironment& env) {
  if (settings.pubkey.empty()) return std::unexpected(std::string(NO_KEY));
  Json plugin = {{"endpoints", {settings.endpoint}}};
  std::string url = update_endpoint(plugin, env.target, env.arch, env.current_version);
  std::string body;
  std::string stopped;
  Fetch fetch;
  fetch.timeout_seconds = MANIFEST_TIMEOUT_SECONDS;
  fetch.on_head = [](long, std::optional<std::uint64_t>) { return true; };
  fetch.on_body = [&](const char* data, std::size_t size) {
    // Tested before appending, so `body` stays within the cap; an answer of exactly MANIFEST_CAP
    // bytes still passes.
    if (body.size() + size > MANIFEST_CAP) {
      stopped = "The update server's answer is larger than 1 MiB.";
      return false;
    }
    body.append(data, size);
    return true;
  };
  auto status = run_fetch(url, fetch, &stopped);
  if (!status) return std::unexpected(status.error());
  if (*status == 204) return std::nullopt;
  if (*status != 200) {
    return std::unexpected("The update server answered with status " + std::to_string(*status) + ".");
  }
  Json manifest = Json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return std::unexpected(std::string("The update server's answer is not a release description."));
  }
  Release release;
  // Fields are read in this order and the first bad one is reported. `out` points into `release`,
  // so a new field needs a line here with its member and whether it is required.
  for (auto [key, out, required] : {std::tuple{"version", &release.version, true},
                                    {"date", &release.date, false},
                                    {"body", &release.body, false},
                                    {"url", &release.url, true},
                                    {"signature", &release.signature, true}}) {
    auto value = string_field(manifest, key, required);
    if (!value) return std::unexpected(value.error());
    *out = *value;
  }
  auto offered = SemanticVersion::parse(release.version);
  if (!offered) {
    return std::unexpected("The update server's version \"" + release.version + "\" is not a semantic version.");
  }
  auto current = SemanticVersion::parse(env.current_version);
  if (!current) return std::unexpected("The running version does not parse: " + current.error());
  // Versions compare by semantic precedence: 1.0.0-beta.10 and 1.0.0 are both newer than
  // 1.0.0-beta.7, while an equal version counts as no update.
  if (compare(*offered, *current) <= 0) return std::nullopt;
  if (auto allowed = may_fetch(release.url); !allowed) return std::unexpected(allowed.error());
  return release;
}

// An empty or unreadable key gets its own sentence, since the cause lies in the build. Each
// failure that comes from the signature or its comment gives NOT_VERIFIED.
std::expected<void, std::string> verify_release(const fs::path& archive, const Release& release,
                                                const UpdaterSettings& settings, const UpdaterEnvironment& env) {
  if (settings.pubkey.empty()) return std::unexpected(std::string(NO_KEY));
  auto key = minisign::read_public_key(settings.pubkey);
  if (!key) return std::unexpected("The build's update key cannot be read: " + key.error() + ".");
  auto signature = minisign::read_signature(release.signature);
  if (!signature) return std::unexpected(std::string(NOT_VERIFIED));
  if (!minisign::verify_file(archive, *signature, *key)) return std::unexpected(std::string(NOT_VERIFIED));
  // The signed comment names what was signed, so an older signed archive cannot pass for a newer release.
  auto fields = comment_fields(signature->trusted_comment);
  // operator[] yields an empty string for an absent word, so a comment without arch fails against
  // "x86_64". The comparison is exact text, not version precedence.
  if (fields["version"] != release.version || fields["target"] != env.target || fields["arch"] != env.arch) {
    return std::unexpected(std::string(NOT_VERIFIED));
  }
  return {};
}

std::expected<void, std::string> download_release(const Release& release, const fs::path& destination,
                                                  const UpdaterSettings& settings, const UpdaterEnvironment& env,
                                                  const DownloadListener& listener) {
  std::error_code ignored;
  fs::create_directories(destination.parent_path(), ignored);
  // Bytes go to "<destination>.part" and take the final name after verification, so an unfinished
  // or unverified download does not appear under `destination`.
  auto partial = fs::path(destination).concat(".part");
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::string("The update could not be saved: the updates folder is not writable."));
  std::uint64_t received = 0;
  std::uint64_t unreported = 0;
  long status = 0;
  std::string stopped;
  Fetch fetch;
  fetch.on_head = [&](long answer, std::optional<std::uint64_t> length) {
    status = answer;
    if (answer != 200) return true;  // the body is not read as an archive; the status says why
    if (length && *length > ARCHIVE_CAP) {
      stopped = "The update is larger than the updater accepts.";
      return false;
    }
    listener({DownloadEvent::Kind::Started, length, 0});
    return true;
  };
  fetch.on_body = [&](const char* data, std::size_t size) {
    if (status != 200) return true;
    received += size;
    // Counts what really arrives, because a chunked answer announces no length for on_head to
    // test.
    if (received > ARCHIVE_CAP) {
      stopped = "The update is larger than the updater accepts.";
      return false;
    }
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) {
      stopped = "The update could not be saved: the disk refused the write.";
      return false;
    }
    unreported += size;
    // Small pieces add up until the step is reached: with pieces of 16384 bytes, the sixteenth
    // makes 262144 and sends one event.
    if (unreported >= PROGRESS_STEP) {
      listener({DownloadEvent::Kind::Progress, std::nullopt, unreported});
      unreported = 0;
    }
    return true;
  };
  auto fetched = run_fetch(release.url, fetch, &stopped);
  // Flushes before verify_release reads the file. A failed flush leaves the stream in a failed
  // state, which is tested further down.
  out.close();
  auto fail = [&](std::string message) -> std::expected<void, std::string> {
    fs::remove(partial, ignored);
    return std::unexpected(std::move(message));
  };
  if (!fetched) return fail(fetched.error());
  if (*fetched != 200)
    return fail("The update server answered the download with status " + std::to_string(*fetched) + ".");
  if (!out) return fail("The update could not be saved: the disk refused the write.");
  // Reports the rest below one step, so the Progress lengths add up to the size of the file.
  if (unreported > 0) listener({DownloadEvent::Kind::Progress, std::nullopt, unreported});
  if (auto verified = verify_release(partial, release, settings, env); !verified) return fail(verified.error());
  fs::rename(partial, destination, ignored);
  if (ignored) return fail("The update could not be saved: " + ignored.message() + ".");
  listener({DownloadEvent::Kind::Finished, std::nullopt, 0});
  return {};
}

// Reads the tarball in one pass and writes each entry as soon as it has passed the checks. An
// error can thus leave earlier entries in `folder`; removing them is the caller's job, as give_up
// does in install_release.
std::expected<void, std::string> unpack_archive(const fs::path& archive, const fs::path& folder) {
  ArchiveReader reader;
  archive_read_support_filter_gzip(reader.handle);
  archive_read_support_filter_xz(reader.handle);
  archive_read_support_filter_zstd(reader.handle);
  archive_read_support_format_tar(reader.handle);
  if (archive_read_open_filename(reader.handle, archive.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected(std::string("The update archive cannot be opened."));
  }
  DiskWriter writer;
  // Entries are checked below and written under `folder` by absolute path; libarchive still refuses to write
  // through a link or past "..".
  archive_write_disk_set_options(writer.handle, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                    ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  auto refuse = [](const std::string& name, const char* why) {
    return std::unexpected("The update archive holds \"" + name + "\", " + why + "; nothing was installed.");
  };
  archive_entry* entry = nullptr;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    int next = archive_read_next_header(reader.handle, &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK)
      return std::unexpected(std::string("The update archive is damaged; nothing was installed."));
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    fs::path relative(name);
    // An absolute right-hand side would make `folder / relative` below drop `folder` altogether.
    if (name.empty() || relative.is_absolute()) return refuse(name, "an absolute path");
    if (has_parent_step(relative)) return refuse(name, "a path that leaves its folder");
    if (archive_entry_hardlink(entry) != nullptr) return refuse(name, "a hard link");
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(relative.lexically_normal(), fs::path(target))) {
        return refuse(name, "a link that points outside the application's folder");
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return refuse(name, "an entry that is neither a file, a folder nor a link");
    }
    // No set-id bits and nothing writable by others, whatever the archive says.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    archive_entry_set_pathname(entry, (folder / relative).c_str());
    if (archive_write_header(writer.handle, entry) != ARCHIVE_OK) {
      return std::unexpected("The update could not be unpacked: " + std::string(archive_error_string(writer.handle)) +
                             ".");
    }
    if (type == AE_IFREG) {
      while (true) {
        la_ssize_t got = archive_read_data(reader.handle, buffer.data(), buffer.size());
        if (got < 0) return std::unexpected(std::string("The update archive is damaged; nothing was installed."));
        if (got == 0) break;
        if (archive_write_data(writer.handle, buffer.data(), static_cast<std::size_t>(got)) != got) {
          return std::unexpected(
              "The update could not be unpacked: " + std::string(archive_error_string(writer.handle)) + ".");
        }
      }
    }
    if (archive_write_finish_entry(writer.handle) != ARCHIVE_OK) {
      return std::unexpected("The update could not be unpacked: " + std::string(archive_error_string(writer.handle)) +
                             ".");
    }
  }
  // Closing applies work that libarchive puts off, such as folder permissions and times. The
  // destructor would close too, but its errors would be lost.
  if (archive_write_close(writer.handle) != ARCHIVE_OK) {
    return std::unexpected("The update could not be unpacked: " + std::string(archive_error_string(writer.handle)) +
                           ".");
  }
  return {};
}

// Nothing in the install folder changes until the archive has been verified, unpacked and found to
// hold an executable. install_dir must end in the folder's name without a slash, because
// filename() supplies the names of the two sibling folders.
std::expected<void, std::string> install_release(const fs::path& archive, const Release& release,
                                                 const UpdaterSettings& settings, const UpdaterEnvironment& env) {
  if (env.kind == InstallKind::PackageManaged) return std::unexpected(std::string(PACKAGE_MANAGED));
  if (auto allowed = writable(env.install_dir); !allowed) return allowed;
  if (auto verified = verify_release(archive, release, settings, env); !verified) return verified;

  const fs::path parent = env.install_dir.parent_path();
  const std::string name = env.install_dir.filename().string();
  // Siblings of the install folder, so both renames stay inside one parent: apps/zelkor uses
  // apps/.zelkor.update and apps/.zelkor.previous.
  const fs::path staging = parent / ("." + name + ".update");
  const fs::path previous = parent / ("." + name + ".previous");
  std::error_code error;
  // Leftovers would mix with the new files in staging, and a folder cannot be renamed onto one
  // that is not empty.
  fs::remove_all(staging, error);
  fs::remove_all(previous, error);
  if (!fs::create_directory(staging, error)) {
    return std::unexpected("The update could not be unpacked: " + error.message() + ".");
  }
  auto give_up = [&](std::string message) -> std::expected<void, std::string> {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return std::unexpected(std::move(message));
  };
  if (auto unpacked = unpack_archive(archive, staging); !unpacked) return give_up(unpacked.error());
  auto executable = staging / env.executable_name;
  // symlink_status does not follow links, so the executable must be a plain file and not a link to
  // one.
  if (!fs::is_regular_file(fs::symlink_status(executable, error)) || ::access(executable.c_str(), X_OK) != 0) {
    return give_up("The update archive holds no executable \"" + env.executable_name + "\"; nothing was installed.");
  }
  // Two renames: the old folder steps aside, the new one takes its name; if the second fails, the first is undone.
  fs::rename(env.install_dir, previous, error);
  if (error) return give_up("The update could not be installed: " + error.message() + ".");
  fs::rename(staging, env.install_dir, error);
  if (error) {
    std::error_code ignored;
    // Uses its own error code, so the message below still tells why the second rename failed.
    fs::rename(previous, env.install_dir, ignored);
    return give_up("The update could not be installed: " + error.message() + ".");
  }
  // The running process keeps its open files; the old folder is no longer needed on disk.
  fs::remove_all(previous, error);
  // Success even if the old folder could not be removed: the new copy is in place, and the next
  // install clears the leftover first.
  return {};
}

Updater::Updater(UpdaterSettings settings, UpdaterEnvironment env)
    : m_settings(std::move(settings)), m_env(std::move(env)) {
  // Archives of an earlier run are stale: each start finds and downloads its update afresh.
  std::error_code ignored;
  fs::remove_all(m_env.updates_dir, ignored);
}

std::expected<void, std::string> Updater::may_update() const {
  if (m_env.kind == InstallKind::PackageManaged) return std::unexpected(std::string(PACKAGE_MANAGED));
  if (m_settings.pubkey.empty()) return std::unexpected(std::string(NO_KEY));
  // Asked before anything is fetched: an update that could not be put in place is not offered.
  return writable(m_env.install_dir);
}

std::expected<Json, std::string> Updater::check() {
  if (auto allowed = may_update(); !allowed) return std::unexpected(allowed.error());
  auto found = check_feed(m_settings, m_env);
  if (!found) return std::unexpected(found.error());
  if (!*found) return Json(nullptr);
  // Taken after the network call, so a slow feed does not block the other methods. Each find gets
  // a new id, even for the same release; its address and signature stay in the handle and are not
  // part of the returned object.
  std::lock_guard lock(m_mutex);
  auto rid = m_next_id++;
  auto archive = m_env.updates_dir / ("update-" + std::to_string(rid) + ".tar");
  m_handles[rid] = Handle{**found, archive};
  const auto& release = **found;
  return Json{{"rid", rid}, {"version", release.version}, {"date", release.date}, {"body", release.body}};
}

std::expected<void, std::string> Updater::download(std::uint64_t rid, const DownloadListener& listener) {
  Release release;
  fs::path archive;
  {
    // The lock covers the bookkeeping and not the transfer, so the release and path are copied
    // out. `downloading` keeps a second call from writing the same file, and `downloaded` is
    // cleared so that install() refuses the handle while the file is being replaced.
    std::lock_guard lock(m_mutex);
    auto found = m_handles.find(rid);
    if (found == m_handles.end()) return std::unexpected(std::string("This update is no longer known; check again."));
    if (found->second.downloading) return std::unexpected(std::string("This update is already downloading."));
    found->second.downloading = true;
    found->second.downloaded = false;
    release = found->second.release;
    archive = found->second.archive;
  }
  auto result = download_release(release, archive, m_settings, m_env, listener);
  std::lock_guard lock(m_mutex);
  auto& handle = m_handles[rid];
  handle.downloading = false;
  handle.downloaded = result.has_value();
  return result;
}

std::expected<void, std::string> Updater::install(std::uint64_t rid) {
  if (auto allowed = may_update(); !allowed) return allowed;
  // Held through the whole swap, since two installs would share the staging and previous folders.
  // m_mutex is taken inside it and released before the slow work; keep that order when adding
  // locks.
  std::lock_guard installing(m_install_mutex);
  Release release;
  fs::path archive;
  {
    std::lock_guard lock(m_mutex);
    auto found = m_handles.find(rid);
    if (found == m_handles.end()) return std::unexpected(std::string("This update is no longer known; check again."));
    if (!found->second.downloaded) return std::unexpected(std::string("This update has not been downloaded yet."));
    release = found->second.release;
    archive = found->second.archive;
  }
  return install_release(archive, release, m_settings, m_env);
}

}  // namespace zelkor::updater
