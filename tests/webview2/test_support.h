#pragma once
// What the WebView2 tests share: where the program and the stand-in runtime are, and the stable channel's key.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/webview2/runtime.h"

namespace kavel::shell::webview2::testing {

inline const std::wstring kStableKey = std::wstring(kClientStateKey) + kStableChannel;

inline std::filesystem::path own_folder() {
  std::wstring buf(32768, L'\0');
  buf.resize(::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return std::filesystem::path(buf).parent_path();
}
inline std::filesystem::path program() { return own_folder().parent_path().parent_path() / "src" / "glimmerdeck.exe"; }
// Built beside the tests.
inline std::filesystem::path stand_in_library() { return own_folder() / KAVEL_STAND_IN_RUNTIME; }

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace kavel::shell::webview2::testing
