/*
 * Tests the secret commands and the store beneath them, first over an in-memory backend and then
 * against the real Secret Service on the session bus. Shared row functions run the same command
 * sequences on both, through a harness that turns each outcome into JSON. A further test holds one
 * read behind a keyring prompt that stays open and checks that this read ends at the deadline
 * while another key still answers. The last suite looks at the raw items to check how long values
 * are split. The suites on the real service remove the items they wrote.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>

#include "lib/testing/fakes.h"
#include "llm/secret_memory_backend.h"
#include "llm/secret_service_backend.h"
#include "llm/secret_store.h"

namespace zelkor::llm {
namespace {

using namespace std::chrono_literals;
using zelkor::testing::FakeEnv;
using zelkor::testing::invoke;

// With err() below, builds the same shape as SecretCommandsHarness::call returns, so a whole
// outcome is compared in one step.
Json ok(Json value) {
  return Json{{"ok", std::move(value)}};
}
Json err(std::string message) {
  return Json{{"error", std::move(message)}};
}

// The five commands over a given backend; the test keeps a view of the raw items.
class SecretCommandsHarness {
 public:
  // The prompt test passes a short deadline; the other suites keep the default.
  explicit SecretCommandsHarness(std::unique_ptr<SecretBackend> backend,
                                 std::chrono::milliseconds deadline = KEYCHAIN_DEADLINE)
      : m_store(std::move(backend), deadline) {
    add_secret_commands(m_table, m_store);
  }
  // The outcome as {"ok": result} or {"error": value}, so failures print readably.
  Json call(std::string_view name, const Json& args) {
    auto result = invoke(m_table, name, args, m_env.env);
    return result ? Json{{"ok", *result}} : Json{{"error", result.error()}};
  }
  // Gives access beneath the commands, since has_secret tells only whether a value exists and not
  // what was stored.
  SecretStore& store() { return m_store; }
  const FakeEnv& env() const { return m_env; }

 private:
  // Declared before the table, and so destroyed after it: the table's handlers point to this
  // store.
  SecretStore m_store;
  CommandTable m_table;
  FakeEnv m_env;
};

// Runs the command rows shared by the memory and the real keychain suites.
void check_command_rows(SecretCommandsHarness& h, const std::string& key) {
  // The key must not exist yet when the rows start. They end with the key removed.
  EXPECT_EQ(h.call("has_secret", {{"key", key}}), ok(false)) << "never written";

  EXPECT_EQ(h.call("set_secret", {{"key", key}, {"value", "  abc  "}}), ok(nullptr));
  EXPECT_EQ(h.store().read_secret_value(key).value(), std::optional<std::string>("abc")) << "trimmed";
  EXPECT_EQ(h.call("has_secret", {{"key", key}}), ok(true));

  EXPECT_EQ(h.call("set_secret", {{"key", key}, {"value", "a b\tc"}}), ok(nullptr));
  // Read from the store, because no command gives back a "conn:" or "mcp:" value.
  EXPECT_EQ(h.store().read_secret_value(key).value(), std::optional<std::string>("a b\tc")) << "inner blanks stay";

  for (const char* blank : {" \t\r\n ", ""}) {
    // Each pass stores a value again, so that the blank write has something to delete; otherwise
    // the second pass would succeed without proving anything.
    ASSERT_EQ(h.call("set_secret", {{"key", key}, {"value", "back"}}), ok(nullptr));
    EXPECT_EQ(h.call("set_secret", {{"key", key}, {"value", blank}}), ok(nullptr));
    EXPECT_EQ(h.call("has_secret", {{"key", key}}), ok(false)) << "blank value '" << blank << "' deletes";
  }
}

// Like the rows above, needs a provider without a key at the start and leaves it without one.
void check_provider_rows(SecretCommandsHarness& h, const std::string& provider) {
  EXPECT_EQ(h.call("has_provider_key", {{"provider", provider}}), ok(false));
  EXPECT_EQ(h.call("set_provider_key", {{"provider", provider}, {"key", " sk-test-1234 \n"}}), ok(nullptr));
  EXPECT_EQ(h.call("has_provider_key", {{"provider", provider}}), ok(true));
  // The provider id alone is the key in the store, with no prefix in front.
  EXPECT_EQ(h.store().read_secret_value(provider).value(), std::optional<std::string>("sk-test-1234"));
  EXPECT_EQ(h.call("set_provider_key", {{"provider", provider}, {"key", "   "}}), ok(nullptr));
  EXPECT_EQ(h.call("has_provider_key", {{"provider", provider}}), ok(false));
}

std::unique_ptr<SecretBackend> memory() {
  return std::make_unique<MemorySecretBackend>();
}

// One key for each of two allowed prefixes. The second has further colons, which must not matter.
TEST(SecretCommands, SetAndHasSecretTrimAndDeleteBlankValues) {
  SecretCommandsHarness h(memory());
  check_command_rows(h, "conn:c1:password");
  check_command_rows(h, "mcp:preset:github:TOKEN");
}

TEST(SecretCommands, ProviderKeysTrimAndDeleteBlankValues) {
  SecretCommandsHarness h(memory());
  check_provider_rows(h, "anthropic");
}

TEST(SecretCommands, RefusalsNameTheRule) {
  SecretCommandsHarness h(memory());
  const std::string prefix = "Secret key must start with 'mcp:', 'conn:' or 'zelkor-auth:'.";
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // "conn" and "zelkor-auth" lack the colon that belongs to the prefix. "openai" is a valid
  // provider id but not a valid secret key. Provider ids are compared byte for byte, so a capital
  // letter or a trailing blank is enough for a refusal.
  const Case cases[] = {
      {"has_secret", {{"key", "conn"}}, prefix},
      {"has_secret", {{"key", "zelkor-auth"}}, prefix},
      {"set_secret", {{"key", "openai"}, {"value", "sk"}}, prefix},
      {"set_provider_key", {{"provider", "OpenAI"}, {"key", "sk"}}, "Unknown provider 'OpenAI'."},
      {"has_provider_key", {{"provider", "openai "}}, "Unknown provider 'openai '."},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call(c.command, c.args), err(c.error)) << c.args.dump();
  // Asks the store directly, as has_secret would refuse the key "openai" itself.
  EXPECT_FALSE(h.store().read_secret_value("openai").value().has_value()) << "a refused write stores nothing";
}

TEST(SecretCommands, AuthTokenIsNullUntilSignedIn) {
  SecretCommandsHarness h(memory());
  // An empty argument object selects the device token.
  EXPECT_EQ(h.call("zelkor_auth_token", Json::object()), ok(nullptr));
  ASSERT_EQ(h.call("set_secret", {{"key", "zelkor-auth:device-token"}, {"value", " tok-abc "}}), ok(nullptr));
  EXPECT_EQ(h.call("zelkor_auth_token", Json::object()), ok("tok-abc"));
  // Writing an empty value is how a sign-out looks to these commands: the entry goes and the
  // answer is null again.
  ASSERT_EQ(h.call("set_secret", {{"key", "zelkor-auth:device-token"}, {"value", ""}}), ok(nullptr));
  EXPECT_EQ(h.call("zelkor_auth_token", Json::object()), ok(nullptr));
}

TEST(SecretCommands, AuthTokenReadsBackOnlyTheSignInAndWorkerTokens) {
  SecretCommandsHarness h(memory());
  // All four keys pass the prefix check of set_secret, so the refusals below come from the read
  // command alone and not from a missing entry.
  for (const auto& [key, value] : std::array<std::pair<const char*, const char*>, 4>{{
           {"zelkor-auth:device-token", "tok-device"},
           {"zelkor-auth:worker-token", "tok-worker"},
           {"zelkor-auth:other", "tok-other"},
           {"mcp:x", "tok-mcp"},
       }}) {
    ASSERT_EQ(h.call("set_secret", {{"key", key}, {"value", value}}), ok(nullptr)) << key;
  }
  const std::string refused = "Only the sign-in and worker tokens can be read back.";
  struct Case {
    const char* label;
    Json args;
    Json expected;
  };
  // The last row names a key that was not written and still expects the refusal rather than null:
  // the key is checked before the store is read.
  const Case cases[] = {
      {"no key", Json::object(), ok("tok-device")},
      {"null key", {{"key", nullptr}}, ok("tok-device")},
      {"device key", {{"key", "zelkor-auth:device-token"}}, ok("tok-device")},
      {"worker key", {{"key", "zelkor-auth:worker-token"}}, ok("tok-worker")},
      {"another sign-in entry", {{"key", "zelkor-auth:other"}}, err(refused)},
      {"a tool-server secret", {{"key", "mcp:x"}}, err(refused)},
      {"a provider key", {{"key", "openai"}}, err(refused)},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call("zelkor_auth_token", c.args), c.expected) << c.label;
  // Removes one of the two tokens to show that they are independent entries.
  ASSERT_EQ(h.call("set_secret", {{"key", "zelkor-auth:worker-token"}, {"value", ""}}), ok(nullptr));
  EXPECT_EQ(h.call("zelkor_auth_token", {{"key", "zelkor-auth:worker-token"}}), ok(nullptr));
  EXPECT_EQ(h.call("zelkor_auth_token", Json::object()), ok("tok-device")) << "the device token is untouched";
}

TEST(SecretCommands, KeychainFailuresComeBackAsSentencesWithoutValues) {
  auto owned = std::make_unique<MemorySecretBackend>();
  // Taken before ownership moves into the harness. It stays valid as long as h lives.
  MemorySecretBackend* backend = owned.get();
  SecretCommandsHarness h(std::move(owned));
  ASSERT_EQ(h.call("set_secret", {{"key", "conn:c:pw"}, {"value", "s3cret-value-9"}}), ok(nullptr));
  // From here on the next write fails, while reads still work.
  backend->fail_writes_after(0);
  EXPECT_EQ(h.call("set_secret", {{"key", "conn:c:pw"}, {"value", "other-secret-7"}}),
            err("Could not store the key: the disk is full"));
  // A failed replacement must leave the earlier value readable.
  EXPECT_EQ(h.store().read_secret_value("conn:c:pw").value(), std::optional<std::string>("s3cret-value-9"));
  // Now reads fail as well, which has to come back as an error and not as null, the answer for
  // "not signed in".
  backend->set_unreachable(true);
  EXPECT_EQ(h.call("zelkor_auth_token", Json::object()), err("Could not access the OS keychain: the store is locked"));
  // The commands answer through their result alone and send no events, even when they fail.
  EXPECT_TRUE(h.env().events.events().empty());
}

// --- Against the real Secret Service (gnome-keyring under dbus-run-session) -----------------------

// Items of these suites live under their own service name, so a user's real entries are never touched.
std::string test_service() {
  // The process id keeps two test runs on the same session bus apart.
  return "zelkor-agent-studio-test-" + std::to_string(::getpid());
}

class FunctionalSecretCommands : public ::testing::Test {
 protected:
  void TearDown() override {
    // Lists the keys these tests write. Clearing a key without an item succeeds, so the loop also
    // works after a test that wrote only some of them.
    for (const char* key : {"conn:f1:password", "mcp:preset:f:TOKEN", "zelkor-auth:device-token", "openrouter"}) {
      ASSERT_TRUE(h.store().clear_secret_value(key).has_value()) << key;
    }
  }
  SecretCommandsHarness h{make_secret_service_backend(test_service())};
};

TEST_F(FunctionalSecretCommands, SetAndHasSecretTrimAndDeleteBlankValues) {
  check_command_rows(h, "conn:f1:password");
  check_command_rows(h, "mcp:preset:f:TOKEN");
}

TEST_F(FunctionalSecretCommands, ProviderKeyAndAuthToken) {
  // The provider rows delete their own key; the device token written below is left for TearDown.
  check_provider_rows(h, "openrouter");
  EXPECT_EQ(h.call("zelkor_auth_token", Json::object()), ok(nullptr));
  ASSERT_EQ(h.call("set_secret", {{"key", "zelkor-auth:device-token"}, {"value", "tok-real"}}), ok(nullptr));
  EXPECT_EQ(h.call("zelkor_auth_token", Json::object()), ok("tok-real"));
}

// An unlock prompt that nobody answers, as when the keychain asks for its password and the user is away. A
// collection of the test's own (with a password the test knows, so the shared login keyring is never locked)
// holds one item and is locked; a stand-in for the system prompter on the session bus takes the prompt that
// a read of that item opens, and never completes it.
class UnansweredPrompt {
 public:
  // Sets everything up in order and stops at the first failure, with its text in m_error. The
  // object is then only partly built, which the destructor allows for by checking each handle.
  UnansweredPrompt(const std::string& service, const std::string& account, const std::string& value) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
      m_error = take(error);
      return;
    }
    // A connection of its own, served by its own loop, so closing it gives the prompter's name back.
    m_context = g_main_context_new();
    // GDBus delivers the calls for an object in the context that was the thread's default when the
    // object was registered. The connection and the prompter object must therefore be made between
    // this push and the pop below.
    g_main_context_push_thread_default(m_context);
    m_bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    // The object is registered before the prompter's name is requested, so no prompt can arrive at
    // a name with nothing behind it.
    if (m_bus != nullptr) serve_prompter(&error);
    g_main_context_pop_thread_default(m_context);
    if (error != nullptr) {
      m_error = take(error);
      return;
    }
    m_loop = g_main_loop_new(m_context, FALSE);
    // The calls that follow block this thread, so the prompter needs a thread of its own to answer
    // the keyring meanwhile.
    m_loop_thread = std::thread([loop = m_loop] { g_main_loop_run(loop); });
    // The name comes first: when another prompter already holds it, the test stops before a
    // collection is made.
    if (!own_prompter_name() || !create_collection()) return;

    // Goes into the new collection while that is still unlocked. The service and account
    // attributes are what the backend under test finds the item by.
    if (!secret_password_store_sync(generic_password_schema(), m_collection.c_str(), "Zelkor prompt test",
                                    value.c_str(), nullptr, &error, "service", service.c_str(), "account",
                                    account.c_str(), nullptr)) {
      m_error = take(error);
      return;
    }
    // Locks only after the item is stored, as a write into a locked collection would itself need
    // an unlock.
    call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
         g_variant_new("(@ao)", g_variant_new_objv(std::array{m_collection.c_str()}.data(), 1)));
  }

  ~UnansweredPrompt() {
    // Unlocks the collection first, so that deleting it below does not open a prompt.
    answer();
    // Takes the locked item with it, which is why the test does not clear that key itself.
    if (!m_collection.empty()) call(m_collection, "org.freedesktop.Secret.Collection", "Delete", nullptr);
    if (m_loop != nullptr) {
      // The loop must have ended and its thread be joined before the loop, the connection and the
      // context are released, since the thread uses them.
      g_main_loop_quit(m_loop);
      if (m_loop_thread.joinable()) m_loop_thread.join();
      g_main_loop_unref(m_loop);
    }
    if (m_bus != nullptr) g_object_unref(m_bus);
    if (m_context != nullptr) g_main_context_unref(m_context);
  }

  UnansweredPrompt(const UnansweredPrompt&) = delete;
  UnansweredPrompt& operator=(const UnansweredPrompt&) = delete;

  // Empty when the locked item and the stand-in prompter are in place.
  const std::string& error() const { return m_error; }

  // The user comes back: the stand-in goes (dismissing the open prompt) and the collection is unlocked.
  void answer() {
    // The two flags make repeated calls harmless: the test calls answer(), its exit guard calls it
    // again, and so does the destructor. After a failed setup neither branch is taken unless there
    // is something to undo.
    if (m_owns_name) {
      call("/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
           g_variant_new("(s)", "org.gnome.keyring.SystemPrompter"), "org.freedesktop.DBus");
      m_owns_name = false;
    }
    if (!m_collection.empty() && !m_unlocked) {
      call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
           "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", m_collection.c_str(), master_secret()));
      m_unlocked = true;
    }
  }

 private:
  static std::string take(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
  }

  void serve_prompter(GError** error) {
    // Describes the interface that the keyring calls to show a prompt. GDBus checks incoming calls
    // against it, so names and argument types must match what the keyring sends.
    static const char* XML =
        "<node><interface name='org.gnome.keyring.internal.Prompter'>"
        "<method name='BeginPrompting'><arg type='o' direction='in'/></method>"
        "<method name='PerformPrompt'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='s' direction='in'/></method>"
        "<method name='StopPrompting'><arg type='o' direction='in'/></method>"
        "</interface></node>";
    // Each of these methods has no out argument, so an empty reply completes the call. The keyring
    // then believes that the prompt is showing and keeps waiting.
    static const GDBusInterfaceVTable VTABLE = {
        // Every prompt is accepted and then left open: the ready call-back never comes.
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer) { g_dbus_method_invocation_return_value(invocation, nullptr); },
        nullptr,
        nullptr,
        {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(XML, error);
    if (node == nullptr) return;
    g_dbus_connection_register_object(m_bus, "/org/gnome/keyring/Prompter", node->interfaces[0], &VTABLE, nullptr,
                                      nullptr, error);
    // The registration holds its own reference to the interface description, so the node can be
    // released here.
    g_dbus_node_info_unref(node);
  }

  bool own_prompter_name() {
    GVariant* reply = call("/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 4u), "org.freedesktop.DBus");
    if (reply == nullptr) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // With any other answer, prompts could reach a different prompter, perhaps one that shows a
    // dialog or dismisses it. The setup then reports an error instead of going on.
    m_owns_name = result == 1;  // the primary owner
    if (!m_owns_name) m_error = "another system prompter runs on this bus";
    return m_owns_name;
  }

  // A collection with a password the test knows, made and later unlocked through the keyring's own
  // password-taking calls, which need no prompt.
  bool create_collection() {
    // The session must be open before master_secret() is first called, because each secret carries
    // the session's path.
    GVariant* opened = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (opened == nullptr) return false;
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    // The "&" in the format borrows the path from the reply, so it has to be copied before the
    // reply is released.
    m_session = session;
    g_variant_unref(output);
    g_variant_unref(opened);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("zelkor prompt test"));
    GVariant* created = call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                             "CreateWithMasterPassword",
                             g_variant_new("(@a{sv}@(oayays))", g_variant_builder_end(&properties), master_secret()));
    if (created == nullptr) return false;
    const gchar* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    // Also borrowed and copied in time. From here on m_collection is not empty, which tells
    // answer() and the destructor that there is a collection to unlock and delete.
    m_collection = path;
    g_variant_unref(created);
    return true;
  }

  // Makes a new value on each call, because the message it is put into takes it over. Creating and
  // unlocking the collection both use it, so the two passwords always agree.
  GVariant* master_secret() const {
    // An array and not a pointer, so that sizeof gives its length; the terminating zero is left
    // out of what is sent.
    static constexpr char PASSWORD[] = "zelkor-prompt-test";
    return g_variant_new("(o@ay@ays)", m_session.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, PASSWORD, sizeof PASSWORD - 1, 1),
                         "text/plain");
  }

  // A method call on the keyring (or on the bus itself); the reply, or nullptr with m_error set.
  GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                 const char* destination = "org.freedesktop.secrets") {
    GError* error = nullptr;
    // Blocks the calling thread for at most 10 seconds, so a keyring that does not answer cannot
    // hold the setup forever.
    GVariant* reply = g_dbus_connection_call_sync(m_bus, destination, path.c_str(), interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    if (reply == nullptr && m_error.empty()) m_error = std::string(method) + ": " + take(error);
    g_clear_error(&error);
    return reply;
  }

  // call() writes here only while it is empty, so a later failure during clean-up does not hide
  // the first one.
  std::string m_error;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  std::thread m_loop_thread;
  GDBusConnection* m_bus = nullptr;
  // Set only once the bus has confirmed the name, and cleared on release.
  bool m_owns_name = false;
  bool m_unlocked = false;
  // An object path on the bus, valid only with the connection that opened the session.
  std::string m_session;
  std::string m_collection;
};

TEST(FunctionalKeychainPrompt, AReadBehindAnUnansweredPromptAnswersWithinTheDeadline) {
  const std::string service = test_service();
  const std::string locked_key = "conn:behind-prompt:password";
  const std::string open_key = "conn:open:password";
  // Uses the same service and key as the harness below, so that has_secret for this key comes upon
  // the locked item.
  UnansweredPrompt prompt(service, locked_key, "behind-the-prompt");
  ASSERT_EQ(prompt.error(), "");
  // Two seconds keep the test short and still leave room to see the open key answer first.
  SecretCommandsHarness h(make_secret_service_backend(service), 2s);
  // Goes to the default collection, not to the locked one.
  ASSERT_EQ(h.call("set_secret", {{"key", open_key}, {"value", "open-value"}}), ok(nullptr));

  // Taken before either call starts, so the lower bound checked at the end also holds when a
  // thread starts late.
  auto started = std::chrono::steady_clock::now();
  // Both calls block, so each needs a thread of its own; launch::async rules out a deferred run at
  // get().
  auto locked = std::async(std::launch::async, [&] { return h.call("has_secret", {{"key", locked_key}}); });
  // A key in the open login keyring answers at once, while the read of the locked one waits on its prompt.
  auto open = std::async(std::launch::async, [&] { return h.call("has_secret", {{"key", open_key}}); });
  // Runs before the futures' destructors wait for their calls, so a failed check cannot leave the test hanging.
  struct AnswerOnExit {
    UnansweredPrompt& prompt;
    // Works because this guard is declared after both futures: locals are destroyed in reverse
    // order, so the prompt is answered before a future waits for its thread.
    ~AnswerOnExit() { prompt.answer(); }
  } answer_on_exit{prompt};
  // 1.5 seconds is below the 2 second deadline. If this read were queued behind the locked one, it
  // could not be ready yet.
  ASSERT_EQ(open.wait_for(1500ms), std::future_status::ready) << "a read of another key waited for the prompt";
  EXPECT_EQ(open.get(), ok(true));
  // A wait of zero only looks at the state. The locked read must still be pending, otherwise the
  // prompt was not in its way and the rest would prove nothing.
  EXPECT_EQ(locked.wait_for(0s), std::future_status::timeout) << "the prompt did not hold the read";

  // Five seconds leave a margin over the 2 second deadline on a slow machine, yet still end the
  // test if the deadline does not work.
  ASSERT_EQ(locked.wait_for(5s), std::future_status::ready) << "the read waited for the prompt past its deadline";
  EXPECT_EQ(locked.get(), err(std::string(KEYCHAIN_SILENT)));
  // The read must not give up early: an answer before 2 seconds would mean that it failed for some
  // other reason than the deadline.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);

  // Once the prompt is answered, the call that waited on it ends on its own and the item reads as before.
  prompt.answer();
  Json after;
  // The first value of after is null and differs from ok(true), so at least one call is made. The
  // loop ends with the first good answer.
  for (int attempt = 0; attempt < 10 && after != ok(true); ++attempt)
    after = h.call("has_secret", {{"key", locked_key}});
  EXPECT_EQ(after, ok(true));
  EXPECT_EQ(h.call("set_secret", {{"key", open_key}, {"value", ""}}), ok(nullptr));
}

class FunctionalSecretStore : public ::testing::Test {
 protected:
  void TearDown() override {
    // Runs after a failed assertion too, so a broken test leaves no items in the keyring.
    for (const auto& key : m_keys) EXPECT_TRUE(store.clear_secret_value(key).has_value()) << key;
  }
  std::string key(std::string name) {
    // Records each key as it is handed out, before anything is stored under it, so TearDown knows
    // about all of them.
    m_keys.push_back("conn:functional:" + name);
    return m_keys.back();
  }
  SecretStore store{make_secret_service_backend(test_service())};
  // A second view of the same items, to check the layout the store leaves behind.
  std::unique_ptr<SecretBackend> raw = make_secret_service_backend(test_service());

 private:
  std::vector<std::string> m_keys;
};

// Counts units, not bytes: the four-byte character repeated 1000 times gives 1000 characters in
// 4000 bytes.
std::string repeated(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// A value of up to 1000 characters lies whole in the key's own item. A longer one is cut into
// pieces of 1000 under accounts of their own, and the key's item holds a marker followed by the
// number of pieces.
TEST_F(FunctionalSecretStore, ChunkLayoutTable) {
  struct Case {
    const char* label;
    std::string value;
    std::size_t pieces;  // 0: stored whole in the key's item
  };
  // The rows sit on both sides of each limit: 2000 characters fill two pieces exactly, 2001 need a
  // third with one character. The last long rows show that the limit counts characters: 4000 bytes
  // stay whole, while 1001 characters of two bytes are split.
  const Case cases[] = {
      {"1000 characters", repeated("a", 1000), 0},
      {"1001 characters", repeated("b", 1001), 2},
      {"2000 characters", repeated("c", 2000), 2},
      {"2001 characters", repeated("d", 2001), 3},
      {"1000 four-byte characters", repeated("\U0001F511", 1000), 0},
      {"1001 two-byte characters", repeated("\u00e9", 1001), 2},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    std::string k = key(c.label);
    ASSERT_TRUE(store.store_secret_value(k, c.value).has_value()) << c.label;
    // Through the store the split must not be visible, whatever the layout below.
    EXPECT_EQ(store.read_secret_value(k).value(), std::optional<std::string>(c.value)) << c.label;
    auto own = raw->find(k).value();
    ASSERT_TRUE(own.has_value()) << c.label;
    if (c.pieces == 0) {
      EXPECT_EQ(*own, c.value) << c.label;
      // A value stored whole must not have a first piece as well.
      EXPECT_FALSE(raw->find(chunk_account(k, 0)).value().has_value()) << c.label;
      continue;
    }
    EXPECT_EQ(*own, std::string(MANIFEST_MARKER) + std::to_string(c.pieces)) << c.label;
    std::string joined;
    for (std::size_t i = 0; i < c.pieces; ++i) {
      auto piece = raw->find(chunk_account(k, i)).value();
      ASSERT_TRUE(piece.has_value()) << c.label << " piece " << i;
      // Each piece but the last is full. For 2001 characters the piece with index 2 holds 2001 -
      // 2000 = 1.
      EXPECT_EQ(count_characters(*piece), i + 1 < c.pieces ? 1000u : count_characters(c.value) - 1000 * i);
      joined += *piece;
    }
    // Joined in index order, the pieces must give the value back byte for byte, so no character
    // was cut in two.
    EXPECT_EQ(joined, c.value) << c.label;
    // Indexes start at 0, so this is the place just after the last piece.
    EXPECT_FALSE(raw->find(chunk_account(k, c.pieces)).value().has_value()) << c.label;
  }
}

TEST_F(FunctionalSecretStore, LongValueReplacedByShortLeavesNoChunkBehind) {
  std::string k = key("replaced");
  ASSERT_TRUE(store.store_secret_value(k, repeated("x", 4500)).has_value());
  // 4500 characters make five pieces, the last with index 4. Checking that it exists first gives
  // the later check for its absence a meaning.
  ASSERT_TRUE(raw->find(chunk_account(k, 4)).value().has_value());
  ASSERT_TRUE(store.store_secret_value(k, "short").has_value());
  // The short value needs none of the five pieces, and a leftover would keep part of the old
  // secret in the keyring.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(raw->find(chunk_account(k, i)).value().has_value()) << i;
  EXPECT_EQ(store.read_secret_value(k).value(), std::optional<std::string>("short"));
  ASSERT_TRUE(store.clear_secret_value(k).has_value());
  // Looks at the raw item, since the store's own answer would not show something left behind.
  EXPECT_FALSE(raw->find(k).value().has_value());
  EXPECT_TRUE(store.clear_secret_value(k).has_value()) << "removing a key without an item is done";
}

}  // namespace
}  // namespace zelkor::llm
