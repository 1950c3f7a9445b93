/*
 * Runs prepare_deploy_workspace through the command table against real files in the folders that
 * FakeEnv supplies. SetUp registers the command and writes a minimal bundle; the tests then change
 * the bundle or the workspace, call prepare, and compare the JSON answer or the files under root.
 * Because the workspace outlives a call, a test can call prepare twice to see what a second copy
 * replaces and what it keeps.
 */
#include "deploy_assets/workspace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "deploy_assets/register.h"
#include "lib/app_context.h"
#include "lib/testing/fakes.h"

namespace zelkor::deploy_assets {
namespace {

namespace fs = std::filesystem;
using zelkor::testing::FakeEnv;
using zelkor::testing::invoke;

void write(const fs::path& file, std::string_view content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// A missing file reads as an empty string, so a file that was not copied shows up as a failed
// comparison and not as an exception.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DeployWorkspace : public ::testing::Test {
 protected:
  // Only "cloud" gets a bundled folder here; a test that needs "cloud-aws" to exist has to write
  // it.
  void SetUp() override {
    register_deploy_assets_commands(table);
    bundled = env.paths.resource_dir / "deploy";
    root = env.paths.data_dir / "deploy";
    write(bundled / "engine" / "engine.js", "engine v1");
    write(bundled / "cloud" / "package.json", "{}");
  }

  // Wraps the result under "ok" or "error", so one comparison checks both the outcome and its
  // content.
  Json prepare(std::string target) {
    auto result = invoke(table, "prepare_deploy_workspace", Json{{"target", target}}, env.env);
    return result ? Json{{"ok", *result}} : Json{{"error", result.error()}};
  }

  Json ready_answer(std::string_view target, bool ready) {
    return Json{{"ok", {{"path", (root / target).string()}, {"version", APP_VERSION}, {"dependenciesReady", ready}}}};
  }

  CommandTable table;
  FakeEnv env;
  fs::path bundled;
  fs::path root;
};

// "engine" is a real folder in the bundle but still no target. The last check shows that a refusal
// happens before anything is created in the data folder.
TEST_F(DeployWorkspace, TargetsAreExactNames) {
  for (std::string target : {"Cloud", "cloud ", " cloud", "", "engine", "../cloud", "aws"}) {
    EXPECT_EQ(prepare(target), (Json{{"error", "'" + target + "' is not a deploy target."}})) << target;
  }
  EXPECT_FALSE(fs::exists(root));
}

// The message names the folder that holds the runtimes, not the missing target folder inside it.
TEST_F(DeployWorkspace, MissingRuntimeQuotesTheDeployFolder) {
  EXPECT_EQ(prepare("cloud-aws"),
            (Json{{"error",
                   "This build does not carry the cloud-aws deploy runtime (looked in '" + bundled.string() + "')."}}));
}

// Skipped names are tested at the top of the target and deeper down, because copy_folder applies
// the rule again at each level.
TEST_F(DeployWorkspace, CopiesEngineAndTargetSkippingBuildFolders) {
  write(bundled / "cloud" / "src" / "index.ts", "export {}");
  write(bundled / "cloud" / "node_modules" / "dep" / "index.js", "x");
  write(bundled / "cloud" / "dist" / "out.js", "x");
  write(bundled / "cloud" / "src" / "dist" / "deep.js", "x");
  write(bundled / "cloud" / "infra" / "cdk.out" / "tree.json", "x");
  // The name comparison is case-sensitive, so "Dist" is copied while "dist" is not.
  write(bundled / "cloud" / "src" / "Dist" / "kept.js", "case matters");
  write(bundled / "cloud" / "bin" / "tool.sh", "#!/bin/sh\n");
  // The owner's execute bit has to survive the copy, or the script could not be started directly
  // from the workspace.
  fs::permissions(bundled / "cloud" / "bin" / "tool.sh", fs::perms::owner_all);
  write(bundled / "cloud-aws" / "cdk.json", "{}");

  EXPECT_EQ(prepare("cloud"), ready_answer("cloud", false));
  EXPECT_EQ(read(root / "engine" / "engine.js"), "engine v1");
  EXPECT_EQ(read(root / "cloud" / "src" / "index.ts"), "export {}");
  EXPECT_EQ(read(root / "cloud" / "src" / "Dist" / "kept.js"), "case matters");
  for (auto skipped : {"cloud/node_modules", "cloud/dist", "cloud/src/dist", "cloud/infra/cdk.out"}) {
    EXPECT_FALSE(fs::exists(root / skipped)) << skipped;
  }
  EXPECT_TRUE(fs::exists(root / "cloud" / "infra")) << "the folder around a skipped one is still made";
  EXPECT_EQ(fs::status(root / "cloud" / "bin" / "tool.sh").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_FALSE(fs::exists(root / "cloud-aws")) << "only the asked target";
}

// The first call creates the workspace, the writes then imitate an install and the user's own
// files, and the second call must replace only what the bundle provides.
TEST_F(DeployWorkspace, RecopyReplacesFilesAndKeepsWorkspaceOwnFolders) {
  ASSERT_EQ(prepare("cloud"), ready_answer("cloud", false));
  write(root / "cloud" / "node_modules" / "wrangler" / "index.js", "installed");
  write(root / "cloud" / "wrangler.byo.jsonc", "{\"name\": \"mine\"}");
  write(root / "cloud" / "dist" / "built.js", "built");
  write(bundled / "cloud" / "package.json", "{\"version\": 2}");
  // Both sides now hold the same path under node_modules. The workspace's text must win, since the
  // bundle's folder is never entered.
  write(bundled / "cloud" / "node_modules" / "wrangler" / "index.js", "bundled copy");

  ASSERT_EQ(prepare("cloud"), ready_answer("cloud", false));
  EXPECT_EQ(read(root / "cloud" / "package.json"), "{\"version\": 2}");
  EXPECT_EQ(read(root / "cloud" / "node_modules" / "wrangler" / "index.js"), "installed");
  EXPECT_EQ(read(root / "cloud" / "wrangler.byo.jsonc"), "{\"name\": \"mine\"}");
  EXPECT_EQ(read(root / "cloud" / "dist" / "built.js"), "built");
}

// Readiness needs both a marker that equals APP_VERSION after trimming and a node_modules folder;
// the rows break one condition at a time.
TEST_F(DeployWorkspace, VersionMarkerTable) {
  struct Case {
    const char* label;
    // No value means that no marker file is written, which differs from a file with the wrong
    // text.
    std::optional<std::string> marker;
    bool node_modules;
    bool ready;
  };
  const std::string v = APP_VERSION;
  const Case cases[] = {
      {"matching marker", v + "\n", true, true},
      {"extra blank lines", v + "\n\n\n", true, true},
      {"surrounding blanks", "  " + v + "\t\r\n", true, true},
      {"leading v", "v" + v + "\n", true, false},
      {"other version", "1.0.0-beta.6\n", true, false},
      {"no node_modules", v + "\n", false, false},
      {"no marker", std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    // Copying never deletes files that exist only in the workspace, so without this a marker or
    // node_modules folder from one row would leak into the next.
    fs::remove_all(root);
    if (c.marker) write(root / "cloud" / std::string(VERSION_MARKER), *c.marker);
    if (c.node_modules) fs::create_directories(root / "cloud" / "node_modules");
    EXPECT_EQ(prepare("cloud"), ready_answer("cloud", c.ready)) << c.label;
  }
}

// A link to an outside folder must arrive as a real folder with its files, while a link to the
// folder being copied must end the descent.
TEST_F(DeployWorkspace, FolderLinksAreFollowedButLoopsEnd) {
  write(env.dir.path() / "shared" / "lib.js", "shared");
  fs::create_directory_symlink(env.dir.path() / "shared", bundled / "cloud" / "shared");
  // "loop" resolves to the same device and inode as "cloud", which is already open when the link
  // is reached, so it is skipped.
  fs::create_directory_symlink(bundled / "cloud", bundled / "cloud" / "loop");
  ASSERT_EQ(prepare("cloud"), ready_answer("cloud", false));
  EXPECT_EQ(read(root / "cloud" / "shared" / "lib.js"), "shared");
  EXPECT_FALSE(fs::is_symlink(root / "cloud" / "shared"));
  EXPECT_FALSE(fs::exists(root / "cloud" / "loop" / "loop"));
}

// Provokes the three copy errors in turn. Only the start of each message is compared, because the
// rest is the system's own wording.
TEST_F(DeployWorkspace, FailuresNameThePath) {
  // A dangling link does not count as a folder, so it goes to copy_file, which fails for want of a
  // source.
  fs::create_symlink(env.dir.path() / "nowhere", bundled / "cloud" / "dangling.js");
  auto copy_error = prepare("cloud");
  ASSERT_TRUE(copy_error.contains("error")) << copy_error.dump();
  EXPECT_TRUE(copy_error["error"].get<std::string>().starts_with("Could not copy '" +
                                                                 (bundled / "cloud" / "dangling.js").string() + "': "))
      << copy_error.dump();
  fs::remove(bundled / "cloud" / "dangling.js");

  fs::remove_all(root);
  // With a plain file at root no folder can be made below it. The engine is copied first, so its
  // path is the one reported.
  write(root, "a file where the workspace should be");
  auto create_error = prepare("cloud");
  ASSERT_TRUE(create_error.contains("error")) << create_error.dump();
  EXPECT_TRUE(create_error["error"].get<std::string>().starts_with("Could not create folder '" +
                                                                   (root / "engine").string() + "': "));
  fs::remove(root);

  // prepare checks only the target folder up front, so a missing engine surfaces when copy_folder
  // tries to list it.
  fs::remove_all(bundled / "engine");
  auto read_error = prepare("cloud");
  ASSERT_TRUE(read_error.contains("error")) << read_error.dump();
  EXPECT_TRUE(read_error["error"].get<std::string>().starts_with("Could not read folder '" +
                                                                 (bundled / "engine").string() + "': "));
}

// The resource folder is checked before the data folder: with both cleared, the second answer
// names the resource folder.
TEST_F(DeployWorkspace, UnknownFoldersAreSentences) {
  env.paths.data_dir.clear();
  EXPECT_EQ(prepare("cloud"), (Json{{"error", "Could not locate the app data folder: the data folder is not known."}}));
  env.paths.resource_dir.clear();
  EXPECT_EQ(prepare("cloud"),
            (Json{{"error", "Could not locate the bundled deploy runtime: the resource folder is not known."}}));
}

}  // namespace
}  // namespace zelkor::deploy_assets
