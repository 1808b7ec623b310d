#pragma once
// One web-view window of the shell, as the rest of the program sees it: geometry queries and changes in the
// units the operating system uses (physical pixels) or the page uses (logical pixels, physical divided by the
// scale factor). Every operation may fail; a failure is a value with the system's text.
//
// Window operations are made on the main thread only (where the shell's event loop runs).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/native_window.h"
#include "util/result.h"

namespace kavel::shell {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// A monitor in virtual-screen coordinates, physical pixels; scale 1.0 is 96 DPI.
struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<double> scale_factor() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  // The monitor the window is on (the nearest one when it is on none); nothing when there is no monitor.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;

  // The client area's size; the windows of this program have no frame, so it is also the outer size.
  virtual Status set_size(LogicalSize size) = 0;
  // The outer top-left corner.
  virtual Status set_position(LogicalPosition position) = 0;
  virtual Status show() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  virtual Result<platform::NativeWindow> native_handle() = 0;

 protected:
  Window() = default;
  Window(const Window&) = default;
  Window& operator=(const Window&) = default;
};

// The operations above as a backend declares them: every window class of a backend says
// KAVEL_SHELL_WINDOW_OPERATIONS in its body, beside its own label(), and defines each one.
#define KAVEL_SHELL_WINDOW_OPERATIONS                                             \
  ::kavel::Result<double> scale_factor() override;                                \
  ::kavel::Result<::kavel::shell::PhysicalSize> outer_size() override;            \
  ::kavel::Result<::kavel::shell::PhysicalPosition> outer_position() override;    \
  ::kavel::Result<std::optional<::kavel::shell::Monitor>> current_monitor() override; \
  ::kavel::Result<std::optional<::kavel::shell::Monitor>> primary_monitor() override; \
  ::kavel::Result<bool> is_visible() override;                                    \
  ::kavel::Result<bool> is_minimized() override;                                  \
  ::kavel::Status set_size(::kavel::shell::LogicalSize size) override;            \
  ::kavel::Status set_position(::kavel::shell::LogicalPosition position) override; \
  ::kavel::Status show() override;                                                \
  ::kavel::Status unminimize() override;                                          \
  ::kavel::Status set_always_on_top(bool on_top) override;                        \
  ::kavel::Result<::kavel::platform::NativeWindow> native_handle() override;

}  // namespace kavel::shell
