#pragma once
// A window handle as the operating system knows it, without the OS headers: the shell hands these out and
// the platform layer takes them back, so the core can pass a window along without seeing its type.

#include <cstdint>

namespace kavel::platform {

struct NativeWindow {
  enum class Kind : std::uint8_t { None, Win32, X11 };
  Kind kind = Kind::None;
  // HWND (as an integer) for Win32, the window's XID for X11.
  std::uintptr_t value = 0;

  static NativeWindow win32(std::uintptr_t hwnd) { return {Kind::Win32, hwnd}; }
  static NativeWindow x11(std::uintptr_t xid) { return {Kind::X11, xid}; }
  bool is_win32() const { return kind == Kind::Win32 && value != 0; }
  bool is_x11() const { return kind == Kind::X11 && value != 0; }
  friend bool operator==(const NativeWindow&, const NativeWindow&) = default;
};

}  // namespace kavel::platform
