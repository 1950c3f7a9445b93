#include "lib/dispatcher.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace zelkor {
namespace {

std::string missing(const CommandSpec& spec, const ArgSpec& arg) {
  return "Command " + spec.name + " needs the argument " + arg.key + ".";
}

std::string wrong(const CommandSpec& spec, const ArgSpec& arg, std::string_view reason) {
  return "Invalid argument " + arg.key + " of command " + spec.name + ": " + std::string(reason);
}

bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptionalString || kind == ArgKind::OptionalU64 || kind == ArgKind::OptionalU16 ||
         kind == ArgKind::OptionalObject;
}

// Why `value` does not fit `kind`, or empty when it does.
std::string mismatch(ArgKind kind, const Json& value) {
  switch (kind) {
    case ArgKind::String:
    case ArgKind::OptionalString: return value.is_string() ? "" : "expected a string.";
    case ArgKind::StringList:
      if (!value.is_array()) return "expected a list of strings.";
      for (const auto& item : value) {
        if (!item.is_string()) return "expected a list of strings.";
      }
      return "";
    case ArgKind::StringMap:
      if (!value.is_object()) return "expected an object of strings.";
      for (const auto& item : value) {
        if (!item.is_string()) return "expected an object of strings.";
      }
      return "";
    case ArgKind::OptionalU64:
      return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)
                 ? ""
                 : "expected a whole number of 0 or more.";
    case ArgKind::OptionalU16: {
      bool integer = value.is_number_unsigned() || value.is_number_integer();
      if (!integer) return "expected a whole number from 0 to 65535.";
      auto number = value.get<std::int64_t>();
      return number >= 0 && number <= 65535 ? "" : "expected a whole number from 0 to 65535.";
    }
    case ArgKind::Object:
    case ArgKind::OptionalObject: return value.is_object() ? "" : "expected an object.";
  }
  return "unknown argument kind.";
}

// Follows a parse of a command message up to its failure, to tell the argument whose value was being read.
class MessageErrorLocator : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    if (m_depth == 1) m_top_key = key;
    if (m_depth == 2 && m_top_key == "args") m_argument = key;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // The argument being read when the parse failed; empty when it failed outside the arguments.
  const std::string& argument() const { return m_argument; }

 private:
  bool open() {
    ++m_depth;
    return true;
  }
  bool close() {
    --m_depth;
    return value();
  }
  // A value that ends at the level of the arguments ends that argument.
  bool value() {
    if (m_depth == 2 && m_top_key == "args") m_argument.clear();
    if (m_depth == 1) m_top_key.clear();
    return true;
  }

  int m_depth = 0;
  std::string m_top_key;
  std::string m_argument;
};

// The UTF-16 code unit of the \uXXXX escape at `i`, or -1 when there is none.
int escaped_unit_at(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    char c = text[k];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The JSON text with the escape of every lone surrogate replaced by that of U+FFFD.
std::string mend_lone_surrogates(std::string_view text) {
  std::string mended;
  mended.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\') {
      mended += c;
      continue;
    }
    int unit = escaped_unit_at(text, i);
    std::size_t length = unit < 0 ? 2 : 6;
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit_at(text, i + 6))) {
      length = 12;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      mended += "\\ufffd";
      i += 5;
      continue;
    }
    mended.append(text.substr(i, length));
    i += length - 1;
  }
  return mended;
}

// Whether `value` nests arrays and objects deeper than `limit` (itself counted), told with a stack of its own
// rather than the thread's.
bool nests_deeper_than(const Json& value, std::size_t limit) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace

std::expected<CommandMessage, std::string> read_command_message(std::string_view text) {
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    // When the text reads once its lone surrogates are mended, they were what failed it; the fields of a
    // message come in no fixed order, so the command's name is taken from the mended text.
    Json mended = Json::parse(mend_lone_surrogates(text), nullptr, false);
    MessageErrorLocator locator;
    Json::sax_parse(text, &locator);
    if (!mended.is_object() || !mended.contains("cmd") || !mended["cmd"].is_string() || locator.argument().empty()) {
      return std::unexpected(std::string(MALFORMED_COMMAND));
    }
    return std::unexpected(argument_error(mended["cmd"].get<std::string>(), locator.argument(),
                                          "the text holds a lone UTF-16 surrogate (\\uD800 to \\uDFFF), which is "
                                          "not valid Unicode."));
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    return std::unexpected(std::string(MALFORMED_COMMAND));
  }
  std::string name = message["cmd"].get<std::string>();
  // Parsing and destroying a value do not recurse; the check comes before the arguments are first copied.
  if (auto args = message.find("args"); args != message.end() && nests_deeper_than(*args, MAX_ARGUMENT_DEPTH)) {
    return std::unexpected(
        argument_error(name, "args", "nested deeper than " + std::to_string(MAX_ARGUMENT_DEPTH) + " levels."));
  }
  CommandMessage read{std::move(name), message.value("args", Json::object()), ""};
  if (auto token = message.find("token"); token != message.end() && token->is_string()) {
    read.token = token->get<std::string>();
  }
  return read;
}

std::expected<Json, std::string> read_arguments(const CommandSpec& spec, const Json& args) {
  Json checked = Json::object();
  for (const auto& arg : spec.args) {
    const Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(arg.key);
      if (it != args.end()) value = &*it;
    }
    if (value == nullptr || value->is_null()) {
      if (!is_optional(arg.kind)) return std::unexpected(missing(spec, arg));
      checked[arg.key] = nullptr;
      continue;
    }
    if (auto reason = mismatch(arg.kind, *value); !reason.empty()) {
      return std::unexpected(wrong(spec, arg, reason));
    }
    checked[arg.key] = *value;
  }
  return checked;
}

Dispatcher::Dispatcher(const CommandTable& table, Executor& executor, CommandEnv env)
    : m_table(table), m_executor(executor), m_env(env) {}

std::string Dispatcher::not_found_message(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

namespace {

// No exception crosses the dispatcher: the page always gets exactly one answer.
CommandResult run_stage(const CommandSpec& spec, const Handler& stage, const Json& args, CommandEnv& env) {
  try {
    return stage(args, env);
  } catch (const std::exception& error) {
    return std::unexpected(Json(spec.name + " failed: " + error.what()));
  } catch (...) {
    return std::unexpected(Json(spec.name + " failed."));
  }
}

// The arguments checked and, when the command has one, its prefetch done.
CommandResult prepare(const CommandSpec& spec, const Json& args, CommandEnv& env) {
  auto checked = read_arguments(spec, args);
  if (!checked) return std::unexpected(Json(checked.error()));
  if (!spec.prefetch) return *checked;
  return run_stage(spec, spec.prefetch, *checked, env);
}

}  // namespace

CommandResult run_command(const CommandSpec& spec, const Json& args, CommandEnv& env) {
  auto prepared = prepare(spec, args, env);
  if (!prepared) return prepared;
  return run_stage(spec, spec.handler, *prepared, env);
}

bool Dispatcher::dispatch(std::string_view name, const Json& args, ReplyFn reply) {
  const CommandSpec* spec = m_table.find(name);
  if (spec == nullptr) return false;

  auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
  auto answer = [this, shared_reply](CommandResult result) {
    // The reply holds the page's script objects, which only the UI thread may let go: the UI task takes it out of
    // the holder the worker still shares, so it ends there (a worker that released them became one more thread
    // the script engine's garbage collector has to stop).
    m_executor.post_to_ui([shared_reply, result = std::move(result)]() mutable {
      ReplyFn taken = std::exchange(*shared_reply, nullptr);
      taken(std::move(result));
    });
  };
  if (spec->queue == Queue::Pool) {
    m_executor.run_concurrent([this, spec, args, answer] { answer(run_command(*spec, args, m_env)); });
  } else if (!spec->prefetch) {
    m_executor.run_serial([this, spec, args, answer] { answer(run_command(*spec, args, m_env)); });
  } else {
    // The serial worker never waits on the prefetch's reads; the call takes its place in the queue after them.
    m_executor.run_concurrent([this, spec, args, answer] {
      auto prepared = prepare(*spec, args, m_env);
      if (!prepared) return answer(std::move(prepared));
      m_executor.run_serial([this, spec, answer, prepared = std::move(*prepared)] {
        answer(run_stage(*spec, spec->handler, prepared, m_env));
      });
    });
  }
  return true;
}

}  // namespace zelkor
