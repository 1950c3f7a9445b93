/*
 * Lets the page store secrets, ask whether one exists and read back two named tokens, through
 * commands over a SecretStore. Each handler checks its key or provider id before it touches the
 * store, and hands on the store's error as a failed result. Both setters share one helper that
 * trims the value and treats a blank one as a removal. The handlers keep a plain pointer to the
 * store, so the store must outlive the table.
 */
#include "lib/text_utf8.h"
#include "llm/register.h"
#include "llm/secret_store.h"

namespace zelkor::llm {
namespace {

// The secrets the page may read back: the desktop sign-in token (the default) and the remembered worker token.
constexpr std::string_view DEVICE_TOKEN_KEY = "zelkor-auth:device-token";
constexpr std::string_view WORKER_TOKEN_KEY = "zelkor-auth:worker-token";

// Separates a failed read, which is an error, from a missing entry, which is false. The value
// itself is not part of the answer.
CommandResult presence(const std::expected<std::optional<std::string>, std::string>& read) {
  if (!read) return fail(read.error());
  return Json(read->has_value());
}

// Trimmed blank values remove the key; anything else is stored trimmed.
CommandResult write_or_clear(SecretStore& store, std::string_view key, std::string_view raw) {
  // Only the ends are trimmed: "  abc  " becomes "abc", while "a b\tc" keeps its inner blanks.
  std::string value(text::trim_unicode(raw));
  auto done = value.empty() ? store.clear_secret_value(key) : store.store_secret_value(key, value);
  if (!done) return fail(done.error());
  // Storing and removing both answer null, so the caller cannot tell from the result which one
  // took place.
  return Json(nullptr);
}

}  // namespace

void add_secret_commands(CommandTable& table, SecretStore& store) {
  SecretStore* s = &store;
  table.add(CommandSpec{"set_provider_key",
                        Execution::Sync,
                        {{"provider", ArgKind::String}, {"key", ArgKind::String}},
                        [s](const Json& args, CommandEnv&) -> CommandResult {
                          std::string provider = arg_string(args, "provider");
                          // Provider keys are stored under the bare provider id, so an unknown id
                          // must be stopped before it becomes a key in the store.
                          if (auto known = check_provider_id(provider); !known) return fail(known.error());
                          return write_or_clear(*s, provider, arg_string(args, "key"));
                        }});
  table.add(CommandSpec{"has_provider_key",
                        Execution::Sync,
                        {{"provider", ArgKind::String}},
                        [s](const Json& args, CommandEnv&) -> CommandResult {
                          std::string provider = arg_string(args, "provider");
                          if (auto known = check_provider_id(provider); !known) return fail(known.error());
                          return presence(s->read_secret_value(provider));
                        }});
  table.add(CommandSpec{"set_secret",
                        Execution::Sync,
                        {{"key", ArgKind::String}, {"value", ArgKind::String}},
                        [s](const Json& args, CommandEnv&) -> CommandResult {
                          std::string key = arg_string(args, "key");
                          // The prefix rule keeps this command away from provider keys: "openai"
                          // has no allowed prefix and is refused.
                          if (auto allowed = check_secret_key_prefix(key); !allowed) return fail(allowed.error());
                          return write_or_clear(*s, key, arg_string(args, "value"));
                        }});
  table.add(CommandSpec{
      "has_secret", Execution::Sync, {{"key", ArgKind::String}}, [s](const Json& args, CommandEnv&) -> CommandResult {
        std::string key = arg_string(args, "key");
        // The same rule as for writing, so this command cannot be used to ask about provider keys
        // either.
        if (auto allowed = check_secret_key_prefix(key); !allowed) return fail(allowed.error());
        return presence(s->read_secret_value(key));
      }});
  table.add(CommandSpec{"zelkor_auth_token",
                        Execution::Sync,
                        {{"key", ArgKind::OptionalString}},
                        [s](const Json& args, CommandEnv&) -> CommandResult {
                          // A missing key means the device token.
                          std::string key = arg_optional_string(args, "key").value_or(std::string(DEVICE_TOKEN_KEY));
                          // Compares whole keys, not prefixes: "zelkor-auth:other" may be written
                          // with set_secret but is refused here.
                          if (key != DEVICE_TOKEN_KEY && key != WORKER_TOKEN_KEY) {
                            return fail("Only the sign-in and worker tokens can be read back.");
                          }
                          auto token = s->read_secret_value(key);
                          if (!token) return fail(token.error());
                          // No stored token is a normal state before sign-in and answers null
                          // rather than an error.
                          if (!*token) return Json(nullptr);
                          return Json(**token);
                        }});
}

// Tests call add_secret_commands with a store of their own; this entry point passes the one from
// secret_store().
void register_secret_commands(CommandTable& table) {
  add_secret_commands(table, secret_store());
}

}  // namespace zelkor::llm
