// A stand-in for the WebView2 runtime's library, for tests under Wine (which has no runtime). It exports
// the runtime's environment entry point and implements the interfaces as far as the program calls them.
// Every call is written to the journal file named by KAVEL_STAND_IN_JOURNAL, one line each, and once the
// program navigates to its page the stand-in plays a scripted page against it: it loads the document
// through the program's resource filter, sends a get_config call over the bridge and waits for its answer,
// sends one from a foreign origin, tries to navigate away and to open a window. With
// KAVEL_STAND_IN_PAGE=road it then sends quit; with "stay" it leaves the program running.
//
// Like a strict runtime it asks every handler it is given for the handler's own interface id, from a table
// of its own typed from the published ids (never from the program's header), and refuses a handler that
// does not answer. It can also fail as a runtime does:
//   KAVEL_STAND_IN_FAIL_ENVIRONMENTS, KAVEL_STAND_IN_FAIL_CONTROLLERS   a number, or "all": that many (every)
//       environment or controller creations complete with KAVEL_STAND_IN_FAIL_CODE ("invalid-state", or
//       E_FAIL when unset)
//   KAVEL_STAND_IN_PROCESS_FAILURES   kinds of process failure, comma-separated ("1,0"): each time the page
//       has been played, the next one is raised
//
// Callbacks go through a timer of the calling thread, as the real runtime's come through the message loop.

#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/webview2/webview2.h"

namespace {

using namespace kavel::shell::webview2;

// ---- The published interface ids ----

constexpr unsigned hex_digit(char c) {
  // Digits and uppercase letters are tested; anything else is taken as a lowercase letter, so
  // callers pass only hex digits.
  return c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0')
         : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                : static_cast<unsigned>(c - 'a' + 10);
}
// Reads `digits` characters starting at `from` as one hex number, most significant first: "1F"
// gives 1*16 + 15 = 31. Eight digits need 32 bits, which unsigned long always has.
constexpr unsigned long hex_at(const char* s, int from, int digits) {
  unsigned long v = 0;
  for (int i = 0; i < digits; ++i) v = v * 16 + hex_digit(s[from + i]);
  return v;
}
// "B96D755E-0319-4E92-A296-23436F46A1FC" as a GUID.
constexpr GUID guid(const char (&s)[37]) {
  // The offsets step over the dashes of the 8-4-4-4-12 layout: Data1 from 0, Data2 from 9, Data3
  // from 14, the first two Data4 bytes from 19 and 21, the last six from 24 in steps of two. The
  // array bound of 37 is 36 characters plus the terminator, so a string of any other length does
  // not compile.
  GUID g{};
  g.Data1 = static_cast<DWORD>(hex_at(s, 0, 8));
  g.Data2 = static_cast<WORD>(hex_at(s, 9, 4));
  g.Data3 = static_cast<WORD>(hex_at(s, 14, 4));
  g.Data4[0] = static_cast<BYTE>(hex_at(s, 19, 2));
  g.Data4[1] = static_cast<BYTE>(hex_at(s, 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<BYTE>(hex_at(s, 24 + 2 * i, 2));
  return g;
}

namespace published {
// Every Object's QueryInterface accepts this id next to its own, so each object answers it.
constexpr GUID unknown = guid("00000000-0000-0000-C000-000000000046");
constexpr GUID environment = guid("B96D755E-0319-4E92-A296-23436F46A1FC");
constexpr GUID controller = guid("4D00C0D1-9434-4EB6-8078-8697A560334F");
constexpr GUID controller2 = guid("C979903E-D4CA-4228-92EB-47EE3FA96EAB");
constexpr GUID web_view = guid("76ECEACB-0462-4D94-AC83-423A6793775E");
constexpr GUID settings = guid("E562E4F0-D7FA-43AC-8D71-C05150499F00");
constexpr GUID settings2 = guid("EE9A0F68-F46C-4E32-AC23-EF8CAC224D2A");
constexpr GUID settings3 = guid("FDB5AB74-AF33-4854-84F0-0A631DEB5EBA");
constexpr GUID web_message_args = guid("0F99A40C-E962-4207-9E92-E3D542EFF849");
constexpr GUID resource_args = guid("453E667F-12C7-49D4-BE6D-DDBE7956F57A");
constexpr GUID resource_request = guid("97055CD4-512C-4264-8B5F-E3F446CEA6A5");
constexpr GUID resource_response = guid("AAFCC94F-FA27-48FD-97DF-830EF75AAEC9");
constexpr GUID navigation_args = guid("5B495469-E119-438A-9B18-7604F25F2E49");
constexpr GUID new_window_args = guid("34ACB11C-FC37-4418-9132-F9C21D1EAFB9");
constexpr GUID process_failed_args = guid("8155A9A4-1474-4A86-8CAE-151B0FA6B8CA");
// The ids from here on belong to handlers the program passes in; accept() asks each handler for
// the matching one before taking it.
constexpr GUID environment_done = guid("4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D");
constexpr GUID controller_done = guid("6C4819F3-C9B7-4260-8127-C9F5BDE7F68C");
constexpr GUID web_message_handler = guid("57213F19-00E6-49FA-8E07-898EA01ECBD2");
constexpr GUID resource_handler = guid("AB00B74C-15F1-4646-80E8-E76341D25D71");
constexpr GUID navigation_handler = guid("9ADBE429-F36D-432B-9DDC-F8881FBD76E3");
constexpr GUID new_window_handler = guid("D4C185FE-C81C-4989-97AF-2D3FA7AB5651");
constexpr GUID process_failed_handler = guid("79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1");
constexpr GUID script_added_handler = guid("B99369F3-9B11-47B5-BC6F-8E7895FCEA17");
constexpr GUID script_ran_handler = guid("49511172-CC67-4BCA-9923-137112F4C4CC");
}  // namespace published


// Two conversion calls: the first measures, and its count n includes the terminator, so the string
// is sized n - 1 and the second call fills it. A null pointer yields the text "(null)" so journal
// lines still show a value; a failed conversion yields an empty string.
std::string utf8(const wchar_t* w) {
  if (w == nullptr) return "(null)";
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}
// The reverse of utf8, with the same measure-then-fill steps and the same n - 1 sizing.
std::wstring wide(const std::string& s) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  return w;
}
// Unset gives an empty string. A value of 2048 bytes or more also gives empty, because the call
// then returns the size it would need, which is not below the buffer's size.
std::string env(const char* name) {
  char buf[2048];
  const DWORD n = ::GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}
// The copy includes the terminator and lives in CoTaskMemAlloc memory, the allocator COM callers
// free string out-parameters with. On allocation failure it returns null, and the getters below
// still return S_OK.
LPWSTR duplicate(const std::wstring& s) {
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::copy(s.c_str(), s.c_str() + s.size() + 1, out);
  return out;
}

// Set by the entry point; while it is zero, journal does no thread check.
DWORD ui_thread = 0;

// "all", or how many of the first creations fail.
bool fails_now(const char* variable, int& made) {
  // The count goes up on every call, even when the variable is unset, so it always numbers
  // creations from the first. With "2", creations 1 and 2 fail and 3 succeeds; a value atoi reads
  // as 0 fails none.
  const std::string given = env(variable);
  const int nth = ++made;
  if (given.empty()) return false;
  return given == "all" || nth <= std::atoi(given.c_str());
}
HRESULT failure_code() {
  // Any other value, or none, gives E_FAIL.
  return env("KAVEL_STAND_IN_FAIL_CODE") == "invalid-state" ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : E_FAIL;
}
// These counters are process-wide, so they carry across every environment and controller the
// program creates.
int environments_made = 0;
int controllers_made = 0;
std::size_t failures_raised = 0;  // of KAVEL_STAND_IN_PROCESS_FAILURES

void journal(const std::string& line) {
  // The path is read once, on the first call; a later change to the variable is not seen. An empty
  // path turns the journal off.
  static const std::string path = env("KAVEL_STAND_IN_JOURNAL");
  if (path.empty()) return;
  std::string text = line;
  // Marks any line written from a thread other than the entry point's.
  if (ui_thread != 0 && ::GetCurrentThreadId() != ui_thread) text = "WRONG THREAD " + text;
  // Opening, appending and closing for each line keeps the file complete even if the process is
  // killed; binary mode keeps the line ending as "\n".
  if (FILE* f = std::fopen(path.c_str(), "ab")) {
    text += "\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

// ---- Work for later, from the thread's own message loop ----

// A step runs on every tick until it reports itself done.
std::deque<std::function<bool()>> steps;
// Created on the first later() call and never killed, so it keeps ticking while the queue is
// empty.
UINT_PTR timer = 0;

// A step that returns false stays at the front, so every step queued after it waits: steps run
// strictly in order. The step is copied before it runs because it may push to the deque or clear
// it (WebView::close does); the empty check covers a cleared queue.
void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
  while (!steps.empty()) {
    auto step = steps.front();
    if (!step()) return;
    if (!steps.empty()) steps.pop_front();
  }
}
// A timer with no window belongs to the calling thread and fires only when that thread's message
// loop dispatches it, every 20 ms, so a step never runs inside the call that queued it.
void later(std::function<bool()> step) {
  steps.push_back(std::move(step));
  if (timer == 0) timer = ::SetTimer(nullptr, 0, 20, &tick);
}
// Wraps a one-shot action as a step that finishes on its first tick.
void later_once(std::function<void()> f) {
  later([f = std::move(f)] {
    f();
    return true;
  });
}

// ---- COM plumbing ----

// Released, never deleted from outside, like every COM object.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <class I, const GUID&... kIids>
class Object : public I {
 public:
  // Each object serves one interface I, so every accepted id gets the same pointer; this works for
  // the several ids of Settings and Controller because each newer interface extends the older
  // ones. On refusal *out is set to null, as COM requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == published::unknown || ((iid == kIids) || ...)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 1, so `new` yields one owned reference, which Ref(T*) adopts without
  // adding another.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected, so only Release, at a count of zero, deletes the object.
  virtual ~Object() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Owns one COM reference. Ref(T*) adopts a reference the caller already holds; hold() adds one.
// Assignment takes its argument by value and swaps, so the old pointer is released when the
// argument dies, and self-assignment works.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* take) : p(take) {}
  Ref(const Ref& o) : p(o.p) {
    if (p) p->AddRef();
  }
  Ref& operator=(Ref o) {
    std::swap(p, o.p);
    return *this;
  }
  ~Ref() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  static Ref hold(T* q) {
    if (q) q->AddRef();
    return Ref(q);
  }
};

// A handler as a strict runtime takes it: asked for its own interface, and refused when it does not answer.
template <class H>
Ref<H> accept(H* handler, const GUID& iid, const char* what) {
  // A null handler gives an empty Ref without a journal line.
  if (handler == nullptr) return {};
  void* asked = nullptr;
  const HRESULT hr = handler->QueryInterface(iid, &asked);
  // A handler that fails the query, or answers it with a null pointer, is journaled and refused;
  // each caller then returns E_NOINTERFACE.
  if (FAILED(hr) || asked == nullptr) {
    journal(std::string("refused ") + what + " handler: it does not answer its interface id");
    return {};
  }
  // The Ref adopts the reference QueryInterface added; the cast expects the handler to answer its
  // own id with its H pointer.
  return Ref<H>(static_cast<H*>(asked));
}

// ---- Runtime objects ----

class Response final : public Object<ICoreWebView2WebResourceResponse, published::resource_response> {
 public:
  // The stream gets its own reference. The header text is kept exactly as given and is never
  // parsed.
  Response(IStream* content, int status, std::string reason, std::string headers)
      : content_(Ref<IStream>::hold(content)), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
  // The caller receives its own reference, or null when there is no content.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    *out = content_.p;
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* c) override {
    content_ = Ref<IStream>::hold(c);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    *out = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int s) override {
    status_ = s;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override {
    *out = duplicate(wide(reason_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR r) override {
    reason_ = utf8(r);
    return S_OK;
  }
  const std::string& headers() const { return headers_; }
  // Reads from the stream's current position until Read fails or returns no bytes, which advances
  // the stream; WebView::load reads each document's body this way.
  std::string body() {
    std::string out;
    if (!content_.p) return out;
    char buf[4096];
    ULONG got = 0;
    while (SUCCEEDED(content_->Read(buf, sizeof buf, &got)) && got > 0) out.append(buf, got);
    return out;
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::string reason_;
  std::string headers_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest, published::resource_request> {
 public:
  // Only the URI and a fixed GET method are served.
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = duplicate(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
    *out = duplicate(L"GET");
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class ResourceArgs final
    : public Object<ICoreWebView2WebResourceRequestedEventArgs, published::resource_args> {
 public:
  // The request is made once, with the URI; the response starts empty until the program's handler
  // calls put_Response.
  explicit ResourceArgs(std::wstring uri) : request_(new Request(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    *out = request_.p;
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    *out = response_.p;
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    response_ = Ref<ICoreWebView2WebResourceResponse>::hold(r);
    return S_OK;
  }
  // Every request is reported as a document, whatever its URI.
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  // The cast expects the program to set only responses made by
  // Environment::CreateWebResourceResponse, which are always Response objects.
  Response* response() const { return static_cast<Response*>(response_.p); }

 private:
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
};

class MessageArgs final
    : public Object<ICoreWebView2WebMessageReceivedEventArgs, published::web_message_args> {
 public:
  // `source` is the URI of the page the message claims to come from; `text` is the raw message.
  MessageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = duplicate(source_);
    return S_OK;
  }
  // The scripted messages are meant to be read with TryGetWebMessageAsString; this getter returns
  // a fixed JSON string, not the message.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    *out = duplicate(L"\"(not asked for)\"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = duplicate(text_);
    return S_OK;
  }

 private:
  std::wstring source_;
  std::wstring text_;
};

class NavigationArgs final
    : public Object<ICoreWebView2NavigationStartingEventArgs, published::navigation_args> {
 public:
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = duplicate(uri_);
    return S_OK;
  }
  // Every scripted navigation reports itself as started by the user.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
    cancel = c;
    return S_OK;
  }
  // Public so WebView::navigate can read it after the handlers have run; it starts out allowing
  // the navigation.
  BOOL cancel = FALSE;

 private:
  std::wstring uri_;
};

class NewWindowArgs final
    : public Object<ICoreWebView2NewWindowRequestedEventArgs, published::new_window_args> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = duplicate(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
    handled = h;
    return S_OK;
  }
  // Read by play_page after the handlers run, to journal "handled" or "opened".
  BOOL handled = FALSE;

 private:
  std::wstring uri_;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs, published::process_failed_args> {
 public:
  // The kind comes from one entry of KAVEL_STAND_IN_PROCESS_FAILURES.
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// One object answers all three settings ids, since ICoreWebView2Settings3 extends the other two
// interfaces.
class Settings final
    : public Object<ICoreWebView2Settings3, published::settings, published::settings2, published::settings3> {
 public:
// Each setting starts TRUE; every put stores the value and journals it, as "settings
// IsScriptEnabled 0".
#define KAVEL_SETTING(name)                                      \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* out) override {     \
    *out = name##_;                                              \
    return S_OK;                                                 \
  }                                                              \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL v) override {        \
    name##_ = v;                                                 \
    journal(std::string("settings ") + #name + " " + (v ? "1" : "0")); \
    return S_OK;                                                 \
  }                                                              \
  BOOL name##_ = TRUE;
  // Each line expands to a getter, a setter and a stored BOOL field.
  KAVEL_SETTING(IsScriptEnabled)
  KAVEL_SETTING(IsWebMessageEnabled)
  KAVEL_SETTING(AreDefaultScriptDialogsEnabled)
  KAVEL_SETTING(IsStatusBarEnabled)
  KAVEL_SETTING(AreDevToolsEnabled)
  KAVEL_SETTING(AreDefaultContextMenusEnabled)
  KAVEL_SETTING(AreHostObjectsAllowed)
  KAVEL_SETTING(IsZoomControlEnabled)
  KAVEL_SETTING(IsBuiltInErrorPageEnabled)
#undef KAVEL_SETTING
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    journal(std::string("settings AreBrowserAcceleratorKeysEnabled ") + (v ? "1" : "0"));
    return S_OK;
  }
};

// A glob over the whole URI: "*" any run of characters, "?" one character.
bool glob(const wchar_t* p, const wchar_t* s) {
  if (*p == 0) return *s == 0;
  if (*p == L'*') return glob(p + 1, s) || (*s != 0 && glob(p, s + 1));
  if (*s == 0) return false;
  return (*p == L'?' || *p == *s) && glob(p + 1, s + 1);
}

// The registrations of one event. Tokens count up from 1 in each list and are never reused;
// removing an unknown token does nothing and still returns S_OK.
template <class H>
struct Handlers {
  Handlers(const GUID& iid, const char* what) : iid_(iid), what_(what) {}
  // Pairs of a token value and the handler reference taken for it, in order of registration.
  std::vector<std::pair<std::int64_t, Ref<H>>> list;
  std::int64_t next = 1;
  HRESULT add(H* h, EventRegistrationToken* token) {
    if (h == nullptr || token == nullptr) return E_INVALIDARG;
    Ref<H> taken = accept(h, iid_, what_);
    if (!taken.p) return E_NOINTERFACE;
    token->value = next++;
    list.emplace_back(token->value, taken);
    return S_OK;
  }
  // Handlers are removed by token value, and all entries with that value go.
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(list, [&](const auto& e) { return e.first == token.value; });
    return S_OK;
  }
  template <class... A>
  void fire(A... args) {
    auto copy = list;
    for (auto& [id, h] : copy) h->Invoke(args...);
  }

 private:
  // Bound to one of the published constants, which live for the whole program, so the reference
  // stays valid.
  const GUID& iid_;
  const char* what_;
};

class WebView final : public Object<ICoreWebView2, published::web_view> {
 public:
  // The view owns one Settings object for its whole life, and get_Settings hands out that same
  // object each time.
  WebView() : settings_(new Settings) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = settings_.p;
    settings_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = duplicate(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // Journaled before the closed check, so a refused call still shows in the journal.
    journal("navigate " + utf8(uri));
    if (closed_) return E_UNEXPECTED;
    // The navigation happens on a later tick, like the runtime's own. The Ref keeps the view alive
    // until then, even if the program has released it; `true` means the page is played once it
    // loads.
    Ref<WebView> self = Ref<WebView>::hold(this);
    std::wstring target(uri);
    later_once([self, target] { self->navigate(target, true); });
    return S_OK;
  }
  // Only journaled; no navigation or event follows.
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override {
    journal("navigate-to-string");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    journal("add NavigationStarting");
    return navigation_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override { return navigation_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    journal("add ProcessFailed");
    return process_failures_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override { return process_failures_.remove(t); }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // The handler is checked before the script is kept, so a refused handler leaves no script
    // behind.
    auto h = accept(handler, published::script_added_handler, "AddScriptToExecuteOnDocumentCreated");
    if (!h.p) return E_NOINTERFACE;
    scripts_.push_back(script);
    journal("add-script " + std::to_string(scripts_.size()));
    // The id is the count after adding, so the third script completes with "script-3". Scripts are
    // never removed, since RemoveScriptToExecuteOnDocumentCreated does nothing, and play_page
    // looks at every one ever added.
    const std::wstring id = L"script-" + std::to_wstring(scripts_.size());
    later_once([h, id] {
      if (h.p) h->Invoke(S_OK, id.c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (closed_) return E_UNEXPECTED;
    auto h = accept(handler, published::script_ran_handler, "ExecuteScript");
    if (!h.p) return E_NOINTERFACE;
    const std::string text = utf8(script);
    // Kept in full for settled() to search; only the journal line is cut to 200 bytes.
    executed_.push_back(text);
    journal("execute " + text.substr(0, 200));
    // Completes on a later tick with the JSON result "null", whatever the script was.
    later_once([h] {
      if (h.p) h->Invoke(S_OK, L"null");
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    journal("reload");
    if (closed_) return E_UNEXPECTED;
    Ref<WebView> self = Ref<WebView>::hold(this);
    // Navigates again to the current source with play set, so each reload plays the whole page
    // again and, with "stay", raises the next process failure.
    later_once([self] { self->navigate(self->source_, true); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    // Both post calls are only journaled; the scripted page never reacts to them.
    journal("post-json " + utf8(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    journal("post-string " + utf8(text));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    journal("add WebMessageReceived");
    return messages_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override { return messages_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    journal("add NewWindowRequested");
    return new_windows_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override { return new_windows_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    journal("add WebResourceRequested");
    return resources_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override { return resources_.remove(t); }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // The context is journaled but not used in matching. Removal does nothing, so filters
    // accumulate.
    journal("filter " + utf8(uri) + " " + std::to_string(static_cast<int>(context)));
    filters_.push_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return S_OK;
  }

  // The controller's Close drops every handler, as the runtime's does.
  void close() {
    // Navigate, Reload and ExecuteScript return E_UNEXPECTED from now on.
    closed_ = true;
    navigation_.list.clear();
    messages_.list.clear();
    new_windows_.list.clear();
    resources_.list.clear();
    process_failures_.list.clear();
    // The queue is shared by every object, so this drops all pending work: scripted steps and
    // completions of other views and environments too.
    steps.clear();
  }

  // The next process failure of KAVEL_STAND_IN_PROCESS_FAILURES, if any is left.
  void raise_next_failure() {
    // Skips one comma for each failure already raised to find the next entry. With "1,0": the
    // first call reads kind 1 at offset 0, the second skips one comma and reads 0 at offset 2, the
    // third finds no further comma and does nothing. A trailing comma gives an offset at the end
    // of the string, which also does nothing.
    const std::string kinds = env("KAVEL_STAND_IN_PROCESS_FAILURES");
    std::size_t at = 0;
    for (std::size_t i = 0; i < failures_raised && at != std::string::npos; ++i) {
      at = kinds.find(',', at);
      if (at != std::string::npos) ++at;
    }
    if (kinds.empty() || at == std::string::npos || at >= kinds.size()) return;
    ++failures_raised;
    const auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::atoi(kinds.c_str() + at));
    journal("process-failed " + std::to_string(static_cast<int>(kind)));
    auto args = Ref<ProcessFailedArgs>(new ProcessFailedArgs(kind));
    // Handlers run at once, inside the current tick.
    process_failures_.fire(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.p));
    // After the browser process the web view is closed for good.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) closed_ = true;
  }

 private:
  // Asks the program whether to go to `uri`; loads it when allowed.
  bool navigate(const std::wstring& uri, bool play) {
    // The NavigationStarting handlers run at once; whatever `cancel` holds after the last one
    // decides.
    auto args = Ref<NavigationArgs>(new NavigationArgs(uri));
    navigation_.fire(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.p));
    journal("navigation " + utf8(uri.c_str()) + (args->cancel ? " cancelled" : " allowed"));
    if (args->cancel) return false;
    // The source changes only for an allowed navigation. The document is loaded even when `play`
    // is false, as for the scripted navigations away, but only a play navigation whose document
    // was answered plays the page.
    source_ = uri;
    const Ref<Response> document = load(uri);
    if (play && document.p) play_page(document);
    return true;
  }

  // One request through the program's filter; the response it gave, or null.
  Ref<Response> load(const std::wstring& uri) {
    bool filtered = false;
    // A URI is requested only when at least one filter the program added matches it as a whole.
    for (const auto& f : filters_) filtered = filtered || glob(f.c_str(), uri.c_str());
    if (!filtered) {
      journal("load " + utf8(uri.c_str()) + " not filtered");
      return {};
    }
    auto args = Ref<ResourceArgs>(new ResourceArgs(uri));
    resources_.fire(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.p));
    // Null when no handler called put_Response.
    Response* r = args->response();
    if (r == nullptr) {
      journal("load " + utf8(uri.c_str()) + " unanswered");
      return {};
    }
    int status = 0;
    r->get_StatusCode(&status);
    std::string headers = r->headers();
    // Newlines become '|' so the journal entry stays on one line.
    for (auto& c : headers) {
      if (c == '\n') c = '|';
    }
    // Reading the body uses up the stream, so the returned response's content has already been
    // read to its end.
    const std::string body = r->body();
    journal("load " + utf8(uri.c_str()) + " status=" + std::to_string(status) + " headers=" + headers +
            " bytes=" + std::to_string(body.size()) + (body.find("<html") != std::string::npos ? " html" : ""));
    // The response belongs to the args object, which dies at return, so the Ref takes its own
    // reference.
    return Ref<Response>::hold(r);
  }

  void post(const std::wstring& source, const std::string& text) {
    // The source is whatever the caller gives, not the view's own, which is how a call from a
    // foreign origin is staged.
    auto args = Ref<MessageArgs>(new MessageArgs(source, wide(text)));
    messages_.fire(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.p));
  }

  // The answer to call `id` that the program evaluated in the page, if any.
  const std::string* settled(int id) const {
    // The comma keeps ids apart: the mark for call 1 is "__settle(1,", which does not match a
    // script that settles call 12. The first executed script holding the mark is returned.
    const std::string mark = "__settle(" + std::to_string(id) + ",";
    for (const auto& s : executed_) {
      if (s.find(mark) != std::string::npos) return &s;
    }
    return nullptr;
  }

  void play_page(const Ref<Response>&) {
    // The document's own requests, and the bridge it finds installed.
    bool bridge = false;
    for (const auto& s : scripts_) {
      const std::string text = utf8(s.c_str());
      bridge = bridge || (text.find("__KAVEL__") != std::string::npos &&
                          text.find("window.chrome.webview") != std::string::npos &&
                          text.find("window.location.origin === \"http://kavel.localhost\"") != std::string::npos);
    }
    journal(std::string("document bridge ") + (bridge ? "present" : "missing"));
    // A theme is journaled once for each script whose text ends a call with that theme as its
    // argument, so one theme can appear more than once.
    for (const char* theme : {"system", "light", "dark"}) {
      for (const auto& script : scripts_) {
        if (utf8(script.c_str()).find(std::string("})(\"") + theme + "\");") != std::string::npos) {
          journal(std::string("document theme ") + theme);
        }
      }
    }
    const std::wstring origin = L"http://kavel.localhost";
    // Three synchronous requests: one the program is expected to serve, one it cannot find, and
    // one from another origin, which the filter should not reach.
    load(origin + L"/main.js");
    load(origin + L"/no-such-file.txt");
    load(L"https://example.com/tracker.js");

    Ref<WebView> self = Ref<WebView>::hold(this);
    const std::wstring page = source_;
    // Call 1 is sent from the page's own URI on the next tick.
    later_once([self, page] { self->post(page, R"({"id":1,"cmd":"get_config","args":{}})"); });
    const DWORD start = ::GetTickCount();
    // Polls on every tick for up to 60 seconds. Returning false holds back every later step, so
    // the foreign call is sent only after the reply or the timeout.
    later([self, start] {
      if (const std::string* reply = self->settled(1)) {
        journal("reply " + *reply);
        return true;
      }
      if (::GetTickCount() - start > 60000) {
        journal("reply none");
        return true;
      }
      return false;
    });
    // Call 2 comes from a foreign origin; its answer, if any, is judged by the step at the end.
    later_once([self] {
      self->post(L"https://evil.example/index.html", R"({"id":2,"cmd":"get_config","args":{}})");
      // A message that is not a call at all is dropped without an answer.
      self->post(L"http://kavel.localhost/index.html", "not json");
    });
    // Both navigations run without playing. The second's text begins with the page's origin, yet
    // its host is another.
    later_once([self] { self->navigate(L"https://example.com/", false); });
    later_once([self] { self->navigate(L"http://kavel.localhost.evil.example/index.html", false); });
    // The journal reports "handled" when a handler set Handled, "opened" otherwise.
    later_once([self] {
      auto args = Ref<NewWindowArgs>(new NewWindowArgs(L"https://example.com/popup"));
      self->new_windows_.fire(static_cast<ICoreWebView2*>(self.p),
                              static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.p));
      journal(std::string("new-window ") + (args->handled ? "handled" : "opened"));
    });
    // Give a reply to the foreign call time to come, then say whether it did.
    const DWORD quiet = ::GetTickCount();
    // `quiet` was taken when play_page ran, not when this step is reached, so if waiting for the
    // reply took longer than 1.5 seconds this step passes at once.
    later([self, quiet] {
      if (::GetTickCount() - quiet < 1500) return false;
      journal(std::string("foreign ") + (self->settled(2) != nullptr ? "answered" : "unanswered"));
      return true;
    });
    // The branch is chosen each time the page is played.
    if (env("KAVEL_STAND_IN_PAGE") == "road") {
      later_once([self] {
        journal("page sends quit");
        // Call 3 comes from the page's own source.
        self->post(self->source_, R"({"id":3,"cmd":"quit","args":{}})");
      });
    } else {
      later_once([self] {
        journal("page stays");
        // Each time the page plays with "stay", one more entry of the failure list is raised.
        self->raise_next_failure();
      });
    }
  }

  Ref<Settings> settings_;
  std::wstring source_ = L"about:blank";
  // Every script added for document creation, kept in order of adding.
  std::vector<std::wstring> scripts_;
  std::vector<std::wstring> filters_;
  // The UTF-8 text of every script run, searched by settled() for answers.
  std::vector<std::string> executed_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_{published::navigation_handler, "NavigationStarting"};
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_{published::web_message_handler, "WebMessageReceived"};
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows_{published::new_window_handler, "NewWindowRequested"};
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources_{published::resource_handler, "WebResourceRequested"};
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failures_{published::process_failed_handler, "ProcessFailed"};
  bool closed_ = false;
};

class Controller final : public Object<ICoreWebView2Controller2, published::controller, published::controller2> {
 public:
  // Each controller creates and owns one web view of its own.
  explicit Controller(HWND parent) : parent_(parent), view_(new WebView) {}
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
    *out = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible_ = v;
    journal(std::string("controller visible ") + (v ? "1" : "0"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    *out = bounds_;
    return S_OK;
  }
  // Journals "client" only when the rectangle equals the parent's client rectangle exactly.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    bounds_ = r;
    RECT client{};
    ::GetClientRect(parent_, &client);
    const bool fits = r.left == client.left && r.top == client.top && r.right == client.right && r.bottom == client.bottom;
    journal("controller bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
            " " + std::to_string(r.bottom) + (fits ? " client" : " not-client"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    journal("controller move-focus " + std::to_string(static_cast<int>(reason)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    journal("controller close");
    // Closes the view only; the controller still answers its property calls.
    view_->close();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    *out = view_.p;
    view_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override {
    *out = color_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    // The runtime takes only opaque or fully clear.
    if (c.A != 0 && c.A != 255) return E_INVALIDARG;
    color_ = c;
    journal("controller background " + std::to_string(c.A) + " " + std::to_string(c.R) + " " + std::to_string(c.G) +
            " " + std::to_string(c.B));
    return S_OK;
  }

 private:
  HWND parent_;
  Ref<WebView> view_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  // Starts as opaque white.
  COREWEBVIEW2_COLOR color_{255, 255, 255, 255};
};

class Environment final : public Object<ICoreWebView2Environment, published::environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    wchar_t title[64] = {};
    ::GetWindowTextW(parent, title, 64);
    // Journaled before the window check, so an invalid parent also shows up. The title is cut to
    // 63 characters.
    journal("create-controller parent=" + utf8(title) + (::IsWindowVisible(parent) ? " visible" : " hidden"));
    if (!::IsWindow(parent)) return E_INVALIDARG;
    auto h = accept(handler, published::controller_done, "CreateCoreWebView2Controller");
    if (!h.p) return E_NOINTERFACE;
    // Whether this creation fails is decided when it is called, so KAVEL_STAND_IN_FAIL_CONTROLLERS
    // counts calls, not completions.
    const bool fail = fails_now("KAVEL_STAND_IN_FAIL_CONTROLLERS", controllers_made);
    later_once([h, parent, fail] {
      // A parent destroyed before the tick completes with E_ABORT, whatever the failure setting.
      if (!::IsWindow(parent)) {
        h->Invoke(E_ABORT, nullptr);
        return;
      }
      if (fail) {
        journal("controller fails");
        h->Invoke(failure_code(), nullptr);
        return;
      }
      auto controller = Ref<Controller>(new Controller(parent));
      // The controller is passed borrowed; the program must AddRef it to keep it, since this Ref
      // releases it after Invoke.
      h->Invoke(S_OK, controller.p);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    *out = new Response(content, status, utf8(reason), utf8(headers));
    return S_OK;
  }
  // A fixed version string, returned in CoTaskMemAlloc memory.
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    *out = duplicate(L"120.0.0.0 stand-in");
    return S_OK;
  }
};

#pragma GCC diagnostic pop

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    std::int32_t unknown, RuntimeType runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Each call records its thread as the UI thread; journal lines from any other thread get the
  // WRONG THREAD prefix.
  ui_thread = ::GetCurrentThreadId();
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  // The apartment type is read and journaled, not required.
  const bool sta = SUCCEEDED(::CoGetApartmentType(&type, &qualifier)) && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
  wchar_t colour[16] = {};
  ::GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", colour, 16);
  journal("entry unknown=" + std::to_string(unknown) + " type=" + std::to_string(static_cast<int>(runtime_type)) +
          " options=" + (options != nullptr ? "given" : "none") + " apartment=" + (sta ? "sta" : "other") +
          " background=" + utf8(colour) + " data=" + utf8(user_data_folder));
  journal("process " + std::to_string(::GetCurrentProcessId()) + " " + utf8(::GetCommandLineW()));
  // A null handler is refused only after both journal lines are written.
  if (handler == nullptr) return E_INVALIDARG;
  auto h = accept(handler, published::environment_done, "environment");
  if (!h.p) return E_NOINTERFACE;
  // Decided at the call, like the controller failures.
  const bool fail = fails_now("KAVEL_STAND_IN_FAIL_ENVIRONMENTS", environments_made);
  // The completion runs on a tick of this thread, so the program must pump messages before it
  // receives the environment.
  later_once([h, fail] {
    if (fail) {
      journal("environment fails");
      h->Invoke(failure_code(), nullptr);
      return;
    }
    auto environment = Ref<Environment>(new Environment);
    // The environment is passed borrowed; it lives on only if the handler takes a reference.
    h->Invoke(S_OK, environment.p);
  });
  return S_OK;
}
