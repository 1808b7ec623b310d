// The shell's Win32 window operations and the notch placement on them, against windows this test creates.

#include <gtest/gtest.h>

#include "app/notch_layout.h"
#include "platform/window_style.h"
#include "shell/win32/window.h"

namespace kavel::shell::win32 {
namespace {

class Win32Notch : public ::testing::Test {
 protected:
  // Destroys only the handles that are still windows, so a test that already destroyed its own
  // window, as the gone-window test does, is skipped here.
  void TearDown() override {
    for (HWND h : windows_) {
      if (::IsWindow(h)) ::DestroyWindow(h);
    }
  }

  HWND make_window(DWORD style, DWORD ex_style) {
    // The window class is registered once per process, on the first call, and shared by every
    // test; if registration fails, cls stays 0 for all later calls.
    static const ATOM cls = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = ::DefWindowProcW;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = L"KavelNotchTest";
      return ::RegisterClassExW(&wc);
    }();
    EXPECT_NE(cls, 0);
    // Without WS_VISIBLE the window starts hidden, at 3,5 with size 320×44 in physical pixels.
    // Each handle is recorded so TearDown can remove it.
    HWND h = ::CreateWindowExW(ex_style, L"KavelNotchTest", L"Kavel", style, 3, 5, 320, 44, nullptr, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(h, nullptr);
    windows_.push_back(h);
    return h;
  }
  // Frameless, hidden, topmost, no taskbar button: how the notch is created.
  HWND make_notch() { return make_window(WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST); }

  // The window's outer rectangle in screen coordinates and physical pixels, frame included.
  static RECT rect_of(HWND h) {
    RECT r{};
    ::GetWindowRect(h, &r);
    return r;
  }
  // Dispatches everything queued for this thread, so the effects of SetWindowPos, ShowWindow or
  // style changes have landed before the next check.
  static void pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  std::vector<HWND> windows_;
};

TEST_F(Win32Notch, ExecutableDeclaresPerMonitorDpiAwareness) {
  // Wine runs every process DPI aware, so the manifest itself is what this build can check.
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  ASSERT_NE(loaded, nullptr);
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(nullptr, found));
  EXPECT_NE(manifest.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2"),
            std::string::npos);
  EXPECT_TRUE(per_monitor_dpi_aware());
  EXPECT_NE(::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr);  // the icon group
}

TEST_F(Win32Notch, HiddenNotchIsPlacedAtTheTopCentreOfItsMonitorAndShown) {
  HWND h = make_notch();
  Win32Window w(h, "main");
  ASSERT_FALSE(::IsWindowVisible(h));
  const auto monitor = w.current_monitor();
  ASSERT_TRUE(monitor.ok()) << monitor.message();
  ASSERT_TRUE(monitor->has_value());
  // Placement works in logical units, while the rect read back is physical. For example, at scale
  // 1.5 the collapsed width 320 must read back as lround(480.0) = 480.
  const double scale = w.scale_factor().value();

  EXPECT_EQ(app::place_notch_window(w, {false, std::nullopt}), app::PlaceResult::InPlace);
  const app::NotchRect want = app::wanted_rect({false, std::nullopt}, *monitor);
  const RECT r = rect_of(h);
  EXPECT_EQ(r.left, std::lround(want.x * scale));
  EXPECT_EQ(r.top, std::lround(want.y * scale));
  EXPECT_EQ(r.right - r.left, std::lround(320 * scale));
  EXPECT_EQ(r.bottom - r.top, std::lround(44 * scale));
  EXPECT_TRUE(::IsWindowVisible(h));
}

TEST_F(Win32Notch, MovedAndMinimisedNotchIsRestoredThenPutBack) {
  HWND h = make_notch();
  Win32Window w(h, "main");
  app::NotchLayoutCell cell;
  ASSERT_EQ(app::set_notch_layout(w, {true, 300.0}, cell), app::PlaceResult::InPlace);
  ::SetWindowPos(h, nullptr, 40, 300, 100, 100, SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(h, SW_MINIMIZE);
  pump();
  // Guards the precondition of what follows: if the minimise did not take, the StillOff
  // expectation below would be testing nothing.
  ASSERT_TRUE(::IsIconic(h));

  // While minimised the window keeps its own placement, so the first pass ends in restoring it, off place;
  // the next pass (the watchdog's next check) puts it back.
  EXPECT_EQ(app::reapply_layout(w, cell), app::PlaceResult::StillOff);
  pump();
  EXPECT_FALSE(::IsIconic(h));
  EXPECT_EQ(app::reapply_layout(w, cell), app::PlaceResult::InPlace);
  const double scale = w.scale_factor().value();
  const app::NotchRect want = app::wanted_rect({true, 300.0}, w.current_monitor().value());
  const RECT r = rect_of(h);
  EXPECT_EQ(r.left, std::lround(want.x * scale));
  EXPECT_EQ(r.right - r.left, std::lround(620 * scale));
  EXPECT_EQ(r.bottom - r.top, std::lround(300 * scale));
}

// set_size takes logical units and sizes the client area, so with a frame the outer size must come
// out strictly wider than the client width.
TEST_F(Win32Notch, SizeIsTheClientAreasEvenWithAFrame) {
  HWND h = make_window(WS_OVERLAPPEDWINDOW, 0);
  Win32Window w(h, "framed");
  ASSERT_TRUE(w.set_size({400, 200}).ok());
  const double scale = w.scale_factor().value();
  RECT client{};
  ::GetClientRect(h, &client);
  EXPECT_EQ(client.right, std::lround(400 * scale));
  EXPECT_EQ(client.bottom, std::lround(200 * scale));
  EXPECT_GT(w.outer_size().value().width, client.right);
}

TEST_F(Win32Notch, AlwaysOnTopFollowsTheSwitch) {
  HWND h = make_notch();
  Win32Window w(h, "main");
  // Reads the live extended style bit each time, not a cached flag, so each check sees what the
  // switch actually did after pump.
  const auto topmost = [&] { return (::GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
  ASSERT_TRUE(topmost());
  ASSERT_TRUE(w.set_always_on_top(false).ok());
  pump();
  EXPECT_FALSE(topmost());
  ASSERT_TRUE(w.set_always_on_top(true).ok());
  pump();
  EXPECT_TRUE(topmost());
}

TEST_F(Win32Notch, PrimaryMonitorStartsAtTheOrigin) {
  Win32Window w(make_notch(), "main");
  const auto primary = w.primary_monitor();
  ASSERT_TRUE(primary.ok()) << primary.message();
  ASSERT_TRUE(primary->has_value());
  EXPECT_EQ((*primary)->position, (PhysicalPosition{0, 0}));
  EXPECT_GT((*primary)->size.width, 0u);
  EXPECT_GE((*primary)->scale_factor, 1.0);
}

// After DestroyWindow the wrapper holds a stale HWND: each query and show must report an error,
// and placement must map that failure to QueryFailed rather than to a position.
TEST_F(Win32Notch, GoneWindowFailsItsQueriesAndItsPlacement) {
  HWND h = make_notch();
  Win32Window w(h, "main");
  ::DestroyWindow(h);
  EXPECT_FALSE(w.scale_factor().ok());
  EXPECT_FALSE(w.outer_size().ok());
  EXPECT_FALSE(w.native_handle().ok());
  EXPECT_FALSE(w.show().ok());
  EXPECT_EQ(app::place_notch_window(w, {false, std::nullopt}), app::PlaceResult::QueryFailed);
}

TEST_F(Win32Notch, NativeHandleIsTheHwnd) {
  HWND h = make_notch();
  Win32Window w(h, "main");
  const auto handle = w.native_handle();
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(handle->is_win32());
  EXPECT_EQ(handle->value, reinterpret_cast<std::uintptr_t>(h));
  // A handle tagged as X11 must be refused by the Win32 corner-rounding call rather than misread
  // as an HWND.
  EXPECT_FALSE(platform::disable_corner_rounding(platform::NativeWindow::x11(5)).ok());
}

}  // namespace
}  // namespace kavel::shell::win32
