/*
 * Runs the ollama_install command against a local server that offers a checksum list and an
 * archive built in memory, then checks the events, the files on disk and the rejection texts. The
 * packed program is a shell script that leaves a "started" file, and the server's version route
 * turns to success once that file exists, so a finished install shows that the program really ran.
 * The list and the archive have to be published before the command is invoked, because it
 * downloads both. The last test leaves the server out and hands archives straight to
 * unpack_archive.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ollama/daemon_test_support.h"

namespace zelkor::ollama {
namespace {

using namespace testing_support;

// The tests fill this by position, so the order of the fields matters. When symlink is set,
// content and mode are ignored.
struct Entry {
  std::string path;
  std::string content;
  int mode = 0644;
  std::string symlink;  // makes the entry a symbolic link to this target
};

// Packs the entries into a gzip-compressed tar held in memory. The compressed result has to fit
// the fixed buffer of 1 MiB (1 << 20 bytes).
std::string make_tgz(const std::vector<Entry>& entries) {
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  struct archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    if (!e.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.symlink.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, e.mode);
      // The tar header stores the size ahead of the content, so it must be set before the header
      // is written.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(writer, entry);
    if (e.symlink.empty()) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the end of the tar and the gzip trailer into the buffer, so the used count is
  // final only after this call.
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

// Gives 64 lower-case hex digits, two per byte with the high half first: 0xab has 0xab >> 4 = 10
// and 0xab & 15 = 11, which become "ab".
std::string sha256_hex(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
  }
  return out;
}

// The vendor's download folder and the daemon in one local server; the daemon answers only once the
// unpacked program was started with "serve".
class OllamaInstallTest : public ::testing::Test {
 protected:
  ReplayServer server;
  FakeEnv fake;
  CommandTable table;
  // The script finds its place from $0: it runs as bin/ollama under the install folder, so
  // "/../started" lands in that folder itself. It records its first argument and OLLAMA_HOST
  // there. The symbolic link shows whether links inside the archive survive unpacking.
  std::string archive = make_tgz({
      {"bin/ollama", "#!/bin/sh\necho \"$1 $OLLAMA_HOST\" > \"$(dirname \"$0\")/../started\"\n", 0755},
      {"lib/ollama/libggml-base.so.0.0.0", std::string(300000, 'g')},
      {"lib/ollama/libggml-base.so", "", 0644, "libggml-base.so.0.0.0"},
  });

  void SetUp() override {
    // sodium_init gives 1 when the library was already initialised, as after an earlier test in
    // the same process, so just a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    add_ollama_commands(table, config_for(server));
    // This has to be the very path the script writes to. The route below captures it by value
    // because requests arrive after SetUp has returned.
    auto started = fake.paths.data_dir / "ollama" / "started";
    server.route("/api/version", [started](const testing::SeenRequest&) {
      return std::filesystem::exists(started) ? json_reply(R"({"version":"0.6.2"})") : json_reply("{}", 503);
    });
  }

  // Puts the checksum list and the archive on the server. The list names another platform's
  // archive first, so taking the first digest instead of the one beside the wanted file name would
  // fail the install. The digest is passed apart from the bytes so that a test can make the two
  // disagree.
  void publish(const std::string& served, const std::string& listed_digest, Framing framing = Framing::ContentLength) {
    server.serve(
        "/download/sha256sum.txt",
        Reply{.content_type = "text/plain",
              .chunks = {"0c8ab3ba26a8c1bd3c6bb53bf1ae5e5e3ec9c3b1f7c2fa84a3b0a4a9a07ad0f1  ./ollama-darwin.tgz\n" +
                         listed_digest + "  ./ollama-linux-amd64.tgz\n"}});
    server.serve(
        "/download/ollama-linux-amd64.tgz",
        Reply{.content_type = "application/gzip", .chunks = testing::slices(served, 16384), .framing = framing});
  }

  // Counts the download files in the system's temporary folder. That folder is shared and may hold
  // files of other runs, so the tests compare the count before and after instead of expecting
  // zero.
  std::size_t leftover_downloads() const {
    std::size_t count = 0;
    for (const auto& file : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
      if (file.path().filename().string().starts_with("zelkor-ollama-")) ++count;
    }
    return count;
  }
};

TEST_F(OllamaInstallTest, VerifiedArchiveIsUnpackedStartedAndAwaited) {
  publish(archive, sha256_hex(archive));
  std::size_t before = leftover_downloads();
  auto result = invoke(table, "ollama_install", {{"requestId", "i1"}}, fake.env);
  ASSERT_TRUE(result) << result.error();
  auto events = events_of(fake, "i1");
  // One opening text, at least one percentage and four closing events make six. The assertion also
  // keeps the iterator and index arithmetic below within the list.
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events.front(), (Event{"progress", "Downloading Ollama installer..."}));
  std::vector<Event> tail(events.end() - 4, events.end());
  EXPECT_EQ(tail, (std::vector<Event>{{"progress", "Installing Ollama..."},
                                      {"progress", "Ollama installed. Launching..."},
                                      {"progress", "Ollama daemon is running."},
                                      {"done", std::nullopt}}));
  EXPECT_EQ(events[events.size() - 5], (Event{"progress", "Downloading... 100%"}));
  // Covers what lies between the opening text and the last four events. With exactly six events
  // that is index 1 alone, which is then also the 100% event checked above.
  for (std::size_t i = 1; i + 4 < events.size(); ++i) EXPECT_TRUE(events[i].data->starts_with("Downloading... "));

  auto home = fake.paths.data_dir / "ollama";
  EXPECT_TRUE(std::filesystem::is_symlink(home / "lib/ollama/libggml-base.so"));
  EXPECT_EQ(std::filesystem::file_size(home / "lib/ollama/libggml-base.so.0.0.0"), 300000u);
  // The line the script wrote shows how it was launched: with "serve", and with OLLAMA_HOST as
  // host and port without a scheme.
  std::ifstream started(home / "started");
  std::string line;
  std::getline(started, line);
  EXPECT_EQ(line, "serve 127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(leftover_downloads(), before);
}

TEST_F(OllamaInstallTest, WithoutContentLengthOnlyTheFixedTextsAppear) {
  // With a close-delimited body the total size is not known in advance, so no percentage can be
  // worked out. Comparing the whole list makes a stray percentage event fail the test.
  publish(archive, sha256_hex(archive), Framing::CloseDelimited);
  ASSERT_TRUE(invoke(table, "ollama_install", {{"requestId", "i2"}}, fake.env));
  EXPECT_EQ(events_of(fake, "i2"), (std::vector<Event>{{"progress", "Downloading Ollama installer..."},
                                                       {"progress", "Installing Ollama..."},
                                                       {"progress", "Ollama installed. Launching..."},
                                                       {"progress", "Ollama daemon is running."},
                                                       {"done", std::nullopt}}));
}

TEST_F(OllamaInstallTest, TamperedOrUnlistedArchiveIsRefusedBeforeAnythingIsUnpacked) {
  std::string tampered = archive;
  // Flipping one bit keeps the length unchanged, so the digest is what must expose the difference.
  tampered[tampered.size() / 2] ^= 0x01;
  struct Case {
    std::string label;
    std::string served;
    std::string digest;
    std::string message;
  };
  // The first case serves changed bytes under the digest of the genuine archive. The second serves
  // the genuine archive, but the list holds no readable digest for it, which has a message of its
  // own.
  const std::vector<Case> cases = {
      {"tampered", tampered, sha256_hex(archive),
       "The downloaded ollama-linux-amd64.tgz does not match its published SHA-256; nothing was installed."},
      {"not listed", archive, "not-a-digest", "The published SHA-256 of ollama-linux-amd64.tgz could not be read."},
  };
  std::size_t before = leftover_downloads();
  for (const auto& c : cases) {
    publish(c.served, c.digest);
    auto result = invoke(table, "ollama_install", {{"requestId", c.label}}, fake.env);
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(events_of(fake, c.label).back(), (Event{"error", c.message}));
  }
  // Neither the final folder nor the partial one may exist, so the refusal has to come before
  // unpacking creates anything.
  EXPECT_FALSE(std::filesystem::exists(fake.paths.data_dir / "ollama"));
  EXPECT_FALSE(std::filesystem::exists(fake.paths.data_dir / "ollama.partial"));
  // A version request would mean that the command had gone on to wait for a daemon.
  for (const auto& request : server.seen()) EXPECT_NE(request.path, "/api/version");
  EXPECT_EQ(leftover_downloads(), before);
}

// The daemon outlives the app: it must not hold the app's open files and sockets (a listener's port, a stream's
// connection) past the app's own use of them.
TEST_F(OllamaInstallTest, TheStartedDaemonKeepsNoneOfTheAppsOpenFiles) {
  int open_file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(open_file, 0);
  // A number from 200 up stays clear of the low descriptors the shell opens for itself, so finding
  // it in the listing points to inheritance.
  int inheritable = ::fcntl(open_file, F_DUPFD, 200);  // F_DUPFD leaves close-on-exec off
  ASSERT_GE(inheritable, 200);
  // $$ is the shell's own process id, so the listing shows the descriptors of the started program
  // and not those of ls. It is written before "started", so the version route cannot succeed until
  // the listing is complete.
  std::string lister = make_tgz({{"bin/ollama",
                                  "#!/bin/sh\nls /proc/$$/fd > \"$(dirname \"$0\")/../fds\"\n"
                                  "echo \"$1 $OLLAMA_HOST\" > \"$(dirname \"$0\")/../started\"\n",
                                  0755}});
  publish(lister, sha256_hex(lister));
  auto result = invoke(table, "ollama_install", {{"requestId", "fds"}}, fake.env);
  ::close(inheritable);
  ::close(open_file);
  ASSERT_TRUE(result) << result.error();
  std::ifstream listing(fake.paths.data_dir / "ollama" / "fds");
  std::vector<std::string> fds;
  for (std::string fd; listing >> fd;) fds.push_back(fd);
  // An empty listing would let the count below pass without having shown anything.
  ASSERT_FALSE(fds.empty());
  EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(inheritable)), 0) << "descriptor " << inheritable;
}

TEST_F(OllamaInstallTest, ArchiveThatCannotBeUnpackedOrADaemonThatNeverAnswers) {
  // Listed with its own digest, so only the unpacking can refuse it.
  std::string garbage(5000, 'z');
  publish(garbage, sha256_hex(garbage));
  auto broken = invoke(table, "ollama_install", {{"requestId", "garbage"}}, fake.env);
  EXPECT_EQ(broken.error(), "Failed to extract ollama-linux-amd64.tgz.");
  // The event carries a shorter text than the rejection, so the two are checked separately.
  EXPECT_EQ(events_of(fake, "garbage").back(), (Event{"error", "Extraction failed."}));
  EXPECT_FALSE(std::filesystem::exists(fake.paths.data_dir / "ollama"));
  EXPECT_FALSE(std::filesystem::exists(fake.paths.data_dir / "ollama.partial"));

  // A program that starts but never brings the daemon up: the wait ends after its limit.
  std::string silent = make_tgz({{"bin/ollama", "#!/bin/sh\nexit 0\n", 0755}});
  publish(silent, sha256_hex(silent));
  // The configuration is handed over when the commands are registered, so a shorter limit needs a
  // table of its own. The script leaves no "started" file, and the version route therefore keeps
  // answering 503.
  CommandTable quick;
  OllamaConfig config = config_for(server);
  config.poll_limit_seconds = 2;
  add_ollama_commands(quick, config);
  auto start = std::chrono::steady_clock::now();
  auto silent_result = invoke(quick, "ollama_install", {{"requestId", "silent"}}, fake.env);
  EXPECT_EQ(silent_result.error(), "Ollama daemon did not start within the timeout.");
  // Leaves slack above the 2 s limit but stays below the 10 s of config_for, so a command that
  // ignored the shorter limit would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  auto events = events_of(fake, "silent");
  // A timeout is reported through the rejection alone: no error event follows the last progress
  // text.
  EXPECT_EQ(events.back(), (Event{"progress", "Ollama installed. Launching..."}));
  // The count spans both installs of this test, so it also shows that the garbage archive led to
  // no version request.
  std::size_t asked = 0;
  for (const auto& request : server.seen()) asked += request.path == "/api/version" ? 1 : 0;
  EXPECT_EQ(asked, 2u);  // at 0 and 1 s of the 2 s limit
}

TEST_F(OllamaInstallTest, DownloadFailures) {
  // The checksum list itself is missing here, and the install has to end on that.
  server.serve("/download/sha256sum.txt", json_reply("gone", 404));
  auto missing = invoke(table, "ollama_install", {{"requestId", "404"}}, fake.env);
  EXPECT_EQ(missing.error(), "Download failed: HTTP 404 Not Found");
  // The event names the public host even though download_base points at the local server.
  EXPECT_EQ(events_of(fake, "404").back(), (Event{"error", "HTTP 404 Not Found from ollama.com"}));

  CommandTable offline;
  OllamaConfig config = config_for(server);
  config.download_base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  add_ollama_commands(offline, config);
  auto refused = invoke(offline, "ollama_install", {{"requestId", "off"}}, fake.env);
  // Just the prefix is fixed; the rest is the transfer's own error text.
  EXPECT_TRUE(refused.error().get<std::string>().starts_with("Failed to download Ollama: ")) << refused.error();
}

// Calls the unpacking directly, with a fresh target folder per case so that no case can hide the
// result of another.
TEST(OllamaUnpack, EntriesThatLeaveTheTargetAreRefused) {
  zelkor::testing::TempDir dir;
  struct Case {
    std::string label;
    std::vector<Entry> entries;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"plain files", {{"bin/ollama", "x", 0755}, {"lib/a.so", "y"}}, true},
      {"parent path", {{"../escaped", "x"}}, false},
      {"nested parent path", {{"bin/../../escaped", "x"}}, false},
      {"absolute path", {{"/tmp/zelkor-escaped", "x"}}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto archive = dir.path() / ("a" + std::to_string(i) + ".tgz");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before unpack_archive reads it.
    std::ofstream(archive, std::ios::binary) << make_tgz(cases[i].entries);
    auto target = dir.path() / ("t" + std::to_string(i));
    EXPECT_EQ(unpack_archive(archive, target).has_value(), cases[i].ok) << cases[i].label;
  }
  // Both parent paths would land here: from target t2, "bin/../../escaped" goes into bin, back to
  // t2 and up to the folder that holds t2.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "escaped"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/zelkor-escaped"));
  // The harmless archive must really have been unpacked, or refusing everything would look like
  // success.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "t0" / "bin" / "ollama"));
}

}  // namespace
}  // namespace zelkor::ollama
