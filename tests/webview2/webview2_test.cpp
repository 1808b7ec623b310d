// The Windows shell's WebView2 side under Wine, which has no WebView2 runtime: the declared interfaces'
// vtable slots, the runtime locator against registry entries this test writes in its own prefix, and the
// real program against the stand-in runtime library: its whole start-up, the page's road through the
// bridge, the notch window, the single instance, the watchdog, and the clean failures without a runtime.

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/os_error.h"
#include "shell/webview2/runtime.h"
#include "shell/webview2/webview2.h"
#include "support/eventually.h"
#include "support/temp_folder.h"
#include "webview2/test_support.h"

namespace kavel::shell::webview2 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::win32::narrow;
using namespace testing;

// ---- Vtable slots ----

// A pointer to a virtual member function holds 1 + the slot's byte offset in the vtable (g++'s C++ ABI,
// which mingw-w64 uses too).
template <class M>
std::ptrdiff_t slot_of(M method) {
  // The two fields follow the layout the g++ ABI gives a pointer to member function: the code
  // word, then the adjustment added to `this`. Only the code word is read here.
  struct Raw {
    std::uintptr_t ptr;
    std::ptrdiff_t adjust;
  };
  // If a member pointer of type M has any other size, compilation stops here instead of misreading
  // its bytes.
  static_assert(sizeof(M) == sizeof(Raw));
  Raw raw{};
  // A member pointer cannot be cast to an integer, so its bytes are copied into Raw instead.
  std::memcpy(&raw, &method, sizeof raw);
  // A slot's byte offset is a multiple of the pointer size, so a virtual method's code word leaves
  // remainder 1. A plain function address, which is a non-virtual method, fails this check.
  EXPECT_EQ(raw.ptr % sizeof(void*), 1u) << "not a virtual function";
  // Worked example on 64-bit: slot 3 sits at byte 24, so the code word is 25. (25 - 1) / 8 gives
  // slot 3.
  return static_cast<std::ptrdiff_t>((raw.ptr - 1) / sizeof(void*));
}

// Each row pairs the slot measured from the declared interface with the expected index. Slots 0 to
// 2 belong to IUnknown, which is why every handler's Invoke is expected at 3. A row that disagrees
// means calls through that interface would land on the wrong method.
TEST(WebView2Interfaces, EveryMethodSitsInItsPublishedSlot) {
  const std::pair<std::ptrdiff_t, std::ptrdiff_t> slots[] = {
      {slot_of(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
      {slot_of(&ICoreWebView2Environment::CreateWebResourceResponse), 4},
      {slot_of(&ICoreWebView2Environment::get_BrowserVersionString), 5},
      {slot_of(&ICoreWebView2Controller::put_IsVisible), 4},
      {slot_of(&ICoreWebView2Controller::put_Bounds), 6},
      {slot_of(&ICoreWebView2Controller::MoveFocus), 12},
      {slot_of(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
      {slot_of(&ICoreWebView2Controller::Close), 24},
      {slot_of(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {slot_of(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27},
      {slot_of(&ICoreWebView2::get_Settings), 3},
      {slot_of(&ICoreWebView2::Navigate), 5},
      {slot_of(&ICoreWebView2::add_NavigationStarting), 7},
      {slot_of(&ICoreWebView2::add_ProcessFailed), 25},
      {slot_of(&ICoreWebView2::remove_ProcessFailed), 26},
      {slot_of(&ICoreWebView2::Reload), 31},
      {slot_of(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
      {slot_of(&ICoreWebView2::ExecuteScript), 29},
      {slot_of(&ICoreWebView2::PostWebMessageAsString), 33},
      {slot_of(&ICoreWebView2::add_WebMessageReceived), 34},
      {slot_of(&ICoreWebView2::add_NewWindowRequested), 44},
      {slot_of(&ICoreWebView2::add_WebResourceRequested), 55},
      {slot_of(&ICoreWebView2::AddWebResourceRequestedFilter), 57},
      {slot_of(&ICoreWebView2::RemoveWebResourceRequestedFilter), 58},
      {slot_of(&ICoreWebView2Settings::put_IsScriptEnabled), 4},
      {slot_of(&ICoreWebView2Settings::put_IsWebMessageEnabled), 6},
      {slot_of(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10},
      {slot_of(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
      {slot_of(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14},
      {slot_of(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16},
      {slot_of(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18},
      {slot_of(&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled), 20},
      {slot_of(&ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled), 24},
      {slot_of(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
      {slot_of(&ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson), 4},
      {slot_of(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
      {slot_of(&ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3},
      {slot_of(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5},
      {slot_of(&ICoreWebView2WebResourceRequestedEventArgs::get_ResourceContext), 7},
      {slot_of(&ICoreWebView2WebResourceRequest::get_Uri), 3},
      {slot_of(&ICoreWebView2WebResourceRequest::get_Method), 5},
      {slot_of(&ICoreWebView2WebResourceResponse::put_ReasonPhrase), 9},
      {slot_of(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3},
      {slot_of(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
      {slot_of(&ICoreWebView2NewWindowRequestedEventArgs::get_Uri), 3},
      {slot_of(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
      {slot_of(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
      {slot_of(&ICoreWebView2WebResourceRequestedEventHandler::Invoke), 3},
      {slot_of(&ICoreWebView2ProcessFailedEventHandler::Invoke), 3},
      {slot_of(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind), 3},
  };
  // The rows carry no method names, so the failure message gives the row index to find the method.
  for (std::size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i].first, slots[i].second) << "row " << i;
}

// ---- Runtime versions ----

TEST(RuntimeVersion, FourDecimalNumbersAndNothingElse) {
  // A well-formed string gives its four parts in order. RuntimeVersion compares as a whole.
  EXPECT_EQ(parse_runtime_version(L"120.0.2210.91"), (RuntimeVersion{120, 0, 2210, 91}));
  // The minimum-runtime constant equals what its dotted string parses to.
  EXPECT_EQ(parse_runtime_version(L"86.0.616.0"), kMinimumRuntime);
  // Rejected inputs include: empty, too few or too many parts, an empty part, text before or after
  // the numbers, a part too long to fit, and a plain folder name.
  for (const wchar_t* bad : {L"", L"120", L"120.0.2210", L"120.0.2210.91.1", L"120..2210.91", L"120.0.2210.", L".0.0.1",
                             L"v120.0.2210.91", L"120.0.2210.91 beta", L"1.2.3.99999999999", L"Application"}) {
    // narrow turns the wide input into text for the failure message.
    EXPECT_EQ(parse_runtime_version(bad), std::nullopt) << narrow(bad);
  }
}

// ---- The locator against this prefix's registry ----

const std::wstring kBetaKey = std::wstring(kClientStateKey) + L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";


// Runtime entries written for one test and removed after it, in every place the locator looks.
class RuntimeRegistry {
 public:
  // The constructor clears as well as the destructor, so entries left behind by a run that was cut
  // short cannot steer the next test.
  RuntimeRegistry() { clear(); }
  ~RuntimeRegistry() { clear(); }
  // Copying is not allowed, so only one object owns clearing the entries.
  RuntimeRegistry(const RuntimeRegistry&) = delete;
  RuntimeRegistry& operator=(const RuntimeRegistry&) = delete;

  // The view flag, KEY_WOW64_32KEY or KEY_WOW64_64KEY, picks which registry view the key is
  // created in. A failed ASSERT returns only from this helper, not from the calling test.
  static void write(HKEY root, const std::wstring& key, REGSAM view, const std::wstring& value) {
    HKEY k = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The byte count includes the terminating null. For example, a 4-character path is written as
    // 10 bytes, and an empty value is written as 2 bytes.
    ASSERT_EQ(::RegSetValueExW(k, kRuntimeValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ::RegCloseKey(k);
  }

 private:
  // This deletes both keys in both views under both roots: 8 deletions. Their results are ignored
  // because most of those keys are absent.
  static void clear() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_32KEY), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
        for (const std::wstring& key : {kStableKey, kBetaKey}) ::RegDeleteKeyExW(root, key.c_str(), view, 0);
      }
    }
  }
};

// A runtime folder as the installer lays it out: "<root>\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll".
fs::path install_stand_in(const kavel::testing::TempFolder& root, const std::wstring& version) {
  // The version is the folder's own name. The locator reads the version from that name, which the
  // "Application" case below shows.
  const fs::path folder = root.path() / "runtime" / version;
  fs::create_directories(folder / "EBWebView" / "x64");
  // kRuntimeLibrary is joined onto the version folder, so it is a path relative to it.
  // overwrite_existing lets one test install into the same folder twice.
  fs::copy_file(stand_in_library(), folder / kRuntimeLibrary, fs::copy_options::overwrite_existing);
  return folder;
}

// The fixture's registry_ clears every entry before each test and after it. temp_ holds the
// runtime folders the tests lay out.
class Locator : public ::testing::Test {
 protected:
  // The browser-folder variable overrides the registry, so it is unset before and after each test.
  // This keeps a value from the environment, or one set by a test, from reaching the next test.
  void SetUp() override { ::SetEnvironmentVariableW(kBrowserFolderVariable, nullptr); }
  void TearDown() override { ::SetEnvironmentVariableW(kBrowserFolderVariable, nullptr); }

  RuntimeRegistry registry_;
  kavel::testing::TempFolder temp_;
};

// Five cases: each of the four root and view pairs under the stable key, then the beta channel's
// key.
TEST_F(Locator, FindsTheInstalledRuntimePerUserPerMachineAndInEitherView) {
  const fs::path folder = install_stand_in(temp_, L"120.0.2210.91");
  struct Case {
    HKEY root;
    REGSAM view;
    const std::wstring* key;
    const char* where;
  };
  // where is text the locator's description must contain. The beta row expects its key's GUID, so
  // the description names the key it read, not only the root.
  const Case cases[] = {
      {HKEY_CURRENT_USER, KEY_WOW64_32KEY, &kStableKey, "HKEY_CURRENT_USER\\"},
      {HKEY_CURRENT_USER, KEY_WOW64_64KEY, &kStableKey, "HKEY_CURRENT_USER\\"},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, &kStableKey, "HKEY_LOCAL_MACHINE\\"},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, &kStableKey, "HKEY_LOCAL_MACHINE\\"},
      {HKEY_CURRENT_USER, KEY_WOW64_32KEY, &kBetaKey, "{2CD8A007"},
  };
  for (const Case& c : cases) {
    // A local RuntimeRegistry clears on entry and on exit, so each case sees only the single entry
    // it writes.
    RuntimeRegistry one;
    RuntimeRegistry::write(c.root, *c.key, c.view, folder.wstring());
    // The program folder passed here holds no loader and the variable is unset, so only the
    // registry can supply the runtime.
    const auto found = locate_runtime(temp_.path());
    ASSERT_TRUE(found.ok()) << c.where << ": " << found.message();
    EXPECT_EQ(found->kind, RuntimeLocation::Kind::installed);
    EXPECT_EQ(found->library, folder / kRuntimeLibrary);
    EXPECT_NE(found->where.find(c.where), std::string::npos) << found->where;
  }
}

// The per-user entry has the newer version (121 against 120). It still loses to the machine-wide
// entry.
TEST_F(Locator, MachineWideComesFirstAndAnUnusableEntryGivesWayToAUsableOne) {
  const fs::path user = install_stand_in(temp_, L"121.0.1.1");
  const fs::path machine = install_stand_in(temp_, L"120.0.2210.91");
  RuntimeRegistry::write(HKEY_CURRENT_USER, kStableKey, KEY_WOW64_32KEY, user.wstring());
  RuntimeRegistry::write(HKEY_LOCAL_MACHINE, kStableKey, KEY_WOW64_32KEY, machine.wstring());
  EXPECT_EQ(locate_runtime(temp_.path())->library, machine / kRuntimeLibrary);

  // Overwriting the machine entry with a folder that does not exist makes the locator fall back to
  // the per-user entry. It does not fail.
  RuntimeRegistry::write(HKEY_LOCAL_MACHINE, kStableKey, KEY_WOW64_32KEY, (temp_.path() / "gone" / "120.0.1.1").wstring());
  EXPECT_EQ(locate_runtime(temp_.path())->library, user / kRuntimeLibrary);
}

// Each case writes at most one per-user stable entry and checks the failure message for each
// expected phrase.
TEST_F(Locator, UnusableEntriesSayWhatIsWrongAndWhereToGetTheRuntime) {
  const fs::path old = install_stand_in(temp_, L"80.0.361.111");
  const fs::path unversioned = temp_.path() / "runtime" / "Application";
  fs::create_directories(unversioned / "EBWebView" / "x64");
  struct Case {
    std::optional<std::wstring> value;  // none: no entry at all
    std::vector<std::string> said;
  };
  // Cases: no entry, a folder without the library, a folder that is not named as a version, a
  // version below the minimum, and an empty value.
  const Case cases[] = {
      {std::nullopt, {"the WebView2 runtime is not installed", "HKEY_CURRENT_USER", narrow(kStableChannel), "install the"}},
      {(temp_.path() / "missing" / "120.0.2210.91").wstring(),
       {"cannot be used", "holds no EBWebView\\x64\\EmbeddedBrowserWebView.dll", "reinstall the"}},
      {unversioned.wstring(), {"cannot be used", "is not a version number", "reinstall the"}},
      {old.wstring(), {"80.0.361.111 is older than 86.0.616.0"}},
      {L"", {"its registry entry is empty"}},
  };
  // Every case must fail, every message must include the download address, and every message must
  // be a single line.
  for (const Case& c : cases) {
    RuntimeRegistry one;
    if (c.value) RuntimeRegistry::write(HKEY_CURRENT_USER, kStableKey, KEY_WOW64_32KEY, *c.value);
    const auto found = locate_runtime(temp_.path());
    // A case with no entry is labelled "(no entry)" in the failure output.
    ASSERT_FALSE(found.ok()) << narrow(c.value.value_or(L"(no entry)"));
    for (const std::string& part : c.said) EXPECT_NE(found.message().find(part), std::string::npos) << found.message();
    EXPECT_NE(found.message().find(kRuntimeDownload), std::string::npos) << found.message();
    EXPECT_EQ(found.message().find('\n'), std::string::npos);
  }
}

// The registry entry stays usable throughout, so each success below shows that a higher-priority
// source won over it.
TEST_F(Locator, TheBrowserFolderVariableAndALoaderBesideTheProgramComeFirst) {
  const fs::path installed = install_stand_in(temp_, L"120.0.2210.91");
  RuntimeRegistry::write(HKEY_CURRENT_USER, kStableKey, KEY_WOW64_32KEY, installed.wstring());
  const fs::path exe_folder = temp_.path() / "app";
  fs::create_directories(exe_folder);

  // The fixed folder holds an older version (119) than the installed one (120), yet it is chosen.
  const fs::path fixed = install_stand_in(temp_, L"119.0.1.1");
  ::SetEnvironmentVariableW(kBrowserFolderVariable, fixed.c_str());
  auto found = locate_runtime(exe_folder);
  ASSERT_TRUE(found.ok()) << found.message();
  EXPECT_EQ(found->kind, RuntimeLocation::Kind::fixed_version);
  EXPECT_EQ(found->library, fixed / kRuntimeLibrary);

  // Relative to the program's folder.
  ::SetEnvironmentVariableW(kBrowserFolderVariable, L"..\\runtime\\119.0.1.1");
  found = locate_runtime(exe_folder);
  ASSERT_TRUE(found.ok()) << found.message();
  EXPECT_TRUE(fs::equivalent(found->library, fixed / kRuntimeLibrary));

  ::SetEnvironmentVariableW(kBrowserFolderVariable, (temp_.path() / "nowhere").c_str());
  // A variable that names a missing folder makes the locator fail with a message naming the
  // variable. It does not fall back to the registry entry that exists.
  found = locate_runtime(exe_folder);
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.message().find("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), std::string::npos) << found.message();
  EXPECT_NE(found.message().find(kRuntimeDownload), std::string::npos) << found.message();

  // The vendor's loader beside the program is used whatever else there is.
  temp_.write("app/WebView2Loader.dll", "MZ");
  // A two-byte file is enough for locate_runtime to report the loader, and it wins over the
  // variable and the registry entry.
  found = locate_runtime(exe_folder);
  ASSERT_TRUE(found.ok()) << found.message();
  EXPECT_EQ(found->kind, RuntimeLocation::Kind::loader);
  EXPECT_EQ(found->library, exe_folder / kLoaderLibrary);
}

// The variable is process-wide, so it is unset at the start and unset again at the end.
TEST(UserDataFolder, UnderLocalApplicationDataUnlessTheVariableSaysOtherwise) {
  ::SetEnvironmentVariableW(kUserDataFolderVariable, nullptr);
  // SHGetKnownFolderPath allocates the string, which must be released with CoTaskMemFree once it
  // is copied into the path.
  PWSTR local = nullptr;
  ASSERT_EQ(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local), S_OK);
  const fs::path expected = fs::path(local) / "dev.quillmoore.windows" / "WebView2";
  ::CoTaskMemFree(local);
  // Without the variable, the folder is the application id under LocalAppData, followed by
  // "WebView2".
  EXPECT_EQ(user_data_folder("dev.quillmoore.windows").value(), expected);
  ::SetEnvironmentVariableW(kUserDataFolderVariable, L"D:\\elsewhere");
  // The variable's value is used as it is, with no application id appended.
  EXPECT_EQ(user_data_folder("dev.quillmoore.windows").value(), fs::path(L"D:\\elsewhere"));
  ::SetEnvironmentVariableW(kUserDataFolderVariable, nullptr);
}

// ---- The program's imports ----


// The names of the libraries an executable imports from, upper-cased.
std::vector<std::string> imported_libraries(const std::string& image) {
  // The function goes from the DOS header, through e_lfanew, to the 64-bit NT headers, then the
  // section table, then the import directory. Each descriptor's name is read from there. A file
  // too short for the headers gives an empty list.
  std::vector<std::string> names;
  IMAGE_DOS_HEADER dos{};
  if (image.size() < sizeof dos) return names;
  std::memcpy(&dos, image.data(), sizeof dos);
  IMAGE_NT_HEADERS64 nt{};
  // The NT headers must fit inside the file before they are copied.
  if (static_cast<std::size_t>(dos.e_lfanew) + sizeof nt > image.size()) return names;
  std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof nt);
  // The section table starts right after the optional header. Its size is read from the file
  // header rather than taken from sizeof.
  const auto sections_at = static_cast<std::size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                           nt.FileHeader.SizeOfOptionalHeader;
  std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
  std::memcpy(sections.data(), image.data() + sections_at, sections.size() * sizeof(IMAGE_SECTION_HEADER));
  // This maps an RVA to a file offset through the section that contains it. For example, a section
  // at RVA 0x3000 with raw data at 0x400 maps RVA 0x3010 to 0x410. The result 0 means no section
  // matched, and it ends the loop below.
  const auto file_offset = [&](DWORD rva) -> std::size_t {
    for (const auto& s : sections) {
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData)) {
        return rva - s.VirtualAddress + s.PointerToRawData;
      }
    }
    return 0;
  };
  const DWORD imports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  // The walk stops when the import RVA maps to no section, or when the next descriptor would run
  // past the end of the file.
  for (std::size_t at = file_offset(imports); at != 0 && at + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= image.size();
       at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR d{};
    std::memcpy(&d, image.data() + at, sizeof d);
    // The descriptor list ends with a zeroed entry, detected here by its Name being 0.
    if (d.Name == 0) break;
    std::string name(image.c_str() + file_offset(d.Name));
    // Names are upper-cased because the file may spell a library in any case, and the lists below
    // are upper-case.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  return names;
}

// program() goes two folders up from the test binary's folder into src.
TEST(ProgramImage, ImportsOnlyTheSystemsOwnLibraries) {
  const std::vector<std::string> imports = imported_libraries(read_file(program()));
  // A missing or unreadable program gives an empty file, then no imports, and fails here, so the
  // loop below is never checked against an empty list.
  ASSERT_FALSE(imports.empty());
  const std::set<std::string> system = {"KERNEL32.DLL", "USER32.DLL",   "GDI32.DLL",   "ADVAPI32.DLL", "SHELL32.DLL",
                                        "OLE32.DLL",    "OLEAUT32.DLL", "DWMAPI.DLL",  "SHCORE.DLL",   "SHLWAPI.DLL",
                                        "VERSION.DLL",  "NTDLL.DLL",    "MSVCRT.DLL",  "COMBASE.DLL",  "WS2_32.DLL",
                                        "RUNTIMEOBJECT.DLL", "BCRYPT.DLL", "CRYPT32.DLL", "IMM32.DLL"};
  for (const std::string& name : imports) {
    // rfind with position 0 only matches at the start, so this is a prefix test for API set names.
    const bool api_set = name.rfind("API-MS-WIN-", 0) == 0;
    EXPECT_TRUE(api_set || system.contains(name)) << name << " is not part of Windows";
  }
  // The runtime is found and loaded at run time, never linked.
  for (const char* never : {"WEBVIEW2LOADER.DLL", "EMBEDDEDBROWSERWEBVIEW.DLL", "LIBSTDC++-6.DLL",
                            "LIBGCC_S_SEH-1.DLL", "LIBWINPTHREAD-1.DLL"}) {
    // The runtime's own libraries must not be imported, and neither may the gcc and winpthread
    // runtime libraries.
    EXPECT_EQ(std::count(imports.begin(), imports.end(), never), 0) << never;
  }
}

}  // namespace
}  // namespace kavel::shell::webview2
