#include "commands/workflow_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/register.h"
#include "lib/testing/fakes.h"

namespace zelkor::commands {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(OsVersionText, PicksTheFirstAvailableForm) {
  struct Case {
    const char* label;
    OsRelease release;
    const char* expected;
  } cases[] = {
      {"long text wins",
       {"  Debian GNU/Linux 12 (bookworm) ", "Debian", "12", "6.1.0"},
       "Debian GNU/Linux 12 (bookworm)"},
      {"name and version", {"", "Debian", "12", "6.1.0"}, "Debian 12"},
      {"kernel stands in for a missing version", {" ", "Linux", "", "6.1.0-18"}, "Linux 6.1.0-18"},
      {"name alone", {"", "Linux", "", ""}, "Linux"},
      {"version alone", {"", "", "12", ""}, "12"},
      {"nothing known", {"", " ", "", ""}, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_version_text(c.release), c.expected) << c.label;
}

TEST(WorkflowFiles, WriteCreatesMissingFoldersAndReadsBack) {
  testing::TempDir dir;
  auto path = dir.path() / "a" / "b" / "demo.zelkor.json";
  ASSERT_TRUE(write_workflow_file(path, "{\n  \"name\": \"Ünïcode\"\n}").has_value());
  auto text = read_workflow_file(path);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "{\n  \"name\": \"Ünïcode\"\n}");
}

TEST(WorkflowFiles, ReplaceIsAtomicAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  auto path = dir.path() / "demo.zelkor.json";
  ASSERT_TRUE(write_workflow_file(path, std::string(100000, 'x')).has_value());
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_TRUE(write_workflow_file(path, "short").has_value());
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(slurp(path), "short");
  EXPECT_NE(before.st_ino, after.st_ino) << "the new content must arrive by rename, not by rewriting in place";
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WorkflowFiles, ErrorsNameThePathAndTheReason) {
  testing::TempDir dir;
  auto blocker = dir.path() / "plain-file";
  std::ofstream(blocker) << "x";
  auto under_file = write_workflow_file(blocker / "inner" / "w.zelkor.json", "{}");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_TRUE(under_file.error().starts_with("Could not create folder '" + (blocker / "inner").string() + "': "))
      << under_file.error();

  auto folder_target = dir.path() / "folder.zelkor.json";
  fs::create_directory(folder_target);
  auto onto_folder = write_workflow_file(folder_target, "{}");
  ASSERT_FALSE(onto_folder.has_value());
  EXPECT_TRUE(onto_folder.error().starts_with("Could not write workflow '" + folder_target.string() + "': "));
  EXPECT_TRUE(fs::is_directory(folder_target));

  auto missing = read_workflow_file(dir.path() / "missing.zelkor.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Could not read workflow '" + (dir.path() / "missing.zelkor.json").string() +
                                 "': No such file or directory");

  auto latin1 = dir.path() / "latin1.json";
  std::ofstream(latin1, std::ios::binary) << "caf\xe9";
  auto not_utf8 = read_workflow_file(latin1);
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_TRUE(not_utf8.error().starts_with("Could not read workflow '" + latin1.string() + "': "));
}

TEST(WorkflowFileCommands, WriteWithoutContentIsRefusedAndWritesNothing) {
  CommandTable table;
  register_commands_commands(table);
  testing::FakeEnv fake;
  auto path = fake.dir.path() / "never.zelkor.json";
  auto result = testing::invoke(table, "write_workflow_file", Json{{"path", path.string()}}, fake.env);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Command write_workflow_file needs the argument content.");
  EXPECT_FALSE(fs::exists(path));

  auto wrong_kind =
      testing::invoke(table, "write_workflow_file", Json{{"path", path.string()}, {"content", 42}}, fake.env);
  ASSERT_FALSE(wrong_kind.has_value());
  EXPECT_EQ(wrong_kind.error(), "Invalid argument content of command write_workflow_file: expected a string.");
  EXPECT_FALSE(fs::exists(path));

  auto written =
      testing::invoke(table, "write_workflow_file", Json{{"path", path.string()}, {"content", "{}"}}, fake.env);
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(written->is_null());
  EXPECT_EQ(slurp(path), "{}");
}

}  // namespace
}  // namespace zelkor::commands
