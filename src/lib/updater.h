#pragma once

// The self-updater: asks the update feed for a newer release, downloads its archive, checks the archive's
// minisign signature and swaps the install folder for the archive's content. Every step blocks; the shell runs
// them on workers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zelkor::updater {

// Sentences the page shows as the update error.
inline constexpr const char* NO_KEY = "This build has no update key, so it cannot update itself.";
inline constexpr const char* PACKAGE_MANAGED =
    "This copy was installed by the system's package manager; update it there.";
// The host event that carries a download's progress: {rid, event: "Started"|"Progress"|"Finished", data}.
inline constexpr const char* DOWNLOAD_EVENT = "updater-download";
inline constexpr const char* NOT_VERIFIED = "The update's signature does not verify; nothing was installed.";

// A release description from the feed is read up to this size; an archive up to the next.
inline constexpr std::size_t MANIFEST_CAP = 1024 * 1024;
inline constexpr std::uint64_t ARCHIVE_CAP = 1024ull * 1024 * 1024;

enum class InstallKind {
  SelfUpdating,    // a folder the user unpacked: the updater replaces it
  PackageManaged,  // installed by the system's package manager, which alone updates it
};

// The file that the system package puts beside the executable; a folder without it is the user's own.
inline constexpr const char* PACKAGE_MARKER = "package-managed";

// Whether the install folder belongs to the package manager (it holds the marker) or to the user.
InstallKind install_kind_of(const std::filesystem::path& install_dir);

struct UpdaterSettings {
  std::string endpoint;  // with {{target}}, {{arch}} and {{current_version}}
  std::string pubkey;    // base64 of a minisign public key file; empty when the build has none
};

struct UpdaterEnvironment {
  std::string current_version;
  std::string target = "linux";
  std::string arch;                   // the machine, as uname gives it ("x86_64")
  std::filesystem::path updates_dir;  // <data>/updates
  std::filesystem::path install_dir;  // the folder holding the executable and resources/
  std::string executable_name;        // the executable's file name in that folder
  InstallKind kind = InstallKind::SelfUpdating;
};

struct Release {
  std::string version;
  std::string date;
  std::string body;
  std::string url;
  std::string signature;  // base64 of the .minisig file
};

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: as the server announced it
  std::uint64_t chunk_length = 0;               // Progress: bytes since the previous event
};
using DownloadListener = std::function<void(const DownloadEvent&)>;

// The machine name of this computer ("x86_64").
std::string machine_arch();

// Asks the feed; nullopt when it knows nothing newer than the running version.
std::expected<std::optional<Release>, std::string> check_feed(const UpdaterSettings& settings,
                                                              const UpdaterEnvironment& env);

// Downloads the release's archive to `destination` and verifies it; a file that does not verify is deleted.
std::expected<void, std::string> download_release(const Release& release, const std::filesystem::path& destination,
                                                  const UpdaterSettings& settings, const UpdaterEnvironment& env,
                                                  const DownloadListener& listener);

// The archive's signature against the build's key, and its trusted comment against the release.
std::expected<void, std::string> verify_release(const std::filesystem::path& archive, const Release& release,
                                                const UpdaterSettings& settings, const UpdaterEnvironment& env);

// Unpacks a tarball into `folder`, which must be empty: only plain files, folders and links that stay inside.
std::expected<void, std::string> unpack_archive(const std::filesystem::path& archive,
                                                const std::filesystem::path& folder);

// Verifies the archive again, unpacks it beside the install folder and swaps the two folders.
std::expected<void, std::string> install_release(const std::filesystem::path& archive, const Release& release,
                                                 const UpdaterSettings& settings, const UpdaterEnvironment& env);

// The releases that the page holds handles to, by id.
class Updater {
 public:
  Updater(UpdaterSettings settings, UpdaterEnvironment env);

  // null, or {rid, version, date, body} of a newer release.
  std::expected<nlohmann::json, std::string> check();
  std::expected<void, std::string> download(std::uint64_t rid, const DownloadListener& listener);
  std::expected<void, std::string> install(std::uint64_t rid);

  const UpdaterEnvironment& environment() const { return m_env; }

 private:
  struct Handle {
    Release release;
    std::filesystem::path archive;
    bool downloading = false;
    bool downloaded = false;
  };
  std::expected<void, std::string> may_update() const;

  UpdaterSettings m_settings;
  UpdaterEnvironment m_env;
  std::mutex m_mutex;
  std::mutex m_install_mutex;  // one folder swap at a time
  std::map<std::uint64_t, Handle> m_handles;
  std::uint64_t m_next_id = 1;
};

}  // namespace zelkor::updater
