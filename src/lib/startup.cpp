/*
 * Takes the process from launch to exit status: it records the plugin names, fills the command
 * table, builds the application context on a helper thread, and hands everything to the window's
 * event loop. Each stage depends on the one before, and a failed thread, context or window ends
 * the start-up with a message on standard error and one shared status. Folder lookup and signal
 * handling are separate helpers with no part in that sequence, except that the folders are worked
 * out once the context exists.
 */
#include "lib/startup.h"

#include <glib-unix.h>
#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "lib/app_context.h"
#include "lib/shell.h"

namespace zelkor {
namespace {

std::vector<std::string> g_plugins;

// Carries the result from the helper thread back to run(). An empty context means failure, and the
// reason is then in failure. It has no lock, because run() reads it only after joining the thread.
struct ContextJob {
  std::optional<ApplicationContext> context;
  std::string failure;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "generate-context");
#ifdef ZELKOR_TEST_HOOKS
  if (const char* fault = std::getenv("ZELKOR_TEST_STARTUP_FAULT"); fault && std::strcmp(fault, "context") == 0) {
    job->failure = "injected fault while building the context";
    return nullptr;
  }
#endif
  auto built = build_application_context();
  if (built) {
    job->context = std::move(*built);
  } else {
    job->failure = built.error();
  }
  return nullptr;
}

// Returns 0 or an error number, as the pthread calls do, so the caller passes the result to
// strerror and does not look at errno. The job must outlive the thread.
int create_startup_thread(pthread_t* thread, ContextJob* job) {
#ifdef ZELKOR_TEST_HOOKS
  if (const char* fault = std::getenv("ZELKOR_TEST_STARTUP_FAULT"); fault && std::strcmp(fault, "thread") == 0) {
    return EAGAIN;
  }
#endif
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, STARTUP_THREAD_STACK);
  // A refused stack size skips the creation, so the context is never built on a default stack.
  if (status == 0) status = pthread_create(thread, &attributes, build_context, job);
  pthread_attr_destroy(&attributes);
  return status;
}

}  // namespace

const std::vector<std::string>& registered_plugins() {
  return g_plugins;
}

AppPaths application_paths() {
  namespace fs = std::filesystem;
  AppPaths paths;
  paths.data_dir = fs::path(g_get_user_data_dir()) / APP_IDENTIFIER;
  paths.config_dir = fs::path(g_get_user_config_dir()) / APP_IDENTIFIER;
  // A variable that is set but empty counts as unset.
  if (const char* resources = std::getenv("ZELKOR_RESOURCE_DIR"); resources && *resources) {
    paths.resource_dir = resources;
  } else {
    std::error_code error;
    auto exe = fs::read_symlink("/proc/self/exe", error);
    // An executable at /opt/app/bin/studio gives /opt/app/bin/resources. The working directory is
    // used only when the link cannot be read.
    paths.resource_dir = error ? fs::current_path() / "resources" : exe.parent_path() / "resources";
  }
  // A folder that cannot be created is not reported here, so callers cannot assume that either one
  // exists.
  std::error_code ignored;
  fs::create_directories(paths.data_dir, ignored);
  fs::create_directories(paths.config_dir, ignored);
  return paths;
}

// Call this once: the static handler keeps the first quit function and would ignore a later one.
void quit_on_termination_signals(std::function<void()> quit) {
  struct Handler {
    std::function<void()> quit;
    std::vector<guint> sources;
  };
  // Lives as long as the process: the sources are removed on the first signal, not the handler.
  static auto* handler = new Handler{std::move(quit), {}};
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    handler->sources.push_back(g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          // Without a source GLib restores the default action, so a second signal is not swallowed.
          for (guint source : handler->sources) g_source_remove(source);
          handler->sources.clear();
          handler->quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr));
  }
}

int run(const CommandRegistrar& register_commands, SecretReader& secrets, const StartupOptions& options) {
  // Plugins in their fixed order, then the one command handler, then the context.
  g_plugins.clear();
  for (const char* plugin : PLUGIN_ORDER) g_plugins.emplace_back(plugin);
  static CommandTable table;
  register_commands(table);

  ContextJob job;
  pthread_t thread;
  if (int status = create_startup_thread(&thread, &job); status != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(status));
    return STARTUP_FAILURE_STATUS;
  }
  // The job lives on this stack frame, so the join must come before any read of it and before any
  // return.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "thread 'generate-context' failed: %s\n", job.failure.c_str());
    std::fprintf(stderr, "the generated application context failed (panicked) during creation\n");
    return STARTUP_FAILURE_STATUS;
  }

  // Static, like the table, so that references given to the window stay valid after run() returns.
  // They are initialised on the first call only.
  static AppPaths paths = application_paths();
  static ApplicationContext context = std::move(*job.context);
  std::expected<void, std::string> outcome;
#ifdef ZELKOR_TEST_HOOKS
  if (const char* fault = std::getenv("ZELKOR_TEST_STARTUP_FAULT"); fault && std::strcmp(fault, "app") == 0) {
    outcome = std::unexpected(std::string("injected fault while creating the window"));
  } else
#endif
    outcome = run_shell(context, table, paths, secrets, ShellOptions{options.automation});
  if (!outcome) {
    std::fprintf(stderr, "error while running the Zelkor Agent Studio application: %s\n", outcome.error().c_str());
    return STARTUP_FAILURE_STATUS;
  }
  return 0;
}

}  // namespace zelkor
