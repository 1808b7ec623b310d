#include "platform/environment.h"

#include <vector>

#include "platform/win32/os_error.h"

namespace kavel::platform {

std::optional<std::string> env_var(const std::string& name) {
  const std::wstring wname = win32::widen(name);
  const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::vector<wchar_t> buf(n);
  const DWORD got = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  return win32::narrow(std::wstring_view(buf.data(), got));
}

std::filesystem::path profile_folder() {
  const DWORD n = ::GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
  if (n > 1) {
    std::vector<wchar_t> buf(n);
    const DWORD got = ::GetEnvironmentVariableW(L"USERPROFILE", buf.data(), n);
    if (got > 0 && got < n) return std::filesystem::path(std::wstring(buf.data(), got));
  }
  return std::filesystem::path(L".");
}

}  // namespace kavel::platform
