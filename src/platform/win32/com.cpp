#include "platform/win32/com.h"

#include <oleauto.h>
#include <winstring.h>

#include <cstdio>

#include "platform/win32/os_error.h"
#include "platform/win32/winrt_speech.h"

namespace kavel::platform::win32 {

UniqueHstring& UniqueHstring::operator=(UniqueHstring&& o) noexcept {
  if (this != &o) {
    reset();
    s_ = o.s_;
    o.s_ = nullptr;
  }
  return *this;
}

void UniqueHstring::reset() {
  if (s_ != nullptr) ::WindowsDeleteString(s_);
  s_ = nullptr;
}

HRESULT make_hstring(std::wstring_view text, UniqueHstring& out) {
  return ::WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), out.put());
}

std::string hstring_to_utf8(HSTRING s) {
  UINT32 length = 0;
  const wchar_t* chars = ::WindowsGetStringRawBuffer(s, &length);
  if (chars == nullptr) return {};
  return narrow(std::wstring_view(chars, length));
}

namespace {

// Frees a BSTR once.
class UniqueBstr {
 public:
  UniqueBstr() = default;
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;
  ~UniqueBstr() {
    if (s_ != nullptr) ::SysFreeString(s_);
  }
  BSTR* put() { return &s_; }
  std::wstring_view view() const { return s_ == nullptr ? std::wstring_view() : std::wstring_view(s_, ::SysStringLen(s_)); }

 private:
  BSTR s_ = nullptr;
};

std::wstring_view trimmed(std::wstring_view w) {
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.remove_suffix(1);
  return w;
}

// The description the failing call left on this thread, when it belongs to this very code (an older
// failure's description may still be lying there).
std::string restricted_description(HRESULT hr) {
  ComPtr<winrt::IRestrictedErrorInfo> info;
  if (winrt::GetRestrictedErrorInfo(info.put()) != S_OK || !info) return {};
  UniqueBstr description, restricted, capability;
  HRESULT code = S_OK;
  if (FAILED(info->GetErrorDetails(description.put(), &code, restricted.put(), capability.put())) || code != hr) {
    return {};
  }
  const std::wstring_view text = trimmed(restricted.view()).empty() ? trimmed(description.view())
                                                                    : trimmed(restricted.view());
  return narrow(text);
}

}  // namespace

std::string hresult_text(HRESULT hr) {
  std::string text = restricted_description(hr);
  if (text.empty()) text = system_text(static_cast<DWORD>(hr));
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return text + " (" + code + ")";
}

}  // namespace kavel::platform::win32
