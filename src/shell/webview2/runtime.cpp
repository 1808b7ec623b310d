/*
 * Finds a WebView2 runtime and starts an environment from it. locate_runtime tries three sources
 * in order: a loader library beside the executable, a folder named by an environment variable,
 * then registry entries for each channel, root and registry view. It returns a RuntimeLocation
 * whose kind later picks the entry point. user_data_folder picks the profile folder, and
 * create_environment loads the located library by full path and calls the matching entry point
 * with the caller's completion handler. Failures come back as messages, most ending with where to
 * get the runtime.
 */
#include "shell/webview2/runtime.h"

#include <shlobj.h>

#include <system_error>
#include <vector>

#include "platform/environment.h"
#include "platform/win32/com.h"
#include "platform/win32/os_error.h"

namespace kavel::shell::webview2 {
namespace {

namespace fs = std::filesystem;
using platform::win32::narrow;
using platform::win32::widen;

// Channel suffixes in search order, so a usable stable entry is found before beta, dev or canary.
constexpr std::array<const wchar_t*, 4> kChannels{
    kStableChannel,
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // beta
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // dev
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // canary
};

std::string where_to_get(std::string_view verb) {
  // Appended to error messages, so where_to_get("install") yields "; install the Evergreen runtime
  // from " followed by kRuntimeDownload.
  return "; " + std::string(verb) + " the Evergreen runtime from " + kRuntimeDownload;
}

std::optional<std::wstring> env_var(const wchar_t* name) {
  auto value = platform::env_var(narrow(name));
  if (!value) return std::nullopt;
  return widen(*value);
}

// The error_code overload makes a path that cannot be examined count as "not a file" instead of
// throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// For example, {120, 0, 2210, 55} becomes "120.0.2210.55".
std::string version_text(const RuntimeVersion& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

// The EBWebView value under one key in one view; nothing when the key or the value is not there.
std::optional<std::wstring> read_runtime_value(HKEY root, const std::wstring& key, REGSAM view) {
  HKEY opened = nullptr;
  // The caller passes KEY_WOW64_32KEY or KEY_WOW64_64KEY, so the same key path can be read in
  // either registry view.
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD bytes = 0;
  std::optional<std::wstring> value;
  // This first query passes no buffer and only learns the size and type; values that are not
  // string types are ignored.
  if (::RegQueryValueExW(opened, kRuntimeValue, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // One extra character of room covers stored data that lacks a terminator.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(opened, kRuntimeValue, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) ==
        ERROR_SUCCESS) {
      // got is the byte count actually written; trailing nulls are stripped so the path ends at
      // its last real character.
      text.resize(got / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      value = std::move(text);
    }
  }
  ::RegCloseKey(opened);
  return value;
}

// What one registry entry names: the runtime's library, or why it cannot be used.
Result<fs::path> runtime_in(const std::wstring& value) {
  fs::path folder(value);
  while (!folder.empty() && !folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  const std::string shown = narrow(value);
  if (value.empty()) return make_error("its registry entry is empty");
  // The entry must name a folder whose last component is a version, such as "...\120.0.2210.55".
  const auto version = parse_runtime_version(folder.filename().wstring());
  if (!version) return make_error("its registry entry names " + shown + ", whose folder name is not a version number");
  if (*version < kMinimumRuntime) {
    return make_error("the installed version " + version_text(*version) + " is older than " +
                      version_text(kMinimumRuntime) + ", the oldest this program works with");
  }
  // The library is expected directly inside that version folder.
  const fs::path library = folder / kRuntimeLibrary;
  if (!is_file(library)) {
    return make_error("its registry entry names " + shown + ", which holds no " + narrow(kRuntimeLibrary));
  }
  return library;
}

}  // namespace

std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text) {
  RuntimeVersion v{};
  std::size_t part = 0;
  std::size_t digits = 0;
  std::uint64_t value = 0;
  for (wchar_t c : text) {
    if (c == L'.') {
      if (digits == 0 || part == 3) return std::nullopt;
      v[part++] = static_cast<std::uint32_t>(value);
      value = 0;
      digits = 0;
    } else if (c >= L'0' && c <= L'9') {
      value = value * 10 + static_cast<std::uint64_t>(c - L'0');
      // The value is kept in 64 bits and checked after every digit, so "4294967296" is rejected
      // before it could wrap.
      if (value > UINT32_MAX) return std::nullopt;
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || part != 3) return std::nullopt;
  v[3] = static_cast<std::uint32_t>(value);
  return v;
}

Result<RuntimeLocation> locate_runtime(const fs::path& exe_folder) {
  // A loader beside the executable wins without further checks; any problem with it shows up only
  // in create_environment.
  if (const fs::path loader = exe_folder / kLoaderLibrary; is_file(loader)) {
    return RuntimeLocation{RuntimeLocation::Kind::loader, loader, {}, narrow(loader.wstring())};
  }

  // An empty variable counts as unset. A relative folder is resolved against the executable's
  // folder, not the current directory. If the variable is set but its library is missing, the
  // search stops with an error instead of falling back to the registry.
  if (const auto given = env_var(kBrowserFolderVariable); given && !given->empty()) {
    fs::path folder(*given);
    if (folder.is_relative()) folder = exe_folder / folder;
    const fs::path library = folder / kRuntimeLibrary;
    if (!is_file(library)) {
      return make_error("the WebView2 runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER is missing: " +
                        narrow(folder.wstring()) + " holds no " + narrow(kRuntimeLibrary) +
                        "; point the variable at a fixed-version runtime, or unset it to use the installed one" +
                        where_to_get("get"));
    }
    return RuntimeLocation{RuntimeLocation::Kind::fixed_version, library, folder, "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"};
  }

  struct Root {
    HKEY key;
    const char* name;
  };
  const Root roots[] = {{HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}, {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"}};
  std::optional<std::string> first_problem;
  // Order is channel, then HKEY_LOCAL_MACHINE before HKEY_CURRENT_USER, then the 32-bit view
  // before the 64-bit one. The first usable entry returns at once; unusable entries keep only the
  // first problem and the search goes on.
  for (const wchar_t* channel : kChannels) {
    const std::wstring key = std::wstring(kClientStateKey) + channel;
    for (const Root& root : roots) {
      for (const REGSAM view : {static_cast<REGSAM>(KEY_WOW64_32KEY), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
        const auto value = read_runtime_value(root.key, key, view);
        if (!value) continue;
        const std::string where = std::string(root.name) + "\\" + narrow(key);
        auto library = runtime_in(*value);
        if (library) return RuntimeLocation{RuntimeLocation::Kind::installed, std::move(*library), {}, where};
        if (!first_problem) first_problem = "the WebView2 runtime registered under " + where + " cannot be used: " + library.message();
      }
    }
  }
  // If entries were found but none was usable, the first problem is reported; otherwise the
  // runtime counts as not installed.
  if (first_problem) return make_error(*first_problem + where_to_get("reinstall"));
  return make_error("the WebView2 runtime is not installed (no " + narrow(kRuntimeValue) + " entry under " +
                    "HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER\\" + narrow(kClientStateKey) + narrow(kStableChannel) +
                    ")" + where_to_get("install"));
}

Result<fs::path> user_data_folder(std::string_view identifier) {
  // A non-empty variable is used as-is; otherwise the folder is <local app
  // data>\<identifier>\WebView2.
  if (const auto given = env_var(kUserDataFolderVariable); given && !given->empty()) return fs::path(*given);
  PWSTR local = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
  if (FAILED(hr)) {
    ::CoTaskMemFree(local);
    return make_error("the local application data folder is unknown: " + platform::win32::hresult_text(hr));
  }
  fs::path folder = fs::path(local) / fs::path(widen(identifier)) / L"WebView2";
  ::CoTaskMemFree(local);
  return folder;
}

Status create_environment(const RuntimeLocation& runtime, const fs::path& user_data,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler, HRESULT* outcome) {
  HRESULT unused = S_OK;
  // outcome is optional; without it, results go to a local. It starts as E_FAIL, so failures
  // before any entry point is called report E_FAIL.
  HRESULT& answer = outcome != nullptr ? *outcome : unused;
  answer = E_FAIL;
  // By full path; the runtime's own folder is searched for what it depends on.
  HMODULE module = ::LoadLibraryExW(runtime.library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    return make_error("cannot load " + narrow(runtime.library.wstring()) + ": " + platform::win32::last_error().message);
  }
  const std::wstring folder = user_data.wstring();
  HRESULT hr = S_OK;
  if (runtime.kind == RuntimeLocation::Kind::loader) {
    auto create = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptions>(
        reinterpret_cast<void*>(::GetProcAddress(module, kLoaderEntryPoint)));
    if (create == nullptr) {
      return make_error(narrow(runtime.library.wstring()) + " has no entry point " + kLoaderEntryPoint);
    }
    // The browser folder is null here, leaving the loader to choose the runtime itself; its
    // file-not-found result is turned into a "not installed" message.
    hr = create(nullptr, folder.c_str(), nullptr, handler);
    answer = hr;
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      return make_error("the WebView2 runtime is not installed (" + narrow(kLoaderLibrary) + " found none)" +
                        where_to_get("install"));
    }
  } else {
    auto create = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternal>(
        reinterpret_cast<void*>(::GetProcAddress(module, kEnvironmentEntryPoint)));
    if (create == nullptr) {
      return make_error(narrow(runtime.library.wstring()) + " has no entry point " + kEnvironmentEntryPoint +
                        where_to_get("reinstall"));
    }
    // The entry point is told whether the runtime is fixed-version or installed, following the
    // kind chosen in locate_runtime.
    const RuntimeType type =
        runtime.kind == RuntimeLocation::Kind::fixed_version ? RuntimeType::fixed_version : RuntimeType::installed;
    hr = create(1, type, folder.c_str(), nullptr, handler);
  }
  // Both branches store the entry point's HRESULT in outcome before the status is decided.
  answer = hr;
  if (FAILED(hr)) return make_error("the WebView2 environment cannot be created: " + platform::win32::hresult_text(hr));
  return Status::success();
}

}  // namespace kavel::shell::webview2
