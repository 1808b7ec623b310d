/*
 * Turns Windows error codes into readable messages and converts strings between UTF-8 and Windows'
 * wide UTF-16 form.
 */
#include "platform/win32/os_error.h"

#include "util/paths.h"

namespace kavel::platform::win32 {

std::wstring widen(std::string_view utf8) {
  const std::u16string w = utf8_to_utf16(utf8);
  return std::wstring(w.begin(), w.end());
}

std::string narrow(std::wstring_view wide) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

// Lets the system allocate the message buffer and freeing it afterwards. Trailing newlines,
// carriage returns and spaces are trimmed, so a message that ends in a line break joins cleanly
// onto the code suffix.
std::string system_text(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) {
    std::wstring_view w(buf, n);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.remove_suffix(1);
    text = narrow(w);
  }
  if (buf != nullptr) ::LocalFree(buf);
  // This also covers a code the system has no text for, or text that was nothing but whitespace.
  if (text.empty()) text = "Unknown error";
  return text;
}

// For example, code 5 gives the system's text for 5 followed by " (os error 5)".
std::string system_message(DWORD code) { return system_text(code) + " (os error " + std::to_string(code) + ")"; }

}  // namespace kavel::platform::win32
