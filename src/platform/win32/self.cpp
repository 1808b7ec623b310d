#include "platform/self.h"

#include <windows.h>

#include "platform/command_line.h"
#include "platform/win32/os_error.h"
#include "util/paths.h"

namespace kavel::platform {
namespace {

using win32::UniqueHandle;

// Quoted so that the new process splits its command line back into exactly this one argument.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they stand for themselves.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

// An inheritable copy of one of this process's standard handles, for a new process to be given; empty
// when there is none. A windowed program gets standard handles only when they are handed to it.
UniqueHandle inheritable_standard_handle(DWORD which) {
  const HANDLE own = ::GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return UniqueHandle();
  HANDLE copy = nullptr;
  if (::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS) ==
      0) {
    return UniqueHandle();
  }
  return UniqueHandle(copy);
}

}  // namespace

std::vector<std::string> program_arguments() {
  const wchar_t* line = ::GetCommandLineW();
  std::vector<std::string> out;
  if (line == nullptr) return out;
  for (const std::u16string& arg :
       split_windows_command_line(std::u16string_view(reinterpret_cast<const char16_t*>(line), std::wcslen(line)))) {
    out.push_back(utf16_to_utf8(arg));
  }
  return out;
}

Result<std::filesystem::path> executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return win32::last_error();
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    if (buf.size() >= 32768) return win32::os_error(ERROR_INSUFFICIENT_BUFFER);
    buf.resize(buf.size() * 2);
  }
}

Status start_copy_of_self(std::string_view argument) {
  auto path = executable_path();
  if (!path) return path.error();
  // File names cannot hold quotes, so quoting the program name is enough for it.
  std::wstring line = L"\"" + path->wstring() + L"\" " + quote_argument(win32::widen(argument));
  const UniqueHandle input = inheritable_standard_handle(STD_INPUT_HANDLE);
  const UniqueHandle output = inheritable_standard_handle(STD_OUTPUT_HANDLE);
  const UniqueHandle error = inheritable_standard_handle(STD_ERROR_HANDLE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = error.get();
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(path->c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info) == 0) {
    return win32::last_error();
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return Status::success();
}

}  // namespace kavel::platform
