#include "lib/shell.h"

#include <epoxy/gl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "lib/assets.h"
#include "lib/bridge_script.h"
#include "lib/dispatcher.h"
#include "lib/executor.h"
#include "lib/json_text.h"
#include "lib/render_policy.h"
#include "lib/startup.h"
#include "lib/ui_queue.h"
#include "lib/updater.h"

namespace zelkor {
namespace {

constexpr const char* SCHEME = "zelkor";

enum class Closing { Open, Asking, Confirmed };

struct Shell {
  const ApplicationContext* context = nullptr;
  CommandTable* table = nullptr;
  const AppPaths* paths = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<ThreadExecutor> executor;
  std::unique_ptr<Dispatcher> dispatcher;
  std::string start_url;
  std::string bridge_token;  // held by the top frame's bridge script only
  bool quitting = false;
  Closing closing = Closing::Open;
  guint close_timer = 0;
  EventSink* events = nullptr;
  std::unique_ptr<updater::Updater> updater;
  // The executable and arguments as they were at start: after an update swapped the folders, /proc/self/exe
  // names the old copy, and the restart must start the new one.
  std::filesystem::path executable;
  std::vector<std::string> arguments;
};

Shell* g_shell = nullptr;

// A batch of events larger than this is evaluated as it stands and the rest follows in the next one.
constexpr std::size_t MAX_SCRIPT_BATCH_BYTES = 4u << 20;
// The page finds the next batch waiting when it ends one, instead of idling while the host hears of the end and
// hands the next one over.
constexpr std::size_t SCRIPTS_IN_FLIGHT = 2;

UiQueue& ui_queue() {
  static UiQueue* queue =
      new UiQueue(MAX_SCRIPT_BATCH_BYTES, SCRIPTS_IN_FLIGHT);  // outlives every worker that may still post at exit
  return *queue;
}

gboolean drain_ui_queue(gpointer);

void schedule_drain() {
  g_idle_add_full(G_PRIORITY_DEFAULT, drain_ui_queue, nullptr, nullptr);
}

void script_evaluated(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  g_clear_error(&error);
  if (ui_queue().finished()) schedule_drain();
}

void evaluate_script(std::string script) {
  if (g_shell == nullptr || g_shell->view == nullptr || g_shell->quitting) {
    if (ui_queue().finished()) schedule_drain();
    return;
  }
  webkit_web_view_evaluate_javascript(g_shell->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, script_evaluated, nullptr);
}

gboolean drain_ui_queue(gpointer) {
  ui_queue().drain(evaluate_script);
  return G_SOURCE_REMOVE;
}

void post_ui_item(UiItem item) {
  if (ui_queue().post(std::move(item))) schedule_drain();
}

void run_on_ui(Task task) {
  post_ui_item(std::move(task));
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

class WebViewEvents : public EventSink {
 public:
  void emit(std::string_view event, Json payload) override { post_ui_item(PageEvent::of(event, payload)); }
};

// 128 random bits as hex, fresh for each run of the app.
std::string new_bridge_token() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    token += part;
  }
  return token;
}

bool is_app_uri(std::string_view uri) {
  std::string origin = std::string(APP_ORIGIN) + "/";
  if (uri.starts_with(origin) || uri == APP_ORIGIN) return true;
#ifndef NDEBUG
  if (std::getenv("ZELKOR_DEV_URL") && uri.starts_with(std::getenv("ZELKOR_DEV_URL"))) return true;
#endif
  return false;
}

bool is_external_scheme(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:") ||
         uri.starts_with("tel:");
}

void open_externally(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    g_printerr("Could not open %s: %s\n", uri.c_str(), error ? error->message : "no handler");
    g_clear_error(&error);
  }
}

// --- Rendering -------------------------------------------------------------------------------

// The renderer a GL context on the window gives, or nothing where none can be made.
std::optional<std::string> renderer_of(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface == nullptr) return std::nullopt;
  GError* error = nullptr;
  GdkGLContext* context = gdk_window_create_gl_context(surface, &error);
  if (context == nullptr || !gdk_gl_context_realize(context, &error)) {
    g_clear_error(&error);
    if (context != nullptr) g_object_unref(context);
    return std::nullopt;
  }
  gdk_gl_context_make_current(context);
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::optional<std::string> renderer = name ? std::optional<std::string>(name) : std::nullopt;
  gdk_gl_context_clear_current();
  g_object_unref(context);
  return renderer;
}

// How long the renderer probe may take before the app goes on without GL compositing.
constexpr int GL_PROBE_TIMEOUT_MS = 3000;

// The GL renderer of this display, asked of a child run of this executable: loading a GL driver into the app
// itself would keep its tens of MiB resident for the app's whole life.
std::optional<std::string> gl_renderer() {
  const char* argv[] = {"/proc/self/exe", "--probe-gl-renderer", nullptr};
  GPid child = 0;
  int out = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                                nullptr, nullptr, &child, nullptr, &out, nullptr, &error)) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::string text;
  const auto deadline = g_get_monotonic_time() + GL_PROBE_TIMEOUT_MS * 1000;
  for (;;) {
    const auto left_ms = (deadline - g_get_monotonic_time()) / 1000;
    if (left_ms <= 0) break;
    pollfd ready{out, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left_ms)) <= 0) break;
    char buffer[512];
    const ssize_t n = read(out, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out);
  int status = 0;
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  g_spawn_close_pid(child);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return std::nullopt;
  return text;
}

// Why the display plainly has no GPU to offer, found without loading any GL: no render device at all, or an X
// server without direct rendering (Xvfb and other virtual displays), where GL is always a software renderer.
std::string_view plainly_no_gpu() {
  bool render_device = false;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ignored)) {
    if (entry.path().filename().string().starts_with("renderD")) render_device = true;
  }
  if (!render_device) return "no GPU render device";
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_X11_DISPLAY(display)) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(x, "DRI3", &opcode, &event, &error) && !XQueryExtension(x, "DRI2", &opcode, &event, &error))
      return "X server without direct rendering";
  }
#endif
  return {};
}

// GL compositing only where a GPU does the work (see render_policy.h); the choice goes to the diagnostics. Made
// before the web context: without compositing, WebKit is told so for the whole process (and the web process it
// starts), or both would still load the GL driver and start its threads (llvmpipe's dozens) for nothing, which
// delays the first screen by tens of milliseconds.
CompositingChoice choose_process_compositing() {
  const char* forced = std::getenv("ZELKOR_GL_COMPOSITING");
  DisplayGl display{plainly_no_gpu(), std::nullopt};
  // Only a display that may have a GPU is asked for its renderer (a child process start and a GL context).
  std::optional<std::string> renderer;
  if (display.no_gpu.empty()) renderer = gl_renderer();
  if (renderer) display.renderer = *renderer;
  auto choice = choose_compositing(display, forced ? std::optional<std::string_view>(forced) : std::nullopt);
  if (!choice.gl_compositing) g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  g_message("Rendering: %s", choice.reason.c_str());
  return choice;
}

void apply_view_compositing(WebKitSettings* settings, const CompositingChoice& choice) {
  webkit_settings_set_hardware_acceleration_policy(settings, choice.gl_compositing
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// A script the top frame runs before any of the page's own.
void add_start_script(WebKitUserContentManager* content, const char* source) {
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// --- Replies ----------------------------------------------------------------------------------

void reply_with(WebKitScriptMessageReply* reply, JSCContext* js, const CommandResult& result) {
  // Written around the value's own text: an envelope object would copy the whole value (a large body) first.
  auto text = result ? "{\"ok\":true,\"value\":" + reply_text(*result) + "}"
                     : "{\"ok\":false,\"error\":" + reply_text(result.error()) + "}";
  JSCValue* value = jsc_value_new_string(js, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)), js(c) {
    g_object_ref(js);
  }
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  void send(const CommandResult& result) { reply_with(reply, js, result); }
};

// --- Native dialogs -----------------------------------------------------------------------------

#ifdef ZELKOR_TEST_HOOKS
// Test builds answer dialogs from files in $ZELKOR_TEST_DIALOG_DIR (the first file by name, then removed;
// "CANCEL" means the user cancelled) and log each dialog's options to dialogs.log there.
std::optional<CommandResult> scripted_dialog(const std::string& kind, const Json& options) {
  const char* dir = std::getenv("ZELKOR_TEST_DIALOG_DIR");
  if (dir == nullptr) return std::nullopt;
  namespace fs = std::filesystem;
  std::ofstream(fs::path(dir) / "dialogs.log", std::ios::app)
      << dump(Json{{"kind", kind}, {"options", options}}) << "\n";
  std::vector<fs::path> answers;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".answer") answers.push_back(entry.path());
  }
  std::sort(answers.begin(), answers.end());
  if (answers.empty()) return CommandResult(Json(nullptr));
  std::ifstream in(answers.front());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  fs::remove(answers.front());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text == "CANCEL") return CommandResult(Json(nullptr));
  return CommandResult(Json(text));
}
#endif

void add_filters(GtkFileChooser* chooser, const Json& options) {
  if (!options.contains("filters") || !options["filters"].is_array()) return;
  for (const auto& filter : options["filters"]) {
    if (!filter.is_object()) continue;
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.value("name", "Files").c_str());
    if (filter.contains("extensions") && filter["extensions"].is_array()) {
      for (const auto& extension : filter["extensions"]) {
        if (extension.is_string())
          gtk_file_filter_add_pattern(file_filter, ("*." + extension.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, file_filter);
  }
}

void file_dialog(bool save, const Json& options, std::shared_ptr<PendingReply> pending) {
#ifdef ZELKOR_TEST_HOOKS
  if (auto scripted = scripted_dialog(save ? "save" : "open", options)) {
    pending->send(*scripted);
    return;
  }
#endif
  bool directory = options.value("directory", false);
  auto action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                     : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  std::string title = options.value("title", save ? "Save" : "Open");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(g_shell->window), action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!directory) add_filters(chooser, options);
  if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
    auto path = options["defaultPath"].get<std::string>();
    if (save && path.find('/') == std::string::npos) {
      gtk_file_chooser_set_current_name(chooser, path.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  auto* holder = new std::shared_ptr<PendingReply>(std::move(pending));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     auto* held = static_cast<std::shared_ptr<PendingReply>*>(data);
                     Json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
                       if (name) answer = name;
                       g_free(name);
                     }
                     (*held)->send(CommandResult(answer));
                     delete held;
                     g_object_unref(native);
                   }),
                   holder);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// --- Downloads --------------------------------------------------------------------------------

// The page saves files (run files) as downloads of blobs; each one asks where through the save dialog, and a
// cancelled dialog cancels the download.
std::optional<std::string> ask_download_path(const std::string& suggested) {
  Json options{{"title", "Save file"}, {"defaultPath", suggested}};
#ifdef ZELKOR_TEST_HOOKS
  if (auto scripted = scripted_dialog("save", options)) {
    if (scripted->has_value() && scripted->value().is_string()) return scripted->value().get<std::string>();
    return std::nullopt;
  }
#endif
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Save file", GTK_WINDOW(g_shell->window),
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, suggested.c_str());
  std::optional<std::string> path;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    if (name) path = name;
    g_free(name);
  }
  g_object_unref(dialog);
  return path;
}

gboolean on_download_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  // The suggested name comes from the page: only its last component is offered.
  std::string name = suggested && *suggested ? std::filesystem::path(suggested).filename().string() : "download";
  if (name.empty() || name == "." || name == "..") name = "download";
  auto path = ask_download_path(name);
  gchar* uri = path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr;
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The dialog has already asked before replacing a file.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_decide_destination), nullptr);
}

void message_dialog(const Json& options, std::shared_ptr<PendingReply> pending) {
#ifdef ZELKOR_TEST_HOOKS
  if (auto scripted = scripted_dialog("message", options)) {
    pending->send(CommandResult(Json(true)));
    return;
  }
#endif
  std::string kind = options.value("kind", "info");
  auto type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(g_shell->window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                             options.value("message", "").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.value("title", "Zelkor Agent Studio").c_str());
  auto* holder = new std::shared_ptr<PendingReply>(std::move(pending));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
                     auto* held = static_cast<std::shared_ptr<PendingReply>*>(data);
                     (*held)->send(CommandResult(Json(true)));
                     delete held;
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   holder);
  gtk_widget_show(dialog);
}

// --- Framework commands ("plugin:<group>|<command>") --------------------------------------------

void restart_application() {
  std::vector<gchar*> argv;
  std::string program = g_shell->executable.string();
  argv.push_back(program.data());
  for (auto& argument : g_shell->arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    gtk_widget_destroy(g_shell->window);
  } else {
    g_printerr("Could not restart %s: %s\n", program.c_str(), error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

// The arguments this process was started with, after the program name.
std::vector<std::string> start_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0')) arguments.push_back(argument);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

std::unique_ptr<updater::Updater> make_updater(const ApplicationContext& context, const AppPaths& paths) {
  const auto& plugin = context.config.plugins.at("updater");
  updater::UpdaterSettings settings{plugin.at("endpoints").at(0).get<std::string>(), plugin.at("pubkey")};
  updater::UpdaterEnvironment env;
  env.current_version = context.config.version;
  env.arch = updater::machine_arch();
  env.updates_dir = paths.data_dir / "updates";
  env.install_dir = g_shell->executable.parent_path();
  env.executable_name = g_shell->executable.filename().string();
  env.kind = updater::install_kind_of(env.install_dir);
  return std::make_unique<updater::Updater>(std::move(settings), std::move(env));
}

const char* download_event_name(updater::DownloadEvent::Kind kind) {
  switch (kind) {
    case updater::DownloadEvent::Kind::Started: return "Started";
    case updater::DownloadEvent::Kind::Progress: return "Progress";
    case updater::DownloadEvent::Kind::Finished: return "Finished";
  }
  return "Progress";
}

// The updater's commands block on the network and the disk, so they run on a worker (the reply comes back
// through the main loop).
void updater_command(const std::string& name, const Json& args, std::shared_ptr<PendingReply> pending) {
  std::uint64_t rid = 0;
  if (name != "plugin:updater|check") {
    auto found = args.find("rid");
    if (found == args.end() || !found->is_number_unsigned()) {
      return pending->send(std::unexpected(Json("The update handle \"rid\" is missing.")));
    }
    rid = found->get<std::uint64_t>();
  }
  g_shell->executor->run_concurrent([name, rid, pending]() mutable {
    auto* updater = g_shell->updater.get();
    CommandResult result;
    if (name == "plugin:updater|check") {
      auto found = updater->check();
      result = found ? CommandResult(*found) : std::unexpected(Json(found.error()));
    } else if (name == "plugin:updater|download") {
      auto done = updater->download(rid, [rid](const updater::DownloadEvent& event) {
        Json data = Json::object();
        if (event.kind == updater::DownloadEvent::Kind::Started && event.content_length) {
          data["contentLength"] = *event.content_length;
        }
        if (event.kind == updater::DownloadEvent::Kind::Progress) data["chunkLength"] = event.chunk_length;
        g_shell->events->emit(updater::DOWNLOAD_EVENT,
                              Json{{"rid", rid}, {"event", download_event_name(event.kind)}, {"data", data}});
      });
      result = done ? CommandResult(Json(nullptr)) : std::unexpected(Json(done.error()));
    } else if (name == "plugin:updater|install") {
      auto done = updater->install(rid);
      result = done ? CommandResult(Json(nullptr)) : std::unexpected(Json(done.error()));
    } else {
      result = not_available(name);
    }
    // Handed over whole, so the reply's script objects are let go on the UI thread, never on this worker.
    g_shell->executor->post_to_ui(
        [pending = std::move(pending), result = std::move(result)] { pending->send(result); });
  });
}

void framework_command(const std::string& name, const Json& args, std::shared_ptr<PendingReply> pending) {
  if (!AccessRules::main_window().allows(name, "main", true)) {
    pending->send(std::unexpected(Json(AccessRules::refusal(name))));
    return;
  }
  const auto& config = g_shell->context->config;
  if (name == "plugin:dialog|open") return file_dialog(false, args, std::move(pending));
  if (name == "plugin:dialog|save") return file_dialog(true, args, std::move(pending));
  if (name == "plugin:dialog|message") return message_dialog(args, std::move(pending));
  if (name == "plugin:opener|open_url") {
    std::string url = args.value("url", "");
    if (auto refusal = AccessRules::check_open_url(url)) return pending->send(std::unexpected(Json(*refusal)));
    open_externally(url);
    return pending->send(CommandResult(Json(nullptr)));
  }
  if (name == "plugin:process|restart") {
    pending->send(CommandResult(Json(nullptr)));
    return restart_application();
  }
  if (name == "plugin:app|version") return pending->send(CommandResult(Json(config.version)));
  if (name == "plugin:app|name") return pending->send(CommandResult(Json(config.product_name)));
  if (name == "plugin:app|identifier") return pending->send(CommandResult(Json(config.identifier)));
  if (name == "plugin:window|title") return pending->send(CommandResult(Json(config.window.title)));
  if (name == "plugin:window|inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(g_shell->window), &width, &height);
    return pending->send(CommandResult(Json{{"width", width}, {"height", height}}));
  }
  if (name == "plugin:window|is_visible") {
    return pending->send(CommandResult(Json(static_cast<bool>(gtk_widget_get_visible(g_shell->window)))));
  }
  if (name.starts_with("plugin:updater|")) return updater_command(name, args, std::move(pending));
  pending->send(not_available(name));
}

// --- Closing the window ---------------------------------------------------------------------------
// The close button asks the page first, so it can offer to save unsaved documents. The page says at once
// whether it asks its user (see the bridge script); a page that says nothing within CLOSE_ANSWER_SECONDS (hung,
// or not loaded) does not keep the app from quitting. How long the user takes to answer is up to the user.

constexpr guint CLOSE_ANSWER_SECONDS = 5;
constexpr const char* CLOSE_REQUEST_SCRIPT =
    "const asker = window.__ZELKOR_CLOSE__; return asker ? asker.request() : 'close';";
constexpr const char* CLOSE_ANSWER_SCRIPT =
    "const asker = window.__ZELKOR_CLOSE__; return asker ? await asker.answer() : true;";

void stop_close_timer() {
  if (g_shell->close_timer != 0) g_source_remove(g_shell->close_timer);
  g_shell->close_timer = 0;
}

void close_window_now() {
  g_shell->closing = Closing::Confirmed;
  stop_close_timer();
  if (!g_shell->quitting) gtk_widget_destroy(g_shell->window);
}

// "close", "stay" or "asking" from a page script (true and false read as close and stay); nullopt when it failed.
std::optional<std::string> close_verdict(GObject* view, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  g_clear_error(&error);
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> verdict;
  if (jsc_value_is_boolean(value)) {
    verdict = jsc_value_to_boolean(value) ? "close" : "stay";
  } else if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    verdict = text;
    g_free(text);
  }
  g_object_unref(value);
  return verdict;
}

void on_close_answer(GObject* view, GAsyncResult* result, gpointer) {
  auto verdict = close_verdict(view, result);
  if (g_shell->closing != Closing::Asking) return;
  if (verdict == "stay") {
    g_shell->closing = Closing::Open;
    return;
  }
  // A page that lost its question (it reloaded, its process ended) has nothing left to save.
  close_window_now();
}

void on_close_request(GObject* view, GAsyncResult* result, gpointer) {
  auto verdict = close_verdict(view, result);
  if (g_shell->closing != Closing::Asking) return;  // the page answered too late
  stop_close_timer();
  if (verdict == "stay") {
    g_shell->closing = Closing::Open;
  } else if (verdict == "asking") {
    webkit_web_view_call_async_javascript_function(g_shell->view, CLOSE_ANSWER_SCRIPT, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_close_answer, nullptr);
  } else {
    close_window_now();
  }
}

gboolean on_close_unanswered(gpointer) {
  g_shell->close_timer = 0;
  close_window_now();
  return G_SOURCE_REMOVE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  if (g_shell->closing == Closing::Confirmed) return FALSE;
  // Only the app's own page may hold the window open.
  const gchar* uri = webkit_web_view_get_uri(g_shell->view);
  if (g_shell->closing == Closing::Open && (uri == nullptr || !is_app_uri(uri))) return FALSE;
  if (g_shell->closing == Closing::Open) {
    g_shell->closing = Closing::Asking;
    g_shell->close_timer = g_timeout_add_seconds(CLOSE_ANSWER_SECONDS, on_close_unanswered, nullptr);
    webkit_web_view_call_async_javascript_function(g_shell->view, CLOSE_REQUEST_SCRIPT, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_close_request, nullptr);
  }
  // While the page asks, another click on the close button waits for that answer.
  return TRUE;
}

// --- Web view callbacks --------------------------------------------------------------------------

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* js = jsc_value_get_context(message);
  auto pending = std::make_shared<PendingReply>(reply, js);
  // The bridge sends JSON text it wrote itself; anything else was posted past it and reads as malformed.
  gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  auto request = read_command_message(text ? text : "null");
  g_free(text);
  if (!request) {
    pending->send(std::unexpected(Json(request.error())));
    return TRUE;
  }
  const std::string& name = request->name;
  const Json& args = request->args;

  // Commands are accepted only from the app's own page in the main view, through the bridge of its top frame:
  // the handler is reachable from every frame, but only the bridge knows the token.
  const gchar* uri = webkit_web_view_get_uri(g_shell->view);
  if (uri == nullptr || !is_app_uri(uri) || request->token != g_shell->bridge_token) {
    pending->send(std::unexpected(Json(AccessRules::refusal(name))));
    return TRUE;
  }
  if (name.starts_with("plugin:")) {
    framework_command(name, args, pending);
    return TRUE;
  }
  bool handled = g_shell->dispatcher->dispatch(name, args, [pending](CommandResult result) { pending->send(result); });
  if (!handled) pending->send(std::unexpected(Json(Dispatcher::not_found_message(name))));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_uri(uri) || uri == "about:blank" || uri.starts_with("blob:zelkor://localhost/"))) {
    return FALSE;
  }
#ifdef ZELKOR_TEST_HOOKS
  // Lets the desktop suite open a page of another origin to prove that it cannot call the host.
  if (const char* foreign = std::getenv("ZELKOR_TEST_FOREIGN_ORIGIN");
      foreign && *foreign && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(foreign)) {
    return FALSE;
  }
#endif
  // The window stays on the app; links that leave it go to the system browser.
  webkit_policy_decision_ignore(decision);
  if (is_external_scheme(uri) &&
      (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || webkit_navigation_action_is_user_gesture(action))) {
    open_externally(uri);
  }
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  auto response = serve_asset(embedded_assets(), path ? path : "/", embedded_content_security_policy());
  auto* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, response.status, nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [key, value] : response.headers) soup_message_headers_append(headers, key.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // The page is our own; bring it back rather than leave a blank window.
  webkit_web_view_reload(view);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  if (is_external_scheme(uri)) open_externally(uri);
  return nullptr;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  return g_shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Zelkor Agent Studio");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

GdkPixbuf* icon_pixbuf(const std::vector<std::uint8_t>& rgba) {
  auto* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

int probe_gl_renderer() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_realize(window);
  auto renderer = renderer_of(window);
  gtk_widget_destroy(window);
  if (!renderer) return 1;
  std::printf("%s\n", renderer->c_str());
  return 0;
}

std::expected<void, std::string> run_shell(const ApplicationContext& context, CommandTable& table,
                                           const AppPaths& paths, SecretReader& secrets, const ShellOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("the display could not be opened"));

  static WebViewEvents events;
  static Shell shell;
  g_shell = &shell;
  shell.context = &context;
  shell.table = &table;
  shell.paths = &paths;
  shell.executor = std::make_unique<ThreadExecutor>(run_on_ui);
  shell.events = &events;
  {
    std::error_code error;
    shell.executable = std::filesystem::read_symlink("/proc/self/exe", error);
    shell.arguments = start_arguments();
  }
  shell.updater = make_updater(context, paths);
  static CommandEnv env{events, secrets, paths};
  shell.dispatcher = std::make_unique<Dispatcher>(table, *shell.executor, env);

  const auto& settings = context.config.window;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", settings.dark_theme, nullptr);

  const CompositingChoice compositing = choose_process_compositing();
  auto web_data = paths.data_dir / "webview";
  auto web_cache = paths.data_dir / "webview-cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                                                   "base-cache-directory", web_cache.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(web_context, SCHEME, on_scheme_request, nullptr, nullptr);
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  shell.bridge_token = new_bridge_token();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_start_script(content, bridge_script(shell.bridge_token).c_str());
  // Tells the page it is drawn without GL compositing, where it leaves out what each canvas frame would paint again
  // at a high cost in software (see index.html).
  if (!compositing.gl_compositing) add_start_script(content, "window.__ZELKOR_SOFTWARE_RENDERING__ = true;");
#ifdef ZELKOR_TEST_HOOKS
  // Marks the page as a test build; only then does it install its test entry (window.__zelkorTest).
  add_start_script(content, "window.__ZELKOR_TEST_BUILD__ = true;");
#endif
  g_signal_connect(content, "script-message-with-reply-received::zelkor", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "zelkor", nullptr);

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, "is-controlled-by-automation", options.automation, nullptr));
  WebKitSettings* view_settings = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_javascript(view_settings, TRUE);
  webkit_settings_set_enable_developer_extras(view_settings, settings.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
  // Remote tool servers and the providers' browser paths are real servers that send no CORS headers: their answers
  // (and headers such as a tool server's session id) reach the page; the page's connect-src still bounds where it
  // may connect.
  const gchar* const cors_allowlist[] = {"https://*/*", "http://127.0.0.1/*", "http://localhost/*", nullptr};
  webkit_web_view_set_cors_allowlist(shell.view, cors_allowlist);

  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(shell.view, "create", G_CALLBACK(on_create), nullptr);
  // window.close() or an automation session closing the view ends the app the normal way, so the web view's
  // storage is written out before the process goes.
  g_signal_connect(shell.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                     if (g_shell && g_shell->window) gtk_widget_destroy(g_shell->window);
                   }),
                   nullptr);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(shell.window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(shell.window), settings.width, settings.height);
  GdkGeometry geometry{};
  geometry.min_width = settings.min_width;
  geometry.min_height = settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(shell.window), settings.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_resizable(GTK_WINDOW(shell.window), settings.resizable);
  gtk_window_set_decorated(GTK_WINDOW(shell.window), settings.decorations);
  GdkPixbuf* icon = icon_pixbuf(context.default_icon_rgba);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
#ifdef ZELKOR_TEST_HOOKS
  // The desktop suite closes the window as its close button does: Xvfb has no window manager to click.
  // Not SIGUSR1: JavaScriptCore suspends threads with it for garbage collection in this process, and a GLib
  // handler in its place leaves the collector waiting forever (the whole window hangs). SIGUSR2 is its trap signal.
  g_unix_signal_add(
      SIGWINCH,
      [](gpointer) -> gboolean {
        if (!g_shell->quitting) gtk_window_close(GTK_WINDOW(g_shell->window));
        return G_SOURCE_CONTINUE;
      },
      nullptr);
#endif
  g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     // However the window went, a close question still open has no window left to keep.
                     g_shell->quitting = true;
                     g_shell->closing = Closing::Confirmed;
                     stop_close_timer();
                     gtk_main_quit();
                   }),
                   nullptr);

  shell.start_url = std::string(APP_ORIGIN) + "/" + settings.url;
#ifndef NDEBUG
  if (const char* dev = std::getenv("ZELKOR_DEV_URL")) shell.start_url = dev;
#endif
  quit_on_termination_signals([] {
    if (!g_shell->quitting) gtk_widget_destroy(g_shell->window);
  });
  apply_view_compositing(view_settings, compositing);
  webkit_web_view_load_uri(shell.view, shell.start_url.c_str());
  gtk_widget_show_all(shell.window);
  gtk_widget_grab_focus(GTK_WIDGET(shell.view));

  gtk_main();

  table.run_shutdown_hooks();
  // Workers may still sit in a long call; the process is ending, so they are not joined.
  (void)shell.executor.release();
  return {};
}

}  // namespace zelkor
