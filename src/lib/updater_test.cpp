/*
 * Runs the updater against real parts: an HTTP server on the loopback address, keys and signatures
 * from the minisign program, and tarballs written with libarchive. The fixture sets up an old copy
 * of the application in a temporary folder, and publish() packs, signs and announces a release
 * that the tests then check, download or install. Feed answers from a table and records each
 * requested path, which lets a test prove that no request was made. ZELKOR_MINISIGN must name a
 * minisign program that can be run.
 */
#include "lib/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "lib/minisign.h"
#include "lib/testing/fakes.h"

namespace zelkor::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* RUNNING = "1.0.0-beta.7";
constexpr const char* APP = "zelkor-agent-studio";
// Matches the fixture's environment, where target keeps its default "linux"; it verifies for a
// release that claims 1.0.1.
constexpr const char* COMMENT_101 = "version:1.0.1 target:linux arch:x86_64";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Creates missing parent folders. The stream is a temporary that closes at the end of its
// statement, so the content is written before chmod sets the exact mode, whatever the umask.
void write_file(const fs::path& path, std::string_view content, int mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

std::string base64(std::string_view bytes) {
  // The length libsodium gives includes a terminating zero: 3 bytes need 4 characters plus 1, and
  // pop_back below leaves 4.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

// For the shell commands below. The path itself must not contain a single quote.
std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// A key pair made by the minisign program, without a password.
struct KeyPair {
  fs::path public_file;
  fs::path secret_file;
  std::string pubkey() const { return base64(read_file(public_file)); }
};

// -W makes a key without a password, so minisign does not stop to ask for one, and -f replaces an
// existing pair. The program's output is discarded; a failure shows the command.
KeyPair make_keys(const fs::path& folder, const std::string& name) {
  KeyPair keys{folder / (name + ".pub"), folder / (name + ".key")};
  std::string command = std::string(ZELKOR_MINISIGN) + " -G -W -f -p " + quoted(keys.public_file) + " -s " +
                        quoted(keys.secret_file) + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return keys;
}

enum class Form { Hashed, Legacy };

// The base64 text of the .minisig file that minisign writes for `file`.
std::string sign(const fs::path& file, const KeyPair& keys, const std::string& trusted, Form form = Form::Hashed) {
  auto signature = fs::path(file).concat(".minisig");
  std::string command = std::string(ZELKOR_MINISIGN) + " -S" + (form == Form::Legacy ? " -l" : "") + " -s " +
                        quoted(keys.secret_file) + " -x " + quoted(signature) + " -t '" + trusted + "' -m " +
                        quoted(file) + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return base64(read_file(signature));
}

struct Entry {
  std::string name;
  std::string content;  // a file's bytes, or a link's target
  // The defaults let {name, content} describe a plain file with mode 0644.
  enum Kind { File, Folder, Link, Fifo } kind = File;
  int mode = 0644;
};

// A gzip tarball holding exactly these entries, names as given (none of them tidied).
void write_tarball(const fs::path& path, const std::vector<Entry>& entries) {
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, item.mode);
    switch (item.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header carries the size, so it must be set before the header is written; the
        // bytes follow after it.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case Entry::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case Entry::Link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
      case Entry::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    archive_write_header(out, entry);
    if (item.kind == Entry::File) archive_write_data(out, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
}

std::vector<Entry> good_release() {
  // Fits the rules of install_release: APP is an executable plain file, and the link goes from
  // depth 1 to 2 and stays inside. resources/deploy has no entry of its own, so unpacking must
  // create it for the readme file.
  return {{APP, "#!/bin/sh\necho new\n", Entry::File, 0755},
          {"resources", "", Entry::Folder, 0755},
          {"resources/deploy/readme.txt", "new resources"},
          {"resources/current", "deploy", Entry::Link}};
}

// Every path below `root` with its kind and content, to prove that a folder did not change.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> seen;
  if (!fs::exists(root)) return seen;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    auto name = item.path().lexically_relative(root).string();
    // Tested first, because is_directory() follows links and would record resources/current as a
    // folder. The iterator does not descend through links.
    if (item.is_symlink()) {
      seen[name] = "link:" + fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      seen[name] = "folder";
    } else {
      seen[name] = "file:" + read_file(item.path());
    }
  }
  return seen;
}

// A loopback update feed: each path answers as the test sets it; requested paths are recorded.
class Feed {
 public:
  // Tests fill this by position, so the order of the members matters: {302, "", "text/plain",
  // false, target} is a redirect.
  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    bool chunked = false;  // no Content-Length
    std::string location;
  };

  Feed() {
    // Runs on the server's threads while the test calls answer() and paths(), hence the lock. The
    // path is recorded before the lookup, so requests that end in 404 are recorded too.
    m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      Answer answer;
      {
        std::lock_guard lock(m_mutex);
        m_paths.push_back(request.path);
        auto found = m_answers.find(request.path);
        if (found == m_answers.end()) {
          response.status = 404;
          return;
        }
        answer = found->second;
      }
      response.status = answer.status;
      if (!answer.location.empty()) response.set_header("Location", answer.location);
      if (answer.chunked) {
        // The provider runs after this handler has returned, so it shares ownership of the text
        // and does not refer to the local `answer`.
        auto body = std::make_shared<std::string>(answer.body);
        response.set_chunked_content_provider(answer.content_type, [body](size_t offset, httplib::DataSink& sink) {
          // Called with a growing offset: a body of 250'000 bytes goes out as 100'000, 100'000 and
          // 50'000, and the next call ends it.
          if (offset >= body->size()) {
            sink.done();
            return true;
          }
          auto piece = std::min<std::size_t>(100'000, body->size() - offset);
          sink.write(body->data() + offset, piece);
          return true;
        });
      } else if (answer.status != 204) {
        response.set_content(answer.body, answer.content_type);
      }
    });
    // Binding before the thread starts makes m_port known to url() at once, and the system picks a
    // free port. The loop below waits up to 200 times 5 ms, one second, for the server to run.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    for (int i = 0; i < 200 && !m_server.is_running(); ++i) std::this_thread::sleep_for(5ms);
  }
  ~Feed() {
    m_server.stop();
    m_thread.join();
  }
  void answer(const std::string& path, Answer answer) {
    std::lock_guard lock(m_mutex);
    m_answers[path] = std::move(answer);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
  std::string endpoint() const { return url("/update/stable/{{target}}/{{arch}}/{{current_version}}"); }
  std::vector<std::string> paths() {
    std::lock_guard lock(m_mutex);
    return m_paths;
  }

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  std::mutex m_mutex;
  std::map<std::string, Answer> m_answers;
  std::vector<std::string> m_paths;
};

// What endpoint() becomes with the fixture's target, machine and RUNNING filled in. Feed compares
// paths exactly, so a wrong substitution ends in 404.
const std::string FEED_PATH = "/update/stable/linux/x86_64/1.0.0-beta.7";

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init() returns 1 when the library is already set up, so later tests in the same
    // process pass as well.
    ASSERT_GE(sodium_init(), 0);
    keys = make_keys(dir.path(), "release");
    install_dir = dir.path() / "apps" / "zelkor";
    write_file(install_dir / APP, "#!/bin/sh\necho old\n", 0755);
    write_file(install_dir / "resources" / "deploy" / "readme.txt", "old resources");
    settings = {feed.endpoint(), keys.pubkey()};
    env.current_version = RUNNING;
    env.arch = "x86_64";
    env.updates_dir = dir.path() / "data" / "updates";
    env.install_dir = install_dir;
    env.executable_name = APP;
  }

  // Publishes `entries` as release `version`, signed with `comment`; returns the release the feed describes.
  Json publish(const std::string& version, const std::vector<Entry>& entries, const std::string& comment,
               bool chunked = false) {
    // `version` and `comment` are independent, so a test can sign one thing and announce another.
    // The tarball stays in the test folder under this name, to compare with the download.
    // Publishing again replaces the feed's answer.
    auto archive = dir.path() / ("release-" + version + ".tar.gz");
    write_tarball(archive, entries);
    Json manifest = {{"version", version},
                     {"date", "2026-12-01T10:00:00Z"},
                     {"body", "Fixes."},
                     {"url", feed.url("/files/" + version + ".tar.gz")},
                     {"signature", sign(archive, keys, comment)}};
    feed.answer("/files/" + version + ".tar.gz", {200, read_file(archive), "application/gzip", chunked});
    feed.answer(FEED_PATH, {200, manifest.dump()});
    return manifest;
  }

  Release release_of(const Json& manifest) {
    return {manifest["version"], manifest["date"], manifest["body"], manifest["url"], manifest["signature"]};
  }

  testing::TempDir dir;
  Feed feed;
  KeyPair keys;
  fs::path install_dir;
  UpdaterSettings settings;
  UpdaterEnvironment env;
};

// --- Signatures --------------------------------------------------------------------------------------------

TEST_F(UpdaterTest, OnlyTheSignedArchiveWithItsOwnCommentVerifies) {
  auto archive = dir.path() / "a.tar.gz";
  write_tarball(archive, good_release());
  auto signature = sign(archive, keys, COMMENT_101);
  Release release{"1.0.1", "", "", "", signature};

  auto other_keys = make_keys(dir.path(), "other");
  auto flipped = dir.path() / "flipped.tar.gz";
  auto bytes = read_file(archive);
  // Flips one bit in the middle, so the size stays the same and the signature has to catch the
  // change.
  bytes[bytes.size() / 2] ^= 0x01;
  write_file(flipped, bytes);

  // The signature file with its trusted comment rewritten, the signatures left as they were.
  auto file = *minisign::decode_base64(signature);
  auto edited = file;
  // Both texts have 13 characters, so the file keeps its layout. The archive's own signature still
  // fits; it is the signature over the comment that must fail.
  edited.replace(edited.find("version:1.0.1"), 13, "version:1.0.9");

  struct Case {
    const char* label;
    fs::path file;
    std::string signature;
    std::string pubkey;
    std::string version;
    bool verifies;
  };
  // A copy with the same bytes, so a signature made for it would fit `archive` too; what differs
  // in those cases is the key or the signature form.
  auto legacy_source = dir.path() / "legacy.tar.gz";
  fs::copy_file(archive, legacy_source);
  // The release that claims 1.0.2 has a good signature and fails on the comment's version alone.
  // The legacy form signs the file itself, not its hash, and is refused even with the right key.
  const Case cases[] = {
      {"the signed archive", archive, signature, keys.pubkey(), "1.0.1", true},
      {"one byte flipped", flipped, signature, keys.pubkey(), "1.0.1", false},
      {"trusted comment edited", archive, base64(edited), keys.pubkey(), "1.0.1", false},
      {"another key", archive, signature, other_keys.pubkey(), "1.0.1", false},
      {"signed by the other key", archive, sign(legacy_source, other_keys, COMMENT_101), keys.pubkey(), "1.0.1", false},
      {"legacy whole-file form", legacy_source, sign(legacy_source, keys, COMMENT_101, Form::Legacy), keys.pubkey(),
       "1.0.1", false},
      {"release claims another version", archive, signature, keys.pubkey(), "1.0.2", false},
      {"signature not base64", archive, "%%%", keys.pubkey(), "1.0.1", false},
  };
  for (const auto& c : cases) {
    Release claimed{c.version, "", "", "", c.signature};
    auto result = verify_release(c.file, claimed, {settings.endpoint, c.pubkey}, env);
    EXPECT_EQ(result.has_value(), c.verifies) << c.label;
    if (!c.verifies && !result) {
      EXPECT_EQ(result.error(), NOT_VERIFIED) << c.label;
    }
  }
  (void)release;
}

// Order and additional words do not matter, but each of version, target and arch must be there and
// match. A missing arch reads as an empty value and fails. All six signatures fit the archive, so
// the comment alone decides.
TEST_F(UpdaterTest, TheCommentMustNameThisTargetAndMachine) {
  auto archive = dir.path() / "a.tar.gz";
  write_tarball(archive, good_release());
  const std::pair<const char*, bool> comments[] = {
      {"version:1.0.1 target:linux arch:x86_64", true},
      {"timestamp:1 version:1.0.1 target:linux arch:x86_64 file:a.tar.gz", true},
      {"version:1.0.1 target:darwin arch:x86_64", false},
      {"version:1.0.1 target:linux arch:aarch64", false},
      {"version:1.0.1 target:linux", false},
      {"version:1.0.0 target:linux arch:x86_64", false},
  };
  for (auto [comment, verifies] : comments) {
    Release release{"1.0.1", "", "", "", sign(archive, keys, comment)};
    EXPECT_EQ(verify_release(archive, release, settings, env).has_value(), verifies) << comment;
  }
}

// 152 base64 characters hold 112 to 114 bytes, which is the comment line plus the key line. The
// broken inputs are in turn a file without a key line, the key line without its comment, a key
// that is too short, and text that is not base64.
TEST_F(UpdaterTest, KeysAreMinisignPublicKeyFiles) {
  auto text = keys.pubkey();
  EXPECT_EQ(text.size(), 152u);
  EXPECT_TRUE(minisign::read_public_key(text).has_value());
  auto file = read_file(keys.public_file);
  for (auto broken : {base64("untrusted comment: x\n"), base64(file.substr(file.find('\n') + 1)),
                      base64("untrusted comment: x\nRWQ=\n"), std::string("not base64!")}) {
    EXPECT_FALSE(minisign::read_public_key(broken).has_value()) << broken;
  }
}

// --- The feed ----------------------------------------------------------------------------------------------

TEST_F(UpdaterTest, TheFeedIsAskedAtItsPathAndOnlyANewerVersionCounts) {
  struct Case {
    const char* label;
    Feed::Answer answer;
    std::optional<std::string> found;  // the version found; nullopt: none
    std::string error;                 // non-empty: the check fails with this
  };
  // Complete for any version under test. check_feed wants the signature to be text and does not
  // verify it, so it need not match an archive.
  auto manifest = [&](const std::string& version) {
    return Json{{"version", version},
                {"date", "2026-12-01"},
                {"body", "Notes"},
                {"url", feed.url("/f.tar.gz")},
                {"signature", "c2ln"}}
        .dump();
  };
  // beta.10 against beta.7 shows that the numbers compare as numbers; as text, 10 would sort
  // first. The body of MANIFEST_CAP + 1 bytes is one byte over the limit. The last case is refused
  // before any download, because check_feed tests the archive's address as well.
  const Case cases[] = {
      {"no content", {204, ""}, std::nullopt, ""},
      {"a higher patch", {200, manifest("1.0.1")}, "1.0.1", ""},
      {"the release above its beta", {200, manifest("1.0.0")}, "1.0.0", ""},
      {"a later beta", {200, manifest("1.0.0-beta.10")}, "1.0.0-beta.10", ""},
      {"the same version", {200, manifest(RUNNING)}, std::nullopt, ""},
      {"a lower version", {200, manifest("1.0.0-beta.6")}, std::nullopt, ""},
      {"an older release", {200, manifest("0.9.9")}, std::nullopt, ""},
      {"not JSON",
       {200, "<html>", "text/html"},
       std::nullopt,
       "The update server's answer is not a release description."},
      {"JSON but no object", {200, "[1]"}, std::nullopt, "The update server's answer is not a release description."},
      {"no url",
       {200, Json{{"version", "1.0.1"}, {"signature", "x"}}.dump()},
       std::nullopt,
       "The update server's answer has no \"url\"."},
      {"a number for a version",
       {200, Json{{"version", 2}, {"url", "u"}, {"signature", "x"}}.dump()},
       std::nullopt,
       "The update server's answer has a \"version\" that is not text."},
      {"not a semantic version",
       {200, manifest("1.2")},
       std::nullopt,
       "The update server's version \"1.2\" is not a semantic version."},
      {"a server error", {500, "oops", "text/plain"}, std::nullopt, "The update server answered with status 500."},
      {"more than 1 MiB",
       {200, std::string(MANIFEST_CAP + 1, ' ')},
       std::nullopt,
       "The update server's answer is larger than 1 MiB."},
      {"archive over plain http elsewhere",
       {200, Json{{"version", "1.0.1"}, {"url", "http://updates.example/f.tar.gz"}, {"signature", "x"}}.dump()},
       std::nullopt,
       "The update address must use https (plain http only to this computer), so the update was not fetched."},
  };
  for (const auto& c : cases) {
    feed.answer(FEED_PATH, c.answer);
    auto result = check_feed(settings, env);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error(), c.error) << c.label;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error();
    EXPECT_EQ(result->has_value(), c.found.has_value()) << c.label;
    if (c.found && *result) {
      EXPECT_EQ((*result)->version, *c.found) << c.label;
      EXPECT_EQ((*result)->body, "Notes") << c.label;
    }
  }
  // Each case asked for the feed's path and nothing else: checking does not fetch the archive.
  for (const auto& path : feed.paths()) EXPECT_EQ(path, FEED_PATH);
}

// The rule holds for the configured address and for each redirect. The foreign targets are refused
// before a connection is tried, so the test needs no outside network. ftp fails on its scheme even
// though its host is this computer.
TEST_F(UpdaterTest, TheFeedIsReachedOnlyOverHttpsOrOnThisComputer) {
  feed.answer("/moved", {302, "", "text/plain", false, "http://192.0.2.1/update.json"});
  feed.answer("/here", {302, "", "text/plain", false, feed.url(FEED_PATH)});
  feed.answer(FEED_PATH, {204, ""});
  const std::string refused =
      "The update address must use https (plain http only to this computer), so the update was not fetched.";
  struct Case {
    const char* label;
    std::string endpoint;
    std::string error;
  };
  const Case cases[] = {
      {"plain http to another host", "http://updates.example/update/{{target}}/{{arch}}/{{current_version}}", refused},
      {"a redirect to plain http elsewhere", feed.url("/moved"), refused},
      {"a redirect on this computer", feed.url("/here"), ""},
      {"another scheme", "ftp://127.0.0.1/x", refused},
  };
  for (const auto& c : cases) {
    auto result = check_feed({c.endpoint, settings.pubkey}, env);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error(), c.error) << c.label;
    }
  }
}

// The empty list of paths shows that the key is tested before the request, not after.
TEST_F(UpdaterTest, ABuildWithoutAKeyDoesNotAskTheFeed) {
  auto result = check_feed({settings.endpoint, ""}, env);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), NO_KEY);
  EXPECT_TRUE(feed.paths().empty());
}

// --- Download ----------------------------------------------------------------------------------------------

TEST_F(UpdaterTest, DownloadReportsStartProgressAndEndWithOrWithoutALength) {
  // One repeated letter packs very well, so the archive is far smaller than this and the number of
  // Progress events is left open.
  std::string big(700'000, 'x');
  auto entries = good_release();
  entries.push_back({"resources/big.bin", big});
  for (bool chunked : {false, true}) {
    auto release = release_of(publish("1.0.1", entries, COMMENT_101, chunked));
    auto destination = env.updates_dir / (chunked ? "chunked.tar" : "plain.tar");
    std::vector<DownloadEvent> events;
    auto result =
        download_release(release, destination, settings, env, [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(result.has_value()) << result.error();
    auto size = fs::file_size(destination);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
    // A chunked answer announces no length, so Started must carry nullopt and not 0.
    EXPECT_EQ(events.front().content_length, chunked ? std::nullopt : std::optional<std::uint64_t>(size));
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
    std::uint64_t sum = 0;
    // All events between the first and the last must be Progress. Their sum has to match the file
    // size, which fails if the rest below PROGRESS_STEP is not reported.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
      sum += events[i].chunk_length;
    }
    EXPECT_EQ(sum, size) << "chunked " << chunked;
    EXPECT_EQ(read_file(destination), read_file(dir.path() / "release-1.0.1.tar.gz"));
  }
}

TEST_F(UpdaterTest, ADownloadThatDoesNotVerifyIsDeleted) {
  auto release = release_of(publish("1.0.1", good_release(), COMMENT_101));
  auto other = make_keys(dir.path(), "other");
  auto destination = env.updates_dir / "u.tar";
  std::vector<DownloadEvent> events;
  // The archive is properly signed, but the settings hold another key, so the transfer succeeds
  // and the verification fails.
  auto result = download_release(release, destination, {settings.endpoint, other.pubkey()}, env,
                                 [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), NOT_VERIFIED);
  // Covers the final name and the ".part" file alike.
  EXPECT_TRUE(fs::is_empty(env.updates_dir));
  ASSERT_FALSE(events.empty());
  // Started and Progress are sent before verification, so there are events, but the last one must
  // not be Finished.
  EXPECT_NE(events.back().kind, DownloadEvent::Kind::Finished);
}

TEST_F(UpdaterTest, DownloadFollowsRedirectsButRefusesFailuresAndPlainHttpElsewhere) {
  auto release = release_of(publish("1.0.1", good_release(), COMMENT_101));
  feed.answer("/cdn", {302, "", "text/plain", false, release.url});
  feed.answer("/away", {301, "", "text/plain", false, "http://192.0.2.1/a.tar.gz"});
  feed.answer("/gone", {410, "gone", "text/plain"});
  struct Case {
    const char* label;
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"a redirect on this computer", feed.url("/cdn"), ""},
      {"a redirect to plain http elsewhere", feed.url("/away"),
       "The update address must use https (plain http only to this computer), so the update was not fetched."},
      {"a failing status", feed.url("/gone"), "The update server answered the download with status 410."},
  };
  for (const auto& c : cases) {
    Release moved = release;
    // Just the address changes; the signature still fits the archive, so the redirected download
    // verifies.
    moved.url = c.url;
    auto destination = env.updates_dir / "r.tar";
    // The first case leaves a verified file here, which would make the checks for absence below
    // fail.
    fs::remove(destination);
    auto result = download_release(moved, destination, settings, env, [](const DownloadEvent&) {});
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error(), c.error) << c.label;
      EXPECT_FALSE(fs::exists(destination)) << c.label;
      EXPECT_FALSE(fs::exists(fs::path(destination).concat(".part"))) << c.label;
    }
  }
}

// --- Install -----------------------------------------------------------------------------------------------

TEST_F(UpdaterTest, InstallSwapsTheFolderForTheArchivesContent) {
  Updater updater(settings, env);
  publish("1.0.1", good_release(), COMMENT_101);
  auto found = updater.check();
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->is_object());
  EXPECT_EQ((*found)["version"], "1.0.1");
  EXPECT_EQ((*found)["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ((*found)["body"], "Fixes.");
  auto rid = (*found)["rid"].get<std::uint64_t>();

  // check() alone must not be enough: the handle exists, but `downloaded` is still false.
  auto early = updater.install(rid);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), "This update has not been downloaded yet.");

  ASSERT_TRUE(updater.download(rid, [](const DownloadEvent&) {}).has_value());
  auto installed = updater.install(rid);
  ASSERT_TRUE(installed.has_value()) << installed.error();

  auto after = snapshot(install_dir);
  EXPECT_EQ(after[APP], "file:#!/bin/sh\necho new\n");
  EXPECT_EQ(after["resources/deploy/readme.txt"], "file:new resources");
  EXPECT_EQ(after["resources/current"], "link:deploy");
  EXPECT_EQ(::access((install_dir / APP).c_str(), X_OK), 0);
  // Nothing is left beside the install folder: no staging folder, no old copy.
  std::vector<std::string> beside;
  for (const auto& item : fs::directory_iterator(install_dir.parent_path())) beside.push_back(item.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"zelkor"});

  EXPECT_FALSE(updater.install(999).has_value());
}

TEST_F(UpdaterTest, ABadArchiveLeavesTheInstallFolderByteIdentical) {
  // Adds the bad entries after the good ones, so part of the release is already in the staging
  // folder when the bad entry is met. The cleanup is thus tested as well.
  auto with = [](std::vector<Entry> extra) {
    auto entries = good_release();
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  struct Case {
    const char* label;
    std::vector<Entry> entries;
    bool tamper_after_download;
    std::string error_part;
  };
  // Each archive is published with a valid signature, so in all cases but the first the refusal
  // comes from unpacking or from the test for the executable. error_part is a piece of the
  // sentence that identifies the rule.
  const Case cases[] = {
      {"a file changed after download", good_release(), true, NOT_VERIFIED},
      {"a parent step", with({{"../x", "escaped"}}), false, "\"../x\""},
      {"a parent step inside", with({{"resources/../../x", "escaped"}}), false, "leaves its folder"},
      {"an absolute path", with({{"/tmp/zelkor-absolute", "escaped"}}), false, "an absolute path"},
      {"a link that escapes", with({{"resources/l", "../../outside", Entry::Link}}), false, "points outside"},
      {"an absolute link", with({{"resources/l", "/etc/passwd", Entry::Link}}), false, "points outside"},
      {"a device-like entry", with({{"resources/pipe", "", Entry::Fifo}}), false, "neither a file"},
      {"no executable", {{"resources/deploy/readme.txt", "x"}}, false, "holds no executable"},
  };
  auto before = snapshot(install_dir);
  for (const auto& c : cases) {
    // A new Updater clears the updates folder, so the loop below finds the one archive of this
    // case.
    Updater updater(settings, env);
    publish("1.0.1", c.entries, COMMENT_101);
    auto found = updater.check();
    ASSERT_TRUE(found.has_value() && found->is_object()) << c.label;
    auto rid = (*found)["rid"].get<std::uint64_t>();
    ASSERT_TRUE(updater.download(rid, [](const DownloadEvent&) {}).has_value()) << c.label;
    if (c.tamper_after_download) {
      for (const auto& item : fs::directory_iterator(env.updates_dir)) {
        // One added byte breaks the signature, and install() must notice because it verifies the
        // file again.
        std::ofstream(item.path(), std::ios::binary | std::ios::app) << "x";
      }
    }
    auto result = updater.install(rid);
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << c.label << ": " << result.error();
    EXPECT_EQ(snapshot(install_dir), before) << c.label;
    EXPECT_FALSE(fs::exists("/tmp/zelkor-absolute")) << c.label;
    // Where "../x" and "resources/../../x" would land: counted from apps/.zelkor.update, both lead
    // to apps/x.
    EXPECT_FALSE(fs::exists(dir.path() / "apps" / "x")) << c.label;
    std::vector<std::string> beside;
    for (const auto& item : fs::directory_iterator(install_dir.parent_path())) beside.push_back(item.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"zelkor"}) << c.label;
  }
}

TEST_F(UpdaterTest, AFolderThisUserCannotChangeIsNotOffered) {
  // access() fails for a missing folder as it does for one without write permission, so no
  // permission bits are needed, which would not hold back root.
  env.install_dir = dir.path() / "missing" / "zelkor";
  Updater updater(settings, env);
  publish("1.0.1", good_release(), COMMENT_101);
  auto found = updater.check();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), "This copy's folder cannot be changed by this user, so it cannot update itself.");
  EXPECT_TRUE(feed.paths().empty());
}

TEST_F(UpdaterTest, APackageManagedCopyDoesNotUpdateItself) {
  EXPECT_EQ(install_kind_of(install_dir), InstallKind::SelfUpdating);
  // An empty file is enough, because install_kind_of tests for existence.
  write_file(install_dir / PACKAGE_MARKER, "");
  env.kind = install_kind_of(install_dir);
  ASSERT_EQ(env.kind, InstallKind::PackageManaged);
  Updater updater(settings, env);
  publish("1.0.1", good_release(), COMMENT_101);
  auto found = updater.check();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), PACKAGE_MANAGED);
  EXPECT_TRUE(feed.paths().empty());
}

}  // namespace
}  // namespace zelkor::updater
