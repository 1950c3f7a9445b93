#include "ollama/daemon_commands.h"

#include "ollama/daemon_shared.h"

namespace zelkor::ollama {

void emit(CommandEnv& env, const std::string& id, std::string_view kind, std::optional<std::string> data) {
  Json payload = {{"requestId", id}, {"kind", kind}};
  if (data) payload["data"] = std::move(*data);
  env.events.emit(OLLAMA_EVENT, std::move(payload));
}

std::string status_text(long status) {
  std::string text = std::to_string(status);
  if (auto phrase = net::reason_phrase(status); !phrase.empty()) text += " " + std::string(phrase);
  return text;
}

bool success(long status) {
  return status >= 200 && status <= 299;
}

Fetched fetch(const std::string& url, const OllamaConfig& config, bool download, std::size_t limit, long idle_seconds) {
  net::TransferRequest request;
  request.url = url;
  request.connect_timeout_seconds = config.connect_timeout_seconds;
  request.idle_timeout_seconds = idle_seconds > 0 ? idle_seconds
                                 : download       ? config.download_idle_timeout_seconds
                                                  : config.status_idle_timeout_seconds;
  request.follow_redirects = download;
  Fetched fetched;
  net::TransferHandler handler;
  handler.on_body = [&](std::string_view chunk) {
    if (fetched.body.size() + chunk.size() > limit) return false;
    fetched.body.append(chunk);
    return true;
  };
  fetched.result = net::run_transfer(request, handler, nullptr);
  return fetched;
}

OllamaConfig OllamaConfig::from_environment(const std::function<const char*(const char*)>& get) {
  OllamaConfig config;
  auto value = [&](const char* name) -> std::string {
    const char* text = get(name);
    return text != nullptr ? std::string(text) : std::string();
  };
  if (auto base = value("ZELKOR_OLLAMA_DOWNLOAD_BASE"); !base.empty()) {
    while (base.ends_with('/')) base.pop_back();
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
    config.model_store = models;
  } else if (auto home = value("HOME"); !home.empty()) {
    config.model_store = std::filesystem::path(home) / ".ollama" / "models";
  } else {
    config.model_store = std::filesystem::temp_directory_path();
  }
  return config;
}

void add_ollama_commands(CommandTable& table, const OllamaConfig& config) {
  table.add(CommandSpec{"ollama_status",
                        Execution::Async,
                        {{"baseUrl", ArgKind::OptionalString}},
                        [config](const Json& args, CommandEnv&) { return daemon_status(args, config); }});
  table.add(
      CommandSpec{"ollama_pull",
                  Execution::Async,
                  {{"requestId", ArgKind::String}, {"model", ArgKind::String}, {"baseUrl", ArgKind::OptionalString}},
                  [config](const Json& args, CommandEnv& env) { return pull_model(args, env, config); }});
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
                        [config](const Json& args, CommandEnv& env) { return install_daemon(args, env, config); }});
  table.add(
      CommandSpec{"disk_free", Execution::Sync, {}, [config](const Json&, CommandEnv&) { return disk_free(config); }});
  table.on_shutdown([] {
    cancel_all_pulls();
    stop_installs();
  });
}

}  // namespace zelkor::ollama
