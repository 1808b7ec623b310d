#pragma once
// COM and Windows Runtime handles, and HRESULTs turned into our own error text. Win32 backend only.

#include <windows.h>
#include <hstring.h>

#include <string>

namespace kavel::platform::win32 {

// Holds one reference to a COM object and releases it once.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For a call that hands out a new reference: whatever was held is released first.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// Owns one Windows Runtime string.
class UniqueHstring {
 public:
  UniqueHstring() = default;
  UniqueHstring(UniqueHstring&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  UniqueHstring& operator=(UniqueHstring&& o) noexcept;
  UniqueHstring(const UniqueHstring&) = delete;
  UniqueHstring& operator=(const UniqueHstring&) = delete;
  ~UniqueHstring() { reset(); }

  HSTRING get() const { return s_; }
  HSTRING* put() {
    reset();
    return &s_;
  }
  void reset();

 private:
  HSTRING s_ = nullptr;
};

// A new string holding the given text; HRESULT of the failure otherwise.
HRESULT make_hstring(std::wstring_view text, UniqueHstring& out);
std::string hstring_to_utf8(HSTRING s);

// The system's text for a failed call's HRESULT: the detailed description the failing call left on this
// thread when there is one for this very code, else the system's message for the code. Call it right
// after the failing call, on the same thread.
std::string hresult_text(HRESULT hr);

}  // namespace kavel::platform::win32
