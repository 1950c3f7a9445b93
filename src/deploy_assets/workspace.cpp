/*
 * Copies the bundled engine and one deploy target from the resource folder into the data folder,
 * and reports whether that workspace already has its dependencies installed.
 * prepare_deploy_workspace checks the target and both base folders before it writes, then runs
 * copy_tree twice and looks at the version marker. copy_tree starts with an empty set of open
 * folders, which copy_folder shares through its recursion. A failed copy ends the command at once
 * and leaves what was already copied in place.
 */
#include "deploy_assets/workspace.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "lib/app_context.h"
#include "lib/text.h"
#include "lib/text_utf8.h"

namespace zelkor::deploy_assets {
namespace {

namespace fs = std::filesystem;

bool is_skipped(const fs::path& name) {
  return name == "dist" || name == "cdk.out" || name == "node_modules";
}

// Folders reached through symbolic links are followed; a link back into a folder being copied is
// skipped, so a loop cannot recurse without end.
using Visited = std::set<std::pair<dev_t, ino_t>>;

std::expected<void, std::string> copy_folder(const fs::path& source, const fs::path& destination, Visited& open) {
  struct stat info {};
  std::pair<dev_t, ino_t> identity{};
  if (::stat(source.c_str(), &info) == 0) {
    identity = {info.st_dev, info.st_ino};
    // This return comes before the lambda and the erase below, so a link back to an open folder
    // creates nothing in the destination and leaves the ancestor's entry in the set.
    if (open.contains(identity)) return {};
    open.insert(identity);
  }
  auto result = [&]() -> std::expected<void, std::string> {
    std::error_code error;
    fs::create_directories(destination, error);
    if (error) return std::unexpected("Could not create folder '" + destination.string() + "': " + error.message());
    auto unreadable = [&](const std::error_code& e) {
      return std::unexpected("Could not read folder '" + source.string() + "': " + e.message());
    };
    fs::directory_iterator entries(source, error);
    if (error) return unreadable(error);
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) return unreadable(error);
      const fs::path& from = entries->path();
      const fs::path name = from.filename();
      if (is_skipped(name)) continue;
      const fs::path to = destination / name;
      std::error_code kind_error;
      if (fs::is_directory(from, kind_error)) {
        if (auto copied = copy_folder(from, to, open); !copied) return copied;
        continue;
      }
      std::error_code ignored;
      // copy_file without options refuses an existing target, so the old file has to go first. A
      // failed removal can be ignored because copy_file then reports the error.
      fs::remove(to, ignored);
      std::error_code copy_error;
      fs::copy_file(from, to, copy_error);
      if (copy_error) return std::unexpected("Could not copy '" + from.string() + "': " + copy_error.message());
    }
    // A failed increment turns the iterator into the end iterator, which stops the loop before its
    // own check runs; the error is caught here.
    if (error) return unreadable(error);
    return {};
  }();
  // Only folders on the current path stay in the set, so two sibling links to the same folder are
  // both copied.
  open.erase(identity);
  return result;
}

bool marker_matches(const fs::path& marker, std::string_view version) {
  std::ifstream file(marker, std::ios::binary);
  if (!file) return false;
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return false;
  return text::trim_ascii(content) == version;
}

}  // namespace

std::expected<void, std::string> copy_tree(const fs::path& source, const fs::path& destination) {
  Visited open;
  return copy_folder(source, destination, open);
}

CommandResult prepare_deploy_workspace(const Json& args, CommandEnv& env) {
  const std::string target = arg_string(args, "target");
  // Exact comparison, done before the target becomes part of a path: "../cloud" is refused here.
  if (target != "cloud" && target != "cloud-aws") return fail("'" + target + "' is not a deploy target.");
  if (env.paths.resource_dir.empty()) {
    return fail("Could not locate the bundled deploy runtime: the resource folder is not known.");
  }
  const fs::path bundled = env.paths.resource_dir / "deploy";
  std::error_code ignored;
  if (!fs::is_directory(bundled / target, ignored)) {
    return fail("This build does not carry the " + target + " deploy runtime (looked in '" + bundled.string() + "').");
  }
  if (env.paths.data_dir.empty()) return fail("Could not locate the app data folder: the data folder is not known.");
  const fs::path root = env.paths.data_dir / "deploy";
  if (auto copied = copy_tree(bundled / "engine", root / "engine"); !copied) return fail(copied.error());
  const fs::path folder = root / target;
  if (auto copied = copy_tree(bundled / target, folder); !copied) return fail(copied.error());

  const std::string version = APP_VERSION;
  // The copy skips node_modules, so this folder is the workspace's own and not the bundle's. A
  // marker from another version gives false even when the folder exists.
  bool ready = marker_matches(folder / VERSION_MARKER, version) && fs::is_directory(folder / "node_modules", ignored);
  return Json{{"path", text::make_valid_utf8(folder.string(), text::Utf8Repair::EachByte)},
              {"version", version},
              {"dependenciesReady", ready}};
}

}  // namespace zelkor::deploy_assets
