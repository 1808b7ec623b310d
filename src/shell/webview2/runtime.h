#pragma once
// Finding the WebView2 runtime without the vendor's loader library, and starting its environment.
//
// In this order:
//   1. WebView2Loader.dll beside the executable (and only there: never through the search path), when it
//      is present; it does its own finding.
//   2. WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: a fixed-version runtime in that folder (relative to the
//      executable's folder when relative).
//   3. The installed (Evergreen) runtime: the EBWebView value of the runtime's client-state key, channels
//      stable, beta, dev, canary, each per machine then per user, each in the 32-bit then the 64-bit
//      registry view. The value is the runtime's versioned folder, whose name is its version.
// The runtime's library is loaded only when the environment is created, and stays loaded for the life of
// the process (unloading it while its browser processes may still call back is not safe).

#include <windows.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/webview2/webview2.h"
#include "util/result.h"

namespace kavel::shell::webview2 {

inline constexpr char kRuntimeDownload[] = "https://developer.microsoft.com/microsoft-edge/webview2/";
inline constexpr wchar_t kClientStateKey[] = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
inline constexpr wchar_t kStableChannel[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t kRuntimeValue[] = L"EBWebView";
inline constexpr wchar_t kRuntimeLibrary[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
inline constexpr wchar_t kLoaderLibrary[] = L"WebView2Loader.dll";
inline constexpr wchar_t kBrowserFolderVariable[] = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
inline constexpr wchar_t kUserDataFolderVariable[] = L"WEBVIEW2_USER_DATA_FOLDER";

using RuntimeVersion = std::array<std::uint32_t, 4>;
// The oldest runtime whose interfaces match the ones this program declares.
inline constexpr RuntimeVersion kMinimumRuntime{86, 0, 616, 0};

// "120.0.2210.91": four dot-separated decimal numbers, nothing else.
std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text);

struct RuntimeLocation {
  enum class Kind { loader, fixed_version, installed };
  Kind kind = Kind::installed;
  std::filesystem::path library;         // WebView2Loader.dll or EmbeddedBrowserWebView.dll
  std::filesystem::path browser_folder;  // the fixed-version runtime's folder
  std::string where;                     // for messages: the registry key or variable it came from
};

// Looks for the runtime as above, without loading it. The failure is one line that says what is missing and
// where to get it.
Result<RuntimeLocation> locate_runtime(const std::filesystem::path& exe_folder);

// WEBVIEW2_USER_DATA_FOLDER when set; else "<local application data>\<identifier>\WebView2".
Result<std::filesystem::path> user_data_folder(std::string_view identifier);

// Loads the runtime and asks it for an environment; the handler is called from the message loop of the
// calling thread, which must be a COM single-threaded apartment. A failure here means the handler will not
// be called; `outcome`, when given, gets the runtime's answer to the request (E_FAIL when it was never made).
Status create_environment(const RuntimeLocation& runtime, const std::filesystem::path& user_data,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler,
                          HRESULT* outcome = nullptr);

}  // namespace kavel::shell::webview2
