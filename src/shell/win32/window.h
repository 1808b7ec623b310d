#pragma once
// The shell's window operations on a Win32 window, in the process's per-monitor DPI awareness (the manifest
// sets it): physical pixels are the system's, logical pixels are physical divided by the window's DPI / 96.

#include <windows.h>

#include <string>

#include "shell/window.h"

namespace kavel::shell::win32 {

class Win32Window final : public Window {
 public:
  Win32Window(HWND hwnd, std::string label) : hwnd_(hwnd), label_(std::move(label)) {}

  HWND hwnd() const { return hwnd_; }

  const std::string& label() const override { return label_; }
  KAVEL_SHELL_WINDOW_OPERATIONS

 private:
  Status alive() const;

  HWND hwnd_;
  std::string label_;
};

// True when the calling thread runs with per-monitor DPI awareness (version 1 or 2).
bool per_monitor_dpi_aware();

}  // namespace kavel::shell::win32
