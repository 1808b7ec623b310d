// The shell on Linux: GTK 3 windows on X11 with a WebKitGTK web view each. Built into a module of its own
// (see module.h), which the executable loads when the notch starts.
//
// Pages come only from the embedded assets, under the application's own scheme; every navigation elsewhere,
// every new window and every download is refused, and the bridge answers only pages of the application's
// origin. Work for the main thread from other threads goes through one queue that is drained from the GLib
// main loop and closed when the run ends, so nothing queued late runs against a finished application.

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge.h"
#include "shell/gtk/module.h"
#include "shell/shell.h"
#include "shell/windowed_app.h"

// After our own headers: Xlib defines Status and None as macros.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#undef Status
#undef None

namespace kavel::shell {
namespace {

constexpr char kMessageChannel[] = "kavel";
// The page's side of the channel, taken once at document start.
constexpr char kPostExpression[] =
    "(function (h) { return function (text) { h.postMessage(text); }; })(window.webkit.messageHandlers.kavel)";

Error window_gone(const std::string& label) { return make_error("the window \"" + label + "\" is gone"); }

// Drops one GObject reference when it goes away.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }
  T* get() const { return p_; }
  void reset(T* p = nullptr) {
    if (p_ != nullptr) g_object_unref(p_);
    p_ = p;
  }

 private:
  T* p_ = nullptr;
};

// Tasks for the main thread, queued from any thread.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  Status push(std::function<void()> task) {
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      if (!open_) return make_error("the event loop has ended");
      tasks_.push_back(std::move(task));
      schedule = !scheduled_;
      scheduled_ = true;
    }
    if (schedule) {
      g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain_source, new std::shared_ptr<MainQueue>(shared_from_this()),
                      [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
    }
    return Status::success();
  }

  // Refuses new tasks and drops the waiting ones (outside the lock: dropping a task can queue a reply).
  void close() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      open_ = false;
      dropped.swap(tasks_);
    }
  }

 private:
  static gboolean drain_source(gpointer data) {
    (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
    return G_SOURCE_REMOVE;
  }

  void drain() {
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (!open_ || tasks_.empty()) {
          scheduled_ = false;
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool open_ = true;
  bool scheduled_ = false;
};

class GtkApp;

class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(GtkApp& app, WindowConfig config, const PageRecovery& recovery)
      : app_(app), config_(std::move(config)), watch_(recovery) {}
  ~GtkShellWindow() override { destroy(); }

  Status create(WebKitWebContext* context, const WindowIcon& icon);
  void destroy();
  bool alive() const { return window_ != nullptr; }
  WebKitWebView* view() const { return view_; }
  // Counts the documents the view has shown, so an answer meant for a page that has since been replaced is
  // not handed to its successor.
  std::uint64_t generation() const { return generation_; }
  PageWatch& page_watch() { return watch_; }
  void evaluate(const std::string& script, std::function<void()> ran);
  bool recover(PageFailure failure);
  void abandon();

  const std::string& label() const override { return config_.label; }
  KAVEL_SHELL_WINDOW_OPERATIONS

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_destroy_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_evaluated(GObject* view, GAsyncResult* result, gpointer ran);
  static void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
  static void on_composited_changed(GdkScreen*, gpointer self);

  // Composited painting only where it shows something: see-through colours over the desktop. Chosen once,
  // before the page loads.
  void choose_painting();
  // The desktop shows through the page's clear and see-through parts: a compositing manager blends the
  // window now, and the web view paints it with its see-through colours.
  bool see_through() const;

  // Cut to the outline only where the desktop cannot show through the clear parts, and only once the page
  // has something to show: before that the cut window would be a black shape.
  bool cut_to_outline() const;
  // For the native window's size as it is now, or as a resize of ours has just asked for (GDK learns of a
  // top-level window's new size only when the server confirms it).
  void update_shape(std::optional<std::pair<int, int>> size = std::nullopt);
  void load_page();
  // Above the others or not, and on every workspace for a window out of the task bar: what the window
  // manager keeps of the window only while it manages it.
  void tell_standing();

  Result<GdkWindow*> gdk_window() const;
  Result<GdkRectangle> frame() const;
  // The window as the X server and the window manager have it now (see is_visible).
  enum class Mapping { shown, minimized, withdrawn };
  Result<Mapping> mapping() const;
  Monitor monitor_record(GdkMonitor* monitor) const;

  GtkApp& app_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;  // owned by GTK as a toplevel; null once destroyed
  bool destroyed_from_outside_ = false;  // another X client destroyed the native window
  WebKitWebView* view_ = nullptr;
  GRef<WebKitUserContentManager> content_;
  GdkScreen* screen_ = nullptr;     // while we listen to its compositing manager coming and going
  GRef<GCancellable> cancellable_;  // cancelled when the window goes, with every evaluation still waiting
  std::uint64_t generation_ = 0;
  PageWatch watch_;
  bool page_loaded_ = false;  // the document has finished loading: it has its first frame
  bool shaped_ = false;        // the window carries a shape of ours
  bool on_top_ = false;        // kept above the others, as last asked
  bool composited_painting_ = false;  // the web view composites the page (chosen once, at creation)
};

class GtkApp final : public WindowedApp<GtkApp, GtkShellWindow> {
 public:
  GtkApp(AppContext context, StateStore state, CommandHandler commands)
      : WindowedApp(std::move(state), std::move(commands), context.recovery),
        context_(std::move(context)),
        queue_(std::make_shared<MainQueue>()),
        loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~GtkApp() override {
    shutdown();
    g_main_loop_unref(loop_);
  }

  Status create_windows();
  int loop();
  void shutdown();

  void handle_message(GtkShellWindow& window, std::string_view text);
  void serve(WebKitURISchemeRequest* request);

  Window* window(std::string_view label) override { return find(label); }
  Status run_on_main(std::function<void()> task) override { return queue_->push(std::move(task)); }
  void end_loop(int /*code*/) { g_main_loop_quit(loop_); }

 private:
  AppContext context_;
  std::shared_ptr<MainQueue> queue_;
  GMainLoop* loop_;
  GRef<WebKitWebContext> web_context_;
  bool shut_down_ = false;
};

// ---- GTK start ----

// GDK ends the process on any X error it did not expect. Another X client may destroy one of our windows at
// any moment, and requests already on their way to it then fail; those failures say only that the window is
// gone, which the window's own operations report, so they must not end the program.
XErrorHandler gdk_error_handler = nullptr;
int render_bad_picture = -1;  // the Render extension's error for a picture that does not exist

int tolerate_windows_gone(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) {
    GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display);
    GdkWindow* window =
        gdk_display != nullptr ? gdk_x11_window_lookup_for_display(gdk_display, error->resourceid) : nullptr;
    if (window != nullptr && gdk_window_get_window_type(window) != GDK_WINDOW_FOREIGN) return 0;
  }
  // The server frees the pictures drawn into a window with the window, before the drawing code knows.
  if (error->error_code == render_bad_picture) return 0;
  return gdk_error_handler != nullptr ? gdk_error_handler(display, error) : 0;
}

// What the running application does when the web view's engine ends the process (PageRecovery::engine_failed).
std::mutex engine_failure_mutex;
std::function<void(const std::string&)> engine_failure;

// Gives the engine's fatal errors to the running application for as long as it lives.
class EngineFailureScope {
 public:
  explicit EngineFailureScope(std::function<void(const std::string&)> failed) {
    std::lock_guard lock(engine_failure_mutex);
    engine_failure = std::move(failed);
  }
  ~EngineFailureScope() {
    std::lock_guard lock(engine_failure_mutex);
    engine_failure = nullptr;
  }
  EngineFailureScope(const EngineFailureScope&) = delete;
  EngineFailureScope& operator=(const EngineFailureScope&) = delete;
};

// GLib's own output, and for an error, which GLib ends the process for once this returns, the application's
// way out. WebKit ends the process so when its page process dies before it has said who it is, as one killed
// while it starts does: nothing the web view offers lets the program survive that.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  const GLogWriterOutput written = g_log_writer_default(level, fields, count, nullptr);
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) == 0) return written;
  std::function<void(const std::string&)> failed;
  {
    std::lock_guard lock(engine_failure_mutex);
    failed = engine_failure;
  }
  if (!failed) return written;
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    if (std::string_view(fields[i].key) != "MESSAGE" || fields[i].value == nullptr) continue;
    message = fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                   : std::string(static_cast<const char*>(fields[i].value),
                                                 static_cast<std::size_t>(fields[i].length));
  }
  failed(message);
  return written;
}

Status init_gtk() {
  static const Status status = [] {
    g_log_set_writer_func(&write_log, nullptr, nullptr);
    // Window placement and the notch's stacking rely on X11; Wayland lets no client place its own windows.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = std::getenv("DISPLAY");
      return Status(make_error(std::string("cannot open the X11 display") +
                               (display != nullptr && *display != '\0' ? " " + std::string(display) : " (DISPLAY is not set)")));
    }
    int render_opcode = 0;
    int render_first_event = 0;
    int render_first_error = 0;
    if (XQueryExtension(gdk_x11_get_default_xdisplay(), "RENDER", &render_opcode, &render_first_event,
                        &render_first_error)) {
      render_bad_picture = render_first_error + 1;
    }
    gdk_error_handler = XSetErrorHandler(&tolerate_windows_gone);
    return Status::success();
  }();
  return status;
}

// ---- Window ----

Status GtkShellWindow::create(WebKitWebContext* context, const WindowIcon& icon) {
  const std::string bridge_script = bridge::script(kPostExpression, config_.theme);
  cancellable_ = GRef<GCancellable>(g_cancellable_new());
  content_ = GRef<WebKitUserContentManager>(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler(content_.get(), kMessageChannel)) {
    return make_error("could not open the page bridge");
  }
  g_signal_connect(content_.get(), "script-message-received::kavel", G_CALLBACK(&on_script_message), this);

  // Only into documents of the application's own origin, and only the main frame.
  const std::string allow = std::string(bridge::kOrigin) + "/*";
  const gchar* const allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content_.get(), "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, config_.title.c_str());
  const int width = static_cast<int>(std::lround(config_.width));
  const int height = static_cast<int>(std::lround(config_.height));
  gtk_window_set_default_size(w, width, height);
  if (!config_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  gtk_window_set_resizable(w, config_.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(w, config_.decorations ? TRUE : FALSE);
  on_top_ = config_.always_on_top;
  gtk_window_set_skip_taskbar_hint(w, config_.skip_taskbar ? TRUE : FALSE);
  // A window kept out of the task bar is a tool window on Windows, which no virtual desktop owns: it stands on
  // every one and shows in no switcher. On X that is a window on every workspace, left out of the pager.
  gtk_window_set_skip_pager_hint(w, config_.skip_taskbar ? TRUE : FALSE);
  tell_standing();
  gtk_window_set_focus_on_map(w, config_.focus ? TRUE : FALSE);
  if (config_.transparent) {
    // Without a compositor the see-through parts show black; with one, only the page's own shapes show.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)); visual != nullptr) {
      gtk_widget_set_visual(window_, visual);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  if (icon.width > 0 && icon.height > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(w, pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(&on_destroy), this);
  g_signal_connect(window_, "destroy-event", G_CALLBACK(&on_destroy_event), this);
  if (config_.transparent) {
    g_signal_connect(window_, "size-allocate", G_CALLBACK(&on_size_allocate), this);
    screen_ = gtk_widget_get_screen(window_);
    g_signal_connect(screen_, "composited-changed", G_CALLBACK(&on_composited_changed), this);
  }
  // Realised at once, so the window has its native handle and geometry before it is first shown.
  gtk_widget_realize(window_);
  choose_painting();
  update_shape();
  gtk_widget_show(GTK_WIDGET(view_));
  load_page();
  if (config_.visible) gtk_widget_show(window_);
  return Status::success();
}

void GtkShellWindow::tell_standing() {
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_keep_above(w, on_top_ ? TRUE : FALSE);
  if (config_.skip_taskbar) gtk_window_stick(w);
}

void GtkShellWindow::load_page() { webkit_web_view_load_uri(view_, bridge::page_url(config_.url).c_str()); }

bool GtkShellWindow::see_through() const {
  return composited_painting_ && window_ != nullptr && gdk_screen_is_composited(gtk_widget_get_screen(window_));
}

bool GtkShellWindow::cut_to_outline() const { return config_.transparent && window_ != nullptr && !see_through(); }

void GtkShellWindow::update_shape(std::optional<std::pair<int, int>> size) {
  auto gdk = gdk_window();
  if (!gdk || !GDK_IS_X11_WINDOW(*gdk)) return;
  // Straight to the X server: GDK would apply a toplevel's shape only within the size it last heard of, so
  // a window just made larger would, until the server's answer comes, stay cut to its old size and lose the
  // pointer (and, where the focus follows the pointer, the keyboard) at a point it already shows.
  Display* display = GDK_WINDOW_XDISPLAY(*gdk);
  const ::Window xid = GDK_WINDOW_XID(*gdk);
  if (!cut_to_outline()) {
    if (shaped_) {
      XShapeCombineMask(display, xid, ShapeBounding, 0, 0, 0, ShapeSet);
      XShapeCombineMask(display, xid, ShapeInput, 0, 0, 0, ShapeSet);
      shaped_ = false;
    }
    return;
  }
  const int scale = gdk_window_get_scale_factor(*gdk);
  const int width = size ? size->first : gdk_window_get_width(*gdk);
  const int height = size ? size->second : gdk_window_get_height(*gdk);
  std::vector<XRectangle> rects;
  const auto add = [&](int x, int y, int w, int h) {
    rects.push_back(XRectangle{static_cast<short>(x * scale), static_cast<short>(y * scale),
                               static_cast<unsigned short>(w * scale), static_cast<unsigned short>(h * scale)});
  };
  if (page_loaded_ && width > 0 && height > 0) {
    if (!config_.outline) {
      add(0, 0, width, height);
    } else {
      const std::vector<RowSpan> rows = config_.outline(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
      // Rows of the same span go in as one rectangle: the outline has long straight stretches.
      for (std::size_t y = 0; y < rows.size() && y < static_cast<std::size_t>(height);) {
        std::size_t end = y + 1;
        while (end < rows.size() && end < static_cast<std::size_t>(height) && rows[end] == rows[y]) ++end;
        const RowSpan span = rows[y];
        const auto right = std::min<std::uint32_t>(span.right, static_cast<std::uint32_t>(width));
        if (span.left < right) {
          add(static_cast<int>(span.left), static_cast<int>(y), static_cast<int>(right - span.left),
              static_cast<int>(end - y));
        }
        y = end;
      }
    }
  }
  // Clicks outside the outline go to whatever shows there.
  for (const int kind : {ShapeBounding, ShapeInput}) {
    XShapeCombineRectangles(display, xid, kind, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet, YXBanded);
  }
  shaped_ = true;
}

void GtkShellWindow::on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
  static_cast<GtkShellWindow*>(self)->update_shape(std::pair{allocation->width, allocation->height});
}

// The notch is a few small 2D surfaces, and the page repaints only the boxes that change. Composited
// painting re-composites the whole window on every frame of the beam; with software GL (no GPU, or a
// remote desktop) that cost the web process about half a core and three times the memory, and its GL path
// has crashed in long runs. Painting straight into the window costs a small fraction of that, but loses the
// page's partly see-through colours, which only a compositing manager can show: with one the window is
// composited as before, without one (the see-through parts are cut away or show black) it is not.
//
// Painted straight into the window, a box the page repaints is drawn over the pixels the web view's buffer
// held there from earlier frames, not over a cleared box: wherever the page is partly see-through (the
// panel's 92 % black, the smoothed edges of text and lines, the beam's glow) the old picture shows through
// the new one. Nothing behind the window can show there anyway (the server shows the window's clear parts
// black), so the page is painted over that same black: every pixel it paints is opaque and replaces the
// old one whole, and the picture is the one a whole paint gives.
//
// The choice is made once, before the page is loaded. WebKit switched between the two modes under a live
// page leaves that page half-working until it is loaded again: the wheel no longer scrolls the list, clicks
// miss their rows, and a reload would lose what the user is typing. A compositing manager that comes or goes
// later changes what the window shows (its shape), never how the page is painted.
void GtkShellWindow::choose_painting() {
  if (view_ == nullptr || window_ == nullptr) return;
  composited_painting_ = config_.transparent && gdk_screen_is_composited(gtk_widget_get_screen(window_));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   composited_painting_ ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                        : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!config_.transparent) return;
  const GdkRGBA clear{0, 0, 0, 0};
  const GdkRGBA black{0, 0, 0, 1};
  webkit_web_view_set_background_color(view_, composited_painting_ ? &clear : &black);
}

// A compositing manager came or went: the window is cut to the outline whenever the desktop cannot show
// through its clear parts. The compositing web view may then show, for as long as the page paints nothing
// new (an idle page: minutes), a frame from before the window last changed size (the shut bar in the open
// panel's window, say), as the server takes the window back from the manager a moment after GTK hears of
// the change, later still on a busy machine. So the page is made to paint a new frame four times a second
// for the six seconds after, with a change no eye can see (opacity 0.9999 is drawn as 1).
void GtkShellWindow::on_composited_changed(GdkScreen*, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (w->window_ == nullptr) return;
  w->update_shape();
  gtk_widget_queue_draw(w->window_);
  if (w->composited_painting_ && w->page_loaded_) {
    w->evaluate(
        "(() => { const s = document.documentElement.style;"
        " for (let at = 100; at <= 6000; at += 250) setTimeout(() => {"
        " const was = s.getPropertyValue('opacity'); s.setProperty('opacity', '0.9999');"
        " setTimeout(() => { if (was) s.setProperty('opacity', was); else s.removeProperty('opacity'); }, 120);"
        " }, at); })();",
        nullptr);
  }
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  // Ended by ourselves to reload a hung page: that reload is already on its way.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  w->app_.page_failed_later(w->config_.label, PageFailure::page_gone);
}

bool GtkShellWindow::recover(PageFailure failure) {
  if (view_ == nullptr) return false;
  page_loaded_ = false;
  if (window_ != nullptr) {
    update_shape();
  }
  // A page stuck in its script never takes a reload: its process goes first.
  if (failure == PageFailure::page_hung) webkit_web_view_terminate_web_process(view_);
  load_page();
  return true;
}

void GtkShellWindow::abandon() {
  // Destroyed by ourselves, without the user closing it: the run goes on without the window, and the
  // program, which watches its window, restarts.
  destroy();
}

void GtkShellWindow::on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void()>> ran(static_cast<std::function<void()>*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  // Cancelled: the window has gone, and nobody waits for the answer any more.
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (!cancelled) (*ran)();
}

void GtkShellWindow::destroy() {
  if (cancellable_.get() != nullptr) g_cancellable_cancel(cancellable_.get());
  if (screen_ != nullptr) g_signal_handlers_disconnect_by_data(std::exchange(screen_, nullptr), this);
  if (content_.get() != nullptr) {
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    webkit_user_content_manager_unregister_script_message_handler(content_.get(), kMessageChannel);
  }
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_ != nullptr) {
    GtkWidget* w = std::exchange(window_, nullptr);
    g_signal_handlers_disconnect_by_data(w, this);
    gtk_widget_destroy(w);
  }
  view_ = nullptr;
  content_.reset();
}

void GtkShellWindow::evaluate(const std::string& script, std::function<void()> ran) {
  if (view_ == nullptr) return;
  if (!ran) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      cancellable_.get(), &on_evaluated, new std::function<void()>(std::move(ran)));
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (w->window_ == nullptr) return;
  // Closed from outside (the window manager): GTK destroys the widgets itself.
  if (w->screen_ != nullptr) g_signal_handlers_disconnect_by_data(std::exchange(w->screen_, nullptr), w);
  w->window_ = nullptr;
  w->view_ = nullptr;
  // A native window that another program destroyed was not closed by the user: the application keeps
  // running without it, and the program decides what to do about its missing window.
  if (!w->destroyed_from_outside_) w->app_.window_gone();
}

gboolean GtkShellWindow::on_destroy_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->destroyed_from_outside_ = true;
  return FALSE;  // GTK goes on to destroy the widgets
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    ++w->generation_;
    w->app_.document_replaced(*w);
  } else if (event == WEBKIT_LOAD_FINISHED && w->window_ != nullptr) {
    // A window cut to nothing is never drawn: the outline goes on first, then the page's frame is drawn.
    w->page_loaded_ = true;
    w->update_shape();
    gtk_widget_queue_draw(w->window_);
  }
}

void GtkShellWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string message(text != nullptr ? text : "");
  g_free(text);
  auto* w = static_cast<GtkShellWindow*>(self);
  w->app_.handle_message(*w, message);
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Main frame and subframes alike, links dropped on the window included: only the application's origin.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && bridge::is_app_url(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // Nothing is ever saved to disk from the page.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

Result<GdkWindow*> GtkShellWindow::gdk_window() const {
  if (window_ == nullptr) return window_gone(config_.label);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return make_error("the window \"" + config_.label + "\" has no native window yet");
  if (gdk_window_is_destroyed(gdk)) return window_gone(config_.label);
  return gdk;
}

Result<GdkRectangle> GtkShellWindow::frame() const {
  auto gdk = gdk_window();
  if (!gdk) return gdk.error();
  // Asks the X server, so a move or resize just made is already counted.
  GdkRectangle r{};
  gdk_window_get_frame_extents(*gdk, &r);
  return r;
}

Monitor GtkShellWindow::monitor_record(GdkMonitor* monitor) const {
  GdkRectangle g{};
  gdk_monitor_get_geometry(monitor, &g);
  // GDK gives application pixels; the scale factor turns them into the device's pixels.
  const int s = gdk_monitor_get_scale_factor(monitor);
  Monitor m;
  m.position = {g.x * s, g.y * s};
  m.size = {static_cast<std::uint32_t>(g.width * s), static_cast<std::uint32_t>(g.height * s)};
  m.scale_factor = s;
  return m;
}

Result<double> GtkShellWindow::scale_factor() {
  if (window_ == nullptr) return window_gone(config_.label);
  return static_cast<double>(gtk_widget_get_scale_factor(window_));
}

Result<PhysicalSize> GtkShellWindow::outer_size() {
  auto r = frame();
  if (!r) return r.error();
  const int s = gtk_widget_get_scale_factor(window_);
  return PhysicalSize{static_cast<std::uint32_t>(r->width * s), static_cast<std::uint32_t>(r->height * s)};
}

Result<PhysicalPosition> GtkShellWindow::outer_position() {
  auto r = frame();
  if (!r) return r.error();
  const int s = gtk_widget_get_scale_factor(window_);
  return PhysicalPosition{r->x * s, r->y * s};
}

Result<std::optional<Monitor>> GtkShellWindow::current_monitor() {
  auto gdk = gdk_window();
  if (!gdk) return gdk.error();
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), *gdk);
  if (monitor == nullptr) return std::optional<Monitor>{};
  return std::optional<Monitor>(monitor_record(monitor));
}

Result<std::optional<Monitor>> GtkShellWindow::primary_monitor() {
  if (window_ == nullptr) return window_gone(config_.label);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(window_));
  if (monitor == nullptr) return std::optional<Monitor>{};
  return std::optional<Monitor>(monitor_record(monitor));
}

Result<GtkShellWindow::Mapping> GtkShellWindow::mapping() const {
  auto gdk = gdk_window();
  if (!gdk) return gdk.error();
  if (!GDK_IS_X11_WINDOW(*gdk)) return make_error("the window is not an X11 window");
  GdkDisplay* display = gdk_window_get_display(*gdk);
  Display* xdisplay = GDK_WINDOW_XDISPLAY(*gdk);
  const ::Window xid = GDK_WINDOW_XID(*gdk);
  const Atom wm_state = gdk_x11_get_xatom_by_name_for_display(display, "WM_STATE");
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes{};
  const bool read = XGetWindowAttributes(xdisplay, xid, &attributes) != 0;
  // The window manager's word on a window it manages: withdrawn (0), normal (1) or iconic (3).
  long state = WithdrawnState;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (read && XGetWindowProperty(xdisplay, xid, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after,
                                 &data) == Success) {
    if (type == wm_state && format == 32 && count >= 1) state = reinterpret_cast<const long*>(data)[0];
    if (data != nullptr) XFree(data);
  }
  if (gdk_x11_display_error_trap_pop(display) != 0 || !read) return window_gone(config_.label);
  if (state == IconicState) return Mapping::minimized;
  // Unmapped in a normal state: the window manager hides it itself (another workspace), and shows it again.
  if (attributes.map_state != IsUnmapped || state == NormalState) return Mapping::shown;
  return Mapping::withdrawn;
}

// Read from the X server, not from GDK: where the window manager marks minimised windows itself
// (_NET_WM_STATE_HIDDEN, as openbox, Mutter, KWin and xfwm4 do), GDK takes a window that another program
// unmapped for one still shown, and nothing would ever show it again.
Result<bool> GtkShellWindow::is_visible() {
  auto gdk = gdk_window();
  if (!gdk) return gdk.error();
  if (!gtk_widget_get_visible(window_)) return false;
  // Shown a moment ago: the server has not mapped it yet.
  if (!gdk_window_is_visible(*gdk)) return true;
  auto now = mapping();
  if (!now) return now.error();
  // A minimised window is still shown, as on Windows; un-minimising brings it back.
  return *now != Mapping::withdrawn;
}

Result<bool> GtkShellWindow::is_minimized() {
  auto now = mapping();
  if (!now) return now.error();
  return *now == Mapping::minimized;
}

Status GtkShellWindow::set_size(LogicalSize size) {
  auto gdk = gdk_window();
  if (!gdk) return gdk.error();
  const int width = static_cast<int>(std::lround(size.width));
  const int height = static_cast<int>(std::lround(size.height));
  if (width <= 0 || height <= 0) return make_error("a window cannot be that small");
  if (!config_.resizable) {
    // A window that the user may not resize takes its size from its content's request. A window manager
    // holds such a window to the size limits it was last told, and GTK would tell it the new ones only from
    // its main loop: without them now, the resize below is refused and the window keeps its old size.
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    GdkGeometry limits{};
    limits.min_width = limits.max_width = width;
    limits.min_height = limits.max_height = height;
    gdk_window_set_geometry_hints(*gdk, &limits, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  // GTK would apply the size from its main loop; the X window is resized now so that a check made before the
  // loop runs again already sees it. GTK's next layout asks for the same size.
  gdk_window_resize(*gdk, width, height);
  // The outline follows at once: cut to the old size, the window would for a moment lose the pointer
  // (and with it, where the focus follows the pointer, the keyboard) at a point it still shows.
  update_shape(std::pair{width, height});
  return Status::success();
}

Status GtkShellWindow::set_position(LogicalPosition position) {
  auto gdk = gdk_window();
  if (!gdk) return gdk.error();
  const int x = static_cast<int>(std::lround(position.x));
  const int y = static_cast<int>(std::lround(position.y));
  gtk_window_move(GTK_WINDOW(window_), x, y);
  // GTK moves a mapped window at once but keeps the move of a hidden one for when it is shown.
  if (!gdk_window_is_visible(*gdk)) gdk_window_move(*gdk, x, y);
  return Status::success();
}

Status GtkShellWindow::show() {
  auto gdk = gdk_window();
  if (!gdk) return gdk.error();
  if (!gtk_widget_get_visible(window_)) {
    gtk_widget_show(window_);
    return Status::success();
  }
  if (!gdk_window_is_visible(*gdk)) return Status::success();  // being shown already
  auto now = mapping();
  if (!now) return now.error();
  if (*now != Mapping::withdrawn) return Status::success();
  // Unmapped behind GTK's back. A window manager lets go of such a window and forgets what it kept of it
  // (above the others, on every workspace), and GTK takes that for the window's own wish; hidden and shown
  // again, the window tells it all of that once more, where it was.
  const auto at = frame();
  gtk_widget_hide(window_);
  if (at) gtk_window_move(GTK_WINDOW(window_), at->x, at->y);
  tell_standing();
  gtk_widget_show(window_);
  return Status::success();
}

Status GtkShellWindow::unminimize() {
  if (window_ == nullptr) return window_gone(config_.label);
  gtk_window_deiconify(GTK_WINDOW(window_));
  return Status::success();
}

Status GtkShellWindow::set_always_on_top(bool on_top) {
  if (window_ == nullptr) return window_gone(config_.label);
  on_top_ = on_top;
  gtk_window_set_keep_above(GTK_WINDOW(window_), on_top ? TRUE : FALSE);
  return Status::success();
}

Result<platform::NativeWindow> GtkShellWindow::native_handle() {
  auto gdk = gdk_window();
  if (!gdk) return gdk.error();
  if (!GDK_IS_X11_WINDOW(*gdk)) return make_error("the window is not an X11 window");
  return platform::NativeWindow::x11(static_cast<std::uintptr_t>(gdk_x11_window_get_xid(*gdk)));
}

// ---- Application ----

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto app = static_cast<std::weak_ptr<GtkApp>*>(data)->lock();
  if (!app) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application has ended");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  app->serve(request);
}

Status GtkApp::create_windows() {
  if (context_.assets == nullptr) return make_error("the application context has no page");
  if (context_.windows.empty()) return make_error("the application context has no window");
  // GLib takes the application's name once per process.
  static const bool named = [&] {
    g_set_application_name(context_.package.product_name.c_str());
    return true;
  }();
  (void)named;

  web_context_ = GRef<WebKitWebContext>(webkit_web_context_new());
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(bridge::kScheme).c_str(), &serve_request,
                                         new std::weak_ptr<GtkApp>(self()),
                                         [](gpointer p) { delete static_cast<std::weak_ptr<GtkApp>*>(p); });

  for (const WindowConfig& config : context_.windows) {
    if (find(config.label) != nullptr) return make_error("two windows are labelled \"" + config.label + "\"");
    auto window = std::make_unique<GtkShellWindow>(*this, config, recovery());
    if (auto created = window->create(web_context_.get(), context_.icon); !created) return created;
    windows_.push_back(std::move(window));
  }
  return Status::success();
}

void GtkApp::serve(WebKitURISchemeRequest* request) {
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  bridge::Response r = bridge::respond(*context_.assets, uri != nullptr ? uri : "", context_.content_security_policy);
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkApp::handle_message(GtkShellWindow& window, std::string_view text) {
  // A page of any other origin never reaches the program's commands.
  const gchar* uri = webkit_web_view_get_uri(window.view());
  if (uri == nullptr || !bridge::is_app_url(uri)) return;
  take_message(window, text);
}

int GtkApp::loop() {
  if (!finishing_) g_main_loop_run(loop_);
  return exit_code_;
}

void GtkApp::shutdown() {
  // Once only, on the main thread: the last handle to the application may be dropped on any thread.
  if (shut_down_) return;
  shut_down_ = true;
  queue_->close();
  for (auto& w : windows_) w->destroy();
  windows_.clear();
  web_context_.reset();
  if (GdkDisplay* display = gdk_display_get_default(); display != nullptr) gdk_display_flush(display);
}

}  // namespace

namespace gtk {

Result<int> run(AppContext context, StateStore state, CommandHandler commands, SetupHook setup) {
  if (g_get_prgname() == nullptr && !context.package.program_name.empty()) {
    g_set_prgname(context.package.program_name.c_str());
  }
  if (auto init = init_gtk(); !init) return init.error();
  // From before the first page process starts: the windows start theirs as they are made.
  const EngineFailureScope engine_failure_scope(context.recovery.engine_failed);
  auto app = std::make_shared<GtkApp>(std::move(context), std::move(state), std::move(commands));
  if (auto created = app->create_windows(); !created) {
    app->shutdown();
    return created.error();
  }
  if (setup) {
    if (auto ready = setup(*app); !ready) {
      app->shutdown();
      return ready.error();
    }
  }
  const int code = app->loop();
  app->shutdown();
  return code;
}

}  // namespace gtk

}  // namespace kavel::shell
