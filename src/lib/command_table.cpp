/*
 * Stores commands by name, collects hooks for shutdown, and reads handler arguments out of JSON.
 * The arg_ readers rely on the dispatcher having checked the arguments: a missing required key or
 * a wrong type makes the JSON library throw.
 */
#include "lib/command_table.h"

namespace zelkor {

void CommandTable::add(CommandSpec spec) {
  // Copied first, because the call below moves the whole spec and a key taken from it could
  // already be empty.
  auto name = spec.name;
  m_commands.insert_or_assign(std::move(name), std::move(spec));
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  // The map's transparent comparison finds a string_view without building a string.
  auto it = m_commands.find(name);
  return it == m_commands.end() ? nullptr : &it->second;
}

void CommandTable::on_shutdown(std::function<void()> hook) {
  m_shutdown_hooks.push_back(std::move(hook));
}

void CommandTable::run_shutdown_hooks() {
  // Taking the list out first makes a second call run nothing, and lets a hook register another
  // without disturbing this loop.
  auto hooks = std::move(m_shutdown_hooks);
  m_shutdown_hooks.clear();
  for (auto& hook : hooks) hook();
}

std::string arg_string(const Json& args, std::string_view key) {
  return args.at(std::string(key)).get<std::string>();
}

std::optional<std::string> arg_optional_string(const Json& args, std::string_view key) {
  auto it = args.find(std::string(key));
  // An absent key and an explicit null mean the same.
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> arg_string_list(const Json& args, std::string_view key) {
  return args.at(std::string(key)).get<std::vector<std::string>>();
}

std::map<std::string, std::string> arg_string_map(const Json& args, std::string_view key) {
  return args.at(std::string(key)).get<std::map<std::string, std::string>>();
}

std::optional<std::uint64_t> arg_optional_u64(const Json& args, std::string_view key) {
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "Invalid argument ";
  text.append(key).append(" of command ").append(command).append(": ").append(reason);
  return text;
}

CommandResult not_available(std::string_view command) {
  std::string text(command);
  text += " is not available in this build yet.";
  return std::unexpected(Json(std::move(text)));
}

}  // namespace zelkor
