/*
 * Answers two questions about the local setup: whether a daemon responds and with which models,
 * and how much disk space is left for models. The status is built in steps, where a readable
 * version decides "running" and the model list is added only if it can be read in full. An
 * unreachable daemon is therefore a normal answer and not a rejection, whereas disk_free rejects
 * when it gets no usable figure.
 */
#include <sys/statvfs.h>

#include <filesystem>

#include "ollama/daemon_shared.h"

namespace zelkor::ollama {
namespace {

std::optional<std::string> read_version(const Fetched& answer) {
  // The transfer must have completed with a successful status before the body counts; an error
  // page that happens to hold JSON is no version.
  if (answer.result.outcome != net::TransferOutcome::Completed || !success(answer.result.status)) return std::nullopt;
  Json document = Json::parse(answer.body, nullptr, false);
  if (!document.is_object() || !document.contains("version") || !document["version"].is_string()) return std::nullopt;
  return document["version"].get<std::string>();
}

}  // namespace

CommandResult daemon_status(const Json& args, const OllamaConfig& config) {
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
  if (tags.result.outcome != net::TransferOutcome::Completed) return answer(version);
  Json document = Json::parse(tags.body, nullptr, false);
  if (!document.is_object() || !document.contains("models") || !document["models"].is_array()) return answer(version);
  Json names = Json::array();
  for (const Json& model : document["models"]) {
    // One malformed entry gives up the whole list, so the caller gets an empty list and never a
    // partial one.
    if (!model.is_object() || !model.contains("name") || !model["name"].is_string()) return answer(version);
    names.push_back(model["name"]);
  }
  return answer(version, std::move(names));
}

CommandResult disk_free(const OllamaConfig& config) {
  // The nearest folder that exists on the way to the model store sits on the disk the models will use.
  std::filesystem::path folder = config.model_store;
  std::error_code error;
  // The parent of the root folder is the root itself, so the depth bound guarantees an end if even
  // that is reported missing. A relative path runs out to empty instead. The error code keeps
  // exists from throwing.
  for (int depth = 0; depth < 256 && !folder.empty() && !std::filesystem::exists(folder, error); ++depth) {
    folder = folder.parent_path();
  }
  struct statvfs disk {};
  if (folder.empty() || ::statvfs(folder.c_str(), &disk) != 0) return fail("Could not determine free disk space.");
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The cast comes first
  // so that the product is worked out in the wide type.
  unsigned long long available = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
  if (available == 0) return fail("Could not determine free disk space.");
  return Json(available);
}

}  // namespace zelkor::ollama
