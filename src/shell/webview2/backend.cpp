// The shell on Windows: frameless Win32 windows with a WebView2 web view each, on one COM single-threaded
// apartment (the thread that calls run()), whose message loop delivers every WebView2 callback.
//
// Pages come only from the embedded assets, served through the web view's resource filter under the
// application's own origin; every navigation elsewhere and every new window is refused, and the bridge
// answers only messages sent by pages of that origin. Work for the main thread from other threads goes
// through one queue, drained by a message-only window and closed when the run ends.

#include <windows.h>
#include <dwmapi.h>
#include <shlwapi.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/self.h"
#include "platform/win32/com.h"
#include "platform/win32/os_error.h"
#include "shell/bridge.h"
#include "shell/shell.h"
#include "shell/webview2/runtime.h"
#include "shell/webview2/webview2.h"
#include "shell/win32/window.h"
#include "shell/windowed_app.h"

namespace kavel::shell {
namespace {

namespace fs = std::filesystem;
using namespace webview2;
using platform::win32::ComPtr;
using platform::win32::narrow;
using platform::win32::widen;

constexpr wchar_t kWindowClass[] = L"KavelWebViewWindow";
constexpr wchar_t kQueueClass[] = L"KavelMainQueue";
constexpr UINT kDrainMessage = WM_APP + 1;
// The runtime starts its browser processes on first use; a machine busy installing an update can take long.
constexpr std::chrono::seconds kCreationLimit{120};
// A creation that fails is tried again from the start, finding the runtime afresh: at logon, just after a
// runtime update and while an ending copy of the program still holds the data folder, it fails for a
// moment and then works.
constexpr int kCreationAttempts = 5;
constexpr std::chrono::milliseconds kCreationPause{750};

// The page's side of the channel, taken once at document start.
constexpr char kPostExpression[] =
    "(function (w) { return function (text) { w.postMessage(text); }; })(window.chrome.webview)";

// One COM object implementing one handler interface with a function. Released, never deleted from outside,
// like every COM object (its interface has no destructor to call).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, const GUID& kIid, class... Args>
class Handler final : public Interface {
 public:
  using Implemented = Interface;
  explicit Handler(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == kIidUnknown || iid == kIid) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_ ? body_(args...) : S_OK; }

 private:
  ~Handler() = default;
  std::function<HRESULT(Args...)> body_;
  std::atomic<ULONG> refs_{1};
};
#pragma GCC diagnostic pop

template <class H, class F>
ComPtr<typename H::Implemented> make_handler(F body) {
  ComPtr<typename H::Implemented> handler;
  *handler.put() = new H(std::move(body));
  return handler;
}

using EnvironmentDone = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>;
using ControllerDone = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                               ICoreWebView2Controller*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptRan = Handler<ICoreWebView2ExecuteScriptCompletedHandler, IID_ICoreWebView2ExecuteScriptCompletedHandler,
                          HRESULT, LPCWSTR>;
using MessageArrived = Handler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
                               ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using ResourceAsked = Handler<ICoreWebView2WebResourceRequestedEventHandler,
                              IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                              ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationAsked = Handler<ICoreWebView2NavigationStartingEventHandler,
                                IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                ICoreWebView2NavigationStartingEventArgs*>;
using WindowAsked = Handler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
                            ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

// Whether another try can mend a failed creation: all failures but a data folder in use with other options
// and a window destroyed first.
bool worth_retrying(HRESULT hr) {
  return FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && hr != E_ABORT;
}

// A failed creation, and whether it is worth another try.
struct Failed {
  Error error;
  bool retry = false;
};

// The outcome of one creation the runtime completes later. Shared with its handler, which may still be called
// after the wait for it has given up.
template <class T>
struct Completion {
  HRESULT outcome = E_PENDING;
  ComPtr<T> value;

  HRESULT take(HRESULT hr, T* created) {
    outcome = SUCCEEDED(hr) && created == nullptr ? E_POINTER : hr;
    if (SUCCEEDED(outcome)) {
      created->AddRef();
      *value.put() = created;
    }
    return S_OK;
  }
};

// A string the runtime handed out, freed with the allocator it came from.
std::string take_string(LPWSTR s) {
  if (s == nullptr) return {};
  std::string text = narrow(s);
  ::CoTaskMemFree(s);
  return text;
}

Error com_failure(std::string_view what, HRESULT hr) {
  return make_error(std::string(what) + ": " + platform::win32::hresult_text(hr));
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    default: return "Internal Server Error";
  }
}

// Runs the message loop until `done` holds, the loop is told to quit (WM_QUIT is put back for the outer
// loop, and `quit` set) or the limit passes. True when `done` held.
bool pump_until(const std::function<bool()>& done, std::chrono::steady_clock::duration limit, bool* quit = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        if (quit != nullptr) *quit = true;
        return false;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
      if (done()) return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<long long>(wait, 1000)), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
  }
  return true;
}

// Tasks for the main thread, queued from any thread and drained by a message-only window.
class MainQueue {
 public:
  Status open() {
    static const ATOM registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &MainQueue::proc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = kQueueClass;
      return ::RegisterClassExW(&wc);
    }();
    if (registered == 0) return platform::win32::last_error();
    hwnd_ = ::CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr),
                              nullptr);
    if (hwnd_ == nullptr) return platform::win32::last_error();
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    std::lock_guard lock(mutex_);
    open_ = true;
    return Status::success();
  }

  Status push(std::function<void()> task) {
    bool post = false;
    {
      std::lock_guard lock(mutex_);
      if (!open_) return make_error("the event loop has ended");
      tasks_.push_back(std::move(task));
      post = !scheduled_;
      scheduled_ = true;
    }
    if (post && !::PostMessageW(hwnd_, kDrainMessage, 0, 0)) {
      std::lock_guard lock(mutex_);
      scheduled_ = false;
      return platform::win32::last_error();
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
    if (hwnd_ != nullptr) ::DestroyWindow(std::exchange(hwnd_, nullptr));
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kDrainMessage) {
      if (auto* q = reinterpret_cast<MainQueue*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)); q != nullptr) q->drain();
      return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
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

  HWND hwnd_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool open_ = false;
  bool scheduled_ = false;
};

class WebViewApp;

class WebViewWindow {
 public:
  WebViewWindow(WebViewApp& app, WindowConfig config, const PageRecovery& recovery)
      : app_(app), config_(std::move(config)), ops_(nullptr, config_.label), watch_(recovery) {}
  ~WebViewWindow() { destroy(); }

  Status create_native(const WindowIcon& icon);
  std::optional<Failed> create_web_view(ICoreWebView2Environment* environment);
  void release_web_view();
  void destroy();
  void show_if_configured() {
    if (config_.visible && hwnd_ != nullptr) ::ShowWindow(hwnd_, config_.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
  }

  bool alive() const { return hwnd_ != nullptr; }
  const std::string& label() const { return config_.label; }
  Window& ops() { return ops_; }
  std::uint64_t generation() const { return generation_; }
  PageWatch& page_watch() { return watch_; }
  void evaluate(const std::string& script, std::function<void()> ran);
  bool recover(PageFailure failure);
  void abandon() { destroy(); }  // by ourselves: the run goes on, and the program restarts without its window

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void fit_to_client();
  void focus_page();
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);

  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);

  WebViewApp& app_;
  WindowConfig config_;
  win32::Win32Window ops_;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  bool destroying_ = false;     // we are destroying it ourselves
  bool closed_by_user_ = false;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> script_ran_;
  std::uint64_t generation_ = 0;
  PageWatch watch_;
};

class WebViewApp final : public WindowedApp<WebViewApp, WebViewWindow> {
 public:
  WebViewApp(AppContext context, StateStore state, CommandHandler commands)
      : WindowedApp(std::move(state), std::move(commands), context.recovery), context_(std::move(context)) {}
  ~WebViewApp() override { shutdown(); }

  Status start();
  int loop();
  void shutdown();

  const AppContext& context() const { return context_; }

  Window* window(std::string_view label) override {
    WebViewWindow* w = find(label);
    return w != nullptr ? &w->ops() : nullptr;
  }
  Status run_on_main(std::function<void()> task) override { return queue_.push(std::move(task)); }
  void end_loop(int code) { ::PostQuitMessage(code); }

  // Gives the windows their web views, from a new environment, trying again after a failure as long as that
  // can help. Main thread, outside any of the runtime's callbacks (it runs the message loop while it waits).
  Status build_web_views(const std::vector<WebViewWindow*>& windows);
  // The window's web view built anew, from the message loop; the window is given up when that fails.
  bool rebuild_later(const std::string& label);

 private:
  Result<ComPtr<ICoreWebView2Environment>> create_environment(bool locate_again, bool& retry);

  AppContext context_;
  MainQueue queue_;
  bool shut_down_ = false;
};

// ---- Window ----

HICON icon_from_rgba(const WindowIcon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(icon.width);
  header.bV5Height = -static_cast<LONG>(icon.height);  // rows top to bottom
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<unsigned char*>(bits);
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {  // RGBA to BGRA
    out[i] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i];
    out[i + 3] = icon.rgba[i + 3];
  }
  HBITMAP mask = ::CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON h = ::CreateIconIndirect(&info);
  ::DeleteObject(color);
  ::DeleteObject(mask);
  return h;
}

Status WebViewWindow::create_native(const WindowIcon& icon) {
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WebViewWindow::proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&wc);
  }();
  if (registered == 0) return platform::win32::last_error();

  DWORD style = config_.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
  if (!config_.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  DWORD ex_style = 0;
  if (config_.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
  if (config_.always_on_top) ex_style |= WS_EX_TOPMOST;
  if (!config_.focus) ex_style |= WS_EX_NOACTIVATE;

  // Sized for the monitor it will open on; the DPI of a window not yet made is the primary monitor's.
  const UINT dpi = ::GetDpiForSystem();
  RECT r{0, 0, static_cast<LONG>(std::lround(config_.width * dpi / 96.0)),
         static_cast<LONG>(std::lround(config_.height * dpi / 96.0))};
  ::AdjustWindowRectExForDpi(&r, style, FALSE, ex_style, dpi);
  const std::wstring title = widen(config_.title);
  hwnd_ = ::CreateWindowExW(ex_style, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                            r.right - r.left, r.bottom - r.top, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr) return platform::win32::last_error();
  ops_ = win32::Win32Window(hwnd_, config_.label);

  if (config_.transparent) {
    // The desktop shows through wherever the page paints nothing: the window's own alpha is used all over.
    DWM_BLURBEHIND blur{};
    blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
    blur.fEnable = TRUE;
    blur.hRgnBlur = ::CreateRectRgn(0, 0, -1, -1);
    (void)::DwmEnableBlurBehindWindow(hwnd_, &blur);
    if (blur.hRgnBlur != nullptr) ::DeleteObject(blur.hRgnBlur);
  }
  if (!config_.shadow) {
    const DWMNCRENDERINGPOLICY none = DWMNCRP_DISABLED;
    (void)::DwmSetWindowAttribute(hwnd_, DWMWA_NCRENDERING_POLICY, &none, sizeof none);
  }
  icon_ = icon_from_rgba(icon);
  if (icon_ != nullptr) {
    ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  }
  return Status::success();
}

std::optional<Failed> WebViewWindow::create_web_view(ICoreWebView2Environment* environment) {
  const auto failed = [](std::string_view what, HRESULT hr, bool retry = false) {
    return std::optional<Failed>(Failed{com_failure(what, hr), retry});
  };
  environment->AddRef();
  *environment_.put() = environment;

  auto created = std::make_shared<Completion<ICoreWebView2Controller>>();
  auto done = make_handler<ControllerDone>(
      [created](HRESULT hr, ICoreWebView2Controller* controller) { return created->take(hr, controller); });
  if (const HRESULT hr = environment->CreateCoreWebView2Controller(hwnd_, done.get()); FAILED(hr)) {
    return failed("the web view cannot be created", hr, worth_retrying(hr));
  }
  if (!pump_until([&] { return created->outcome != E_PENDING; }, kCreationLimit)) {
    return Failed{make_error("the web view was not created in time")};
  }
  if (FAILED(created->outcome)) {
    return failed("the web view cannot be created", created->outcome, worth_retrying(created->outcome));
  }
  controller_ = std::move(created->value);
  if (const HRESULT hr = controller_->get_CoreWebView2(view_.put()); FAILED(hr) || !view_) {
    return failed("the web view has no browser", FAILED(hr) ? hr : E_POINTER);
  }

  ComPtr<ICoreWebView2Settings> settings;
  if (const HRESULT hr = view_->get_Settings(settings.put()); FAILED(hr) || !settings) {
    return failed("the web view's settings cannot be read", FAILED(hr) ? hr : E_POINTER);
  }
  // The page is an overlay, not a browser: nothing of a browser's own controls is offered.
  for (const HRESULT hr : {settings->put_IsScriptEnabled(TRUE), settings->put_IsWebMessageEnabled(TRUE),
                           settings->put_AreDefaultContextMenusEnabled(FALSE), settings->put_AreDevToolsEnabled(FALSE),
                           settings->put_IsStatusBarEnabled(FALSE), settings->put_IsZoomControlEnabled(FALSE),
                           settings->put_AreHostObjectsAllowed(FALSE)}) {
    if (FAILED(hr)) return failed("the web view cannot be configured", hr);
  }
  // Reload, find, print and the like; older runtimes have no switch for them.
  ComPtr<ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, settings3.put_void())) && settings3) {
    (void)settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  if (config_.transparent) {
    ComPtr<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2, controller2.put_void())) && controller2) {
      (void)controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }
  }
  fit_to_client();

  EventRegistrationToken token{};
  auto served = make_handler<ResourceAsked>(
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); });
  auto messaged = make_handler<MessageArrived>(
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_message(args); });
  auto navigating = make_handler<NavigationAsked>(
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return on_navigation(args); });
  auto new_window = make_handler<WindowAsked>([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Handled with no window given: nothing opens.
    return args != nullptr ? args->put_Handled(TRUE) : S_OK;
  });
  auto process_failed = make_handler<ProcessFailed>(
      [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) { return on_process_failed(args); });
  const std::wstring filter = widen(std::string(bridge::kOrigin) + "/*");
  for (const HRESULT hr : {view_->add_NavigationStarting(navigating.get(), &token),
                           view_->add_NewWindowRequested(new_window.get(), &token),
                           view_->add_WebResourceRequested(served.get(), &token),
                           view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                           view_->add_WebMessageReceived(messaged.get(), &token),
                           view_->add_ProcessFailed(process_failed.get(), &token)}) {
    if (FAILED(hr)) return failed("the web view cannot be configured", hr);
  }
  script_ran_ = make_handler<ScriptRan>([](HRESULT, LPCWSTR) { return S_OK; });

  // Only into documents of the application's own origin, and only the top frame.
  const std::wstring guarded = widen("if (window.location.origin === " + Json(std::string(bridge::kOrigin)).dump() +
                                     " && window === window.top) {\n" + bridge::script(kPostExpression, config_.theme) +
                                     "}\n");
  auto added = std::make_shared<HRESULT>(E_PENDING);
  auto script_added = make_handler<ScriptAdded>([added](HRESULT hr, LPCWSTR) {
    *added = hr;
    return S_OK;
  });
  if (const HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(guarded.c_str(), script_added.get()); FAILED(hr)) {
    return failed("the page bridge cannot be installed", hr);
  }
  // The bridge must be in place before the first document starts.
  if (!pump_until([&] { return *added != E_PENDING; }, kCreationLimit)) {
    return Failed{make_error("the page bridge was not installed in time")};
  }
  if (FAILED(*added)) return failed("the page bridge cannot be installed", *added);

  const std::wstring url = widen(bridge::page_url(config_.url));
  if (const HRESULT hr = view_->Navigate(url.c_str()); FAILED(hr)) return failed("the page cannot be opened", hr);
  return std::nullopt;
}

HRESULT WebViewWindow::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  if (args == nullptr) return E_INVALIDARG;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      app_.page_failed_later(config_.label, PageFailure::browser_gone);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      app_.page_failed_later(config_.label, PageFailure::page_gone);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      app_.page_failed_later(config_.label, PageFailure::page_hung);
      break;
    default: break;  // the runtime brings the other processes back itself
  }
  return S_OK;
}

bool WebViewWindow::recover(PageFailure failure) {
  if (hwnd_ == nullptr) return false;
  if (failure == PageFailure::browser_gone) {
    // The old environment and controller are dead; new ones, in the same window, from the message loop.
    return app_.rebuild_later(config_.label);
  }
  return view_ && SUCCEEDED(view_->Reload());
}

void WebViewWindow::focus_page() {
  // The web view takes the keyboard focus by itself only when it is clicked.
  if (controller_) (void)controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebViewWindow::fit_to_client() {
  if (!controller_ || hwnd_ == nullptr) return;
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  (void)controller_->put_Bounds(client);
}

void WebViewWindow::release_web_view() {
  // Close drops every handler the runtime holds, which would otherwise keep this window's callbacks alive.
  if (controller_) (void)controller_->Close();
  view_.reset();
  controller_.reset();
  script_ran_.reset();
  environment_.reset();
}

void WebViewWindow::destroy() {
  release_web_view();
  if (hwnd_ != nullptr) {
    destroying_ = true;
    ::DestroyWindow(hwnd_);
    hwnd_ = nullptr;
  }
  if (icon_ != nullptr) ::DestroyIcon(std::exchange(icon_, nullptr));
}

void WebViewWindow::evaluate(const std::string& script, std::function<void()> ran) {
  if (!view_) return;
  const std::wstring text = widen(script);
  if (!ran) {
    (void)view_->ExecuteScript(text.c_str(), script_ran_.get());
    return;
  }
  // A script the runtime refuses is never run: the page counts as not having taken it.
  auto done = make_handler<ScriptRan>([ran = std::move(ran)](HRESULT, LPCWSTR) {
    ran();
    return S_OK;
  });
  (void)view_->ExecuteScript(text.c_str(), done.get());
}

HRESULT WebViewWindow::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (args == nullptr || !environment_) return E_INVALIDARG;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (const HRESULT hr = args->get_Request(request.put()); FAILED(hr) || !request) return FAILED(hr) ? hr : E_POINTER;
  LPWSTR uri = nullptr;
  if (const HRESULT hr = request->get_Uri(&uri); FAILED(hr)) return hr;
  const std::string url = take_string(uri);

  // Every request under the filter is answered: one left unanswered would go on to this machine's port 80.
  const bridge::Response r = bridge::respond(*app_.context().assets, url, app_.context().content_security_policy);
  std::string headers = "Content-Type: " + r.content_type;
  for (const auto& [name, value] : r.headers) headers += "\n" + name + ": " + value;
  ComPtr<IStream> body;
  *body.put() = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(r.body.data()), static_cast<UINT>(r.body.size()));
  if (!body) return E_OUTOFMEMORY;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const std::wstring reason = widen(reason_phrase(r.status));
  const std::wstring wide_headers = widen(headers);
  if (const HRESULT hr = environment_->CreateWebResourceResponse(body.get(), r.status, reason.c_str(),
                                                                 wide_headers.c_str(), response.put());
      FAILED(hr) || !response) {
    return FAILED(hr) ? hr : E_POINTER;
  }
  return args->put_Response(response.get());
}

HRESULT WebViewWindow::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
  if (args == nullptr) return E_INVALIDARG;
  LPWSTR uri = nullptr;
  const HRESULT hr = args->get_Uri(&uri);
  const std::string url = SUCCEEDED(hr) ? take_string(uri) : std::string();
  // Links, dropped files and scripts alike: only the application's origin.
  if (FAILED(hr) || !bridge::is_app_url(url)) return args->put_Cancel(TRUE);
  ++generation_;  // a new document replaces the one that answers were meant for
  app_.document_replaced(*this);
  return S_OK;
}

HRESULT WebViewWindow::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (args == nullptr) return E_INVALIDARG;
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source))) return S_OK;
  // A page of any other origin never reaches the program's commands.
  if (!bridge::is_app_url(take_string(source))) return S_OK;
  LPWSTR text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;  // the bridge only ever posts strings
  const std::string message = take_string(text);
  app_.take_message(*this, message);
  return S_OK;
}

LRESULT CALLBACK WebViewWindow::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<WebViewWindow*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<WebViewWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return self->handle(msg, wp, lp);
}

LRESULT WebViewWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      if (controller_) {
        const bool minimized = wp == SIZE_MINIMIZED;
        (void)controller_->put_IsVisible(minimized ? FALSE : TRUE);
        if (!minimized) fit_to_client();
      }
      return 0;
    case WM_MOVE:
      if (controller_) (void)controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      fit_to_client();
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the web view paints everything; a background would show through the page's clear parts
    case WM_SETFOCUS:
      focus_page();
      return 0;
    case WM_ACTIVATE:
      // Brought to the front by another copy, the first-run prompt or the watchdog: the page gets the keys.
      if (LOWORD(wp) != WA_INACTIVE && HIWORD(wp) == 0 && controller_) {
        focus_page();
        return 0;
      }
      break;
    case WM_CLOSE:
      closed_by_user_ = true;
      break;  // the default destroys the window
    case WM_DESTROY: {
      release_web_view();
      hwnd_ = nullptr;
      // A window destroyed some other way was not closed by the user: the application keeps running without
      // it, and the program decides what to do about its missing window.
      if (!destroying_ && closed_by_user_) app_.window_gone();
      return 0;
    }
    default: break;
  }
  return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

// ---- Application ----

// The runtime found once per process, by the first caller.
const Result<RuntimeLocation>& found_runtime() {
  static const Result<RuntimeLocation> found =
      locate_runtime(platform::executable_path().value_or(fs::path()).parent_path());
  return found;
}

Result<ComPtr<ICoreWebView2Environment>> WebViewApp::create_environment(bool locate_again, bool& retry) {
  // Just after a runtime update the version found first may be gone: a new try looks again.
  retry = true;
  const Result<RuntimeLocation> runtime =
      locate_again ? locate_runtime(platform::executable_path().value_or(fs::path()).parent_path()) : found_runtime();
  if (!runtime) return runtime.error();
  retry = false;
  auto user_data = user_data_folder(context_.identifier);
  if (!user_data) return user_data.error();
  std::error_code ec;
  fs::create_directories(*user_data, ec);
  if (ec) return make_error("the web view's data folder " + narrow(user_data->wstring()) + " cannot be made: " + ec.message());
  // The one colour the runtime shows before the page has painted; without it a transparent window flashes white.
  if (!context_.windows.empty() && context_.windows.front().transparent &&
      ::GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr, 0) == 0) {
    ::SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"0");
  }

  auto created = std::make_shared<Completion<ICoreWebView2Environment>>();
  auto done = make_handler<EnvironmentDone>(
      [created](HRESULT hr, ICoreWebView2Environment* environment) { return created->take(hr, environment); });
  HRESULT started_with = S_OK;
  if (auto started = webview2::create_environment(*runtime, *user_data, done.get(), &started_with); !started) {
    retry = worth_retrying(started_with);
    return started.error();
  }
  if (!pump_until([&] { return created->outcome != E_PENDING; }, kCreationLimit)) {
    return make_error("the WebView2 environment was not created in time");
  }
  if (FAILED(created->outcome)) {
    retry = worth_retrying(created->outcome);
    return com_failure("the WebView2 environment cannot be created", created->outcome);
  }
  return std::move(created->value);
}

Status WebViewApp::build_web_views(const std::vector<WebViewWindow*>& windows) {
  Status last;
  for (int attempt = 1; attempt <= kCreationAttempts; ++attempt) {
    bool retry = false;
    auto environment = create_environment(attempt > 1, retry);
    std::optional<Failed> failure;
    if (!environment) {
      failure = Failed{environment.error(), retry};
    } else {
      for (WebViewWindow* w : windows) {
        if (!w->alive()) continue;
        failure = w->create_web_view(environment->get());
        if (failure) break;
      }
    }
    if (!failure) return Status::success();
    for (WebViewWindow* w : windows) w->release_web_view();
    last = std::move(failure->error);
    if (!failure->retry || attempt == kCreationAttempts) break;
    bool quit = false;
    pump_until([] { return false; }, kCreationPause, &quit);
    if (quit || finishing_) break;
  }
  return last;
}

bool WebViewApp::rebuild_later(const std::string& label) {
  std::weak_ptr<WebViewApp> weak = self();
  return run_on_main([weak, label] {
           auto app = weak.lock();
           WebViewWindow* w = app ? app->find(label) : nullptr;
           if (w == nullptr) return;
           w->release_web_view();
           if (!app->build_web_views({w})) w->abandon();
         })
      .ok();
}


Status WebViewApp::start() {
  if (context_.assets == nullptr) return make_error("the application context has no page");
  if (context_.windows.empty()) return make_error("the application context has no window");
  if (auto opened = queue_.open(); !opened) return opened;
  for (const WindowConfig& config : context_.windows) {
    if (find(config.label) != nullptr) return make_error("two windows are labelled \"" + config.label + "\"");
    auto window = std::make_unique<WebViewWindow>(*this, config, recovery());
    if (auto created = window->create_native(context_.icon); !created) return created;
    windows_.push_back(std::move(window));
  }
  std::vector<WebViewWindow*> windows;
  for (auto& w : windows_) windows.push_back(w.get());
  if (auto built = build_web_views(windows); !built) return built;
  for (WebViewWindow* w : windows) w->show_if_configured();
  return Status::success();
}

int WebViewApp::loop() {
  if (finishing_) return exit_code_;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return exit_code_;
}

void WebViewApp::shutdown() {
  // Once only, on the main thread: the last handle to the application may be dropped on any thread.
  if (shut_down_) return;
  shut_down_ = true;
  queue_.close();
  for (auto& w : windows_) w->destroy();
  windows_.clear();
}

}  // namespace

Status web_view_available() {
  const auto& found = found_runtime();
  if (!found) return make_error("failed to create the application context: " + found.message());
  return Status::success();
}

Result<int> run(AppContext context, StateStore state, CommandHandler commands, SetupHook setup) {
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) return com_failure("the web view needs a single-threaded apartment", com);
  const auto ran = [&]() -> Result<int> {
    auto app = std::make_shared<WebViewApp>(std::move(context), std::move(state), std::move(commands));
    Status ready = app->start();
    if (ready && setup) ready = setup(*app);
    if (!ready) {
      app->shutdown();
      return ready.error();
    }
    const int code = app->loop();
    app->shutdown();
    return code;
  }();
  ::CoUninitialize();
  return ran;
}

}  // namespace kavel::shell
