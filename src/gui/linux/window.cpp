// The desktop window on Linux: a GTK 3 window holding a WebKitGTK view.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "embedded/gui.h"
#include "gui/linux/icon.h"
#include "gui/window.h"

namespace pelora::gui {

namespace {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// GTK is initialised once, on the main thread; false when there is no display.
bool haveDisplay() {
  static const bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

// Work area of the primary monitor (the first one when none is marked primary).
std::optional<Rect> workArea() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle r{};
  gdk_monitor_get_workarea(monitor, &r);
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  return Rect{r.x, r.y, r.width, r.height};
}

Size windowSize() {
  if (auto area = workArea()) return fitSize(area->width, area->height);
  return {fallbackWidth, fallbackHeight};
}

// Centres the window in the work area, never left of or above its corner. Without a usable
// work area the window stays where GTK's own centring put it.
void centerWindow(GtkWindow* window, Size size) {
  auto area = workArea();
  if (!area) return;
  int x = std::max(area->x + (area->width - size.width) / 2, area->x);
  int y = std::max(area->y + (area->height - size.height) / 2, area->y);
  gtk_window_move(window, x, y);
}

void applyWindowIcon(GtkWindow* window) {
  // The icon is kept by the window (and GTK's default icon list) for the life of the process.
  if (PixbufPtr icon = iconFromPNG(embedded::gui_icon_png)) {
    gtk_window_set_icon(window, icon.get());
    gtk_window_set_default_icon(icon.get());
  }
}

// State of the main thread's loop. GLib dispatches the signal sources on the main thread, so
// nothing here is shared with other threads.
struct MainState {
  GMainLoop* loop = nullptr;
  GtkWidget* window = nullptr;     // the open window, null once destroyed
  GtkDialog* dialog = nullptr;     // an open message box
  bool stopRequested = false;
};
MainState mainState;

// SIGINT and SIGTERM end the loop (and close an open message box), so that the caller can stop
// cleanly and exit with 0. A stop that arrives before the loop runs is remembered.
gboolean onStopSignal(gpointer) {
  mainState.stopRequested = true;
  if (mainState.dialog) gtk_dialog_response(mainState.dialog, GTK_RESPONSE_DELETE_EVENT);
  if (mainState.loop) g_main_loop_quit(mainState.loop);
  return G_SOURCE_CONTINUE;
}

// Installed by the first Run and never removed: a stop that comes while the agent ends after
// the window closed is one more request to stop, never the default action that would kill the
// agent mid-way.
void catchStopSignals() {
  static const bool installed = [] {
    g_unix_signal_add(SIGINT, onStopSignal, nullptr);
    g_unix_signal_add(SIGTERM, onStopSignal, nullptr);
    return true;
  }();
  (void)installed;
}

void runLoop() {
  if (!mainState.stopRequested) g_main_loop_run(mainState.loop);
}

struct LoopUnref {
  void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
};
using LoopPtr = std::unique_ptr<GMainLoop, LoopUnref>;

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

// The window and its view; the view is made in its own web context whose data and cache stay
// under the given folder. Developer tools are off.
struct Shell {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  static std::optional<Shell> create(const std::filesystem::path& userData, Size size) {
    std::string data = (userData / "data").string(), cache = (userData / "cache").string();
    std::unique_ptr<WebKitWebsiteDataManager, ObjectUnref> manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    if (!manager) return std::nullopt;
    std::unique_ptr<WebKitWebContext, ObjectUnref> context(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    if (!context) return std::nullopt;
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr));
    if (!view) return std::nullopt;
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), FALSE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) {
      g_object_ref_sink(view);
      g_object_unref(view);
      return std::nullopt;
    }
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, windowTitle);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    GdkGeometry hints{};
    hints.min_width = minWidth;
    hints.min_height = minHeight;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_default_size(w, size.width, size.height);
    gtk_container_add(GTK_CONTAINER(window), view);
    return Shell{window, WEBKIT_WEB_VIEW(view)};
  }
};

}  // namespace

// Without a display there is no window: the page goes to the default browser.
constexpr std::string_view msgNoWindow = "창을 열지 못해 기본 브라우저에서 엽니다.";

// The child is reaped by GLib (double fork), so no zombie is left behind.
void OpenInBrowser(const std::string& url) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* err = nullptr;
  g_spawn_async(nullptr, argv, nullptr,
                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, nullptr, &err);
  g_clear_error(&err);
}

void Run(const std::string& uiURL, const std::filesystem::path& dataDir, const std::string& shownURL) {
  std::filesystem::path userData = dataDir / "webview2";
  std::error_code ec;
  if (std::filesystem::create_directories(userData, ec)) {
    std::filesystem::permissions(userData, std::filesystem::perms(0755), ec);
  }

  LoopPtr loop(g_main_loop_new(nullptr, FALSE));
  mainState.loop = loop.get();
  catchStopSignals();

  std::optional<Shell> shell;
  if (haveDisplay()) shell = Shell::create(userData, windowSize());

  if (!shell) {
    OpenInBrowser(uiURL);
    Fail(windowTitle, std::string(msgNoWindow) + "\n" + (shownURL.empty() ? uiURL : shownURL));
    // No window: keep serving until the process is stopped.
    runLoop();
    mainState.loop = nullptr;
    return;
  }

  mainState.window = shell->window;
  GtkWindow* window = GTK_WINDOW(shell->window);
  Size size = windowSize();
  gtk_window_resize(window, size.width, size.height);
  centerWindow(window, size);
  gtk_window_set_title(window, windowTitle);
  applyWindowIcon(window);
  g_signal_connect(shell->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     mainState.window = nullptr;
                     if (mainState.loop) g_main_loop_quit(mainState.loop);
                   }),
                   nullptr);
  webkit_web_view_load_uri(shell->view, uiURL.c_str());
  gtk_widget_show_all(shell->window);
  gtk_widget_grab_focus(GTK_WIDGET(shell->view));

  runLoop();

  // Closed by the owner, the window is already gone; stopped by a signal, it goes now.
  if (mainState.window) gtk_widget_destroy(mainState.window);
  mainState.window = nullptr;
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  mainState.loop = nullptr;
}

void Fail(const std::string& title, const std::string& text) {
  if (title.find('\0') != std::string::npos || text.find('\0') != std::string::npos) return;
  if (!haveDisplay()) {
    std::fprintf(stderr, "%s\n%s%s", title.c_str(), text.c_str(), text.ends_with('\n') ? "" : "\n");
    std::fflush(stderr);
    return;
  }
  gchar* safeTitle = g_utf8_make_valid(title.c_str(), -1);
  gchar* safeText = g_utf8_make_valid(text.c_str(), -1);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", safeText);
  gtk_window_set_title(GTK_WINDOW(dialog), safeTitle);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  if (!mainState.stopRequested) {
    mainState.dialog = GTK_DIALOG(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    mainState.dialog = nullptr;
  }
  gtk_widget_destroy(dialog);
  g_free(safeTitle);
  g_free(safeText);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace pelora::gui
