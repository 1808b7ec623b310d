// The real program's dump on Windows: a windowed executable whose standard output is a pipe, with the
// profile folder from USERPROFILE. Its lines end in a line feed alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "main/scan_dump.h"
#include "platform/win32/os_error.h"
#include "scan_dump/dump_lines.h"
#include "support/temp_folder.h"
#include "util/paths.h"
#include "util/time.h"

namespace kavel::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::win32::UniqueHandle;

fs::path own_folder() {
  std::wstring buf(32768, L'\0');
  buf.resize(::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return fs::path(buf).parent_path();
}

fs::path program() { return own_folder().parent_path().parent_path() / "src" / "glimmerdeck.exe"; }

// The subsystem field of an executable's PE header; 0 when the file is not a PE image.
WORD pe_subsystem(const fs::path& exe) {
  std::ifstream in(exe, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  IMAGE_DOS_HEADER dos{};
  if (bytes.size() < sizeof dos) return 0;
  std::memcpy(&dos, bytes.data(), sizeof dos);
  const auto at = static_cast<std::size_t>(dos.e_lfanew);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || at > bytes.size() || bytes.size() - at < sizeof(IMAGE_NT_HEADERS64)) {
    return 0;
  }
  IMAGE_NT_HEADERS64 nt{};
  std::memcpy(&nt, bytes.data() + at, sizeof nt);
  return nt.Signature == IMAGE_NT_SIGNATURE ? nt.OptionalHeader.Subsystem : 0;
}

// Started from the desktop, a console program would open a console window beside the notch.
TEST(ScanDumpProgram, IsAWindowedExecutable) {
  EXPECT_EQ(pe_subsystem(program()), IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST(ScanDumpProgram, WritesTheDumpOfTheProfileInUserprofileToAPipe) {
  kavel::testing::TempFolder profile;
  const SystemTime now = std::chrono::floor<std::chrono::seconds>(Clock::now());
  const fs::path transcript =
      profile.write(".claude/projects/-work-app/aa11bb22-0000-4000-8000-000000000001.jsonl",
                    "{\"type\":\"user\",\"timestamp\":\"" + format_rfc3339(now - 90s) +
                        "\",\"message\":{\"role\":\"user\",\"content\":\"Go on\"}}\n");
  kavel::testing::set_modified(transcript, now - 90s);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  UniqueHandle reader(read_end);
  UniqueHandle writer(write_end);
  ASSERT_TRUE(::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0));

  std::wstring old_profile(32768, L'\0');
  old_profile.resize(::GetEnvironmentVariableW(L"USERPROFILE", old_profile.data(), 32768));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"USERPROFILE", profile.path().c_str()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::wstring command = L"\"" + program().wstring() + L"\" --respawn=2 --scan";
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        profile.path().c_str(), &startup, &info);
  ::SetEnvironmentVariableW(L"USERPROFILE", old_profile.empty() ? nullptr : old_profile.c_str());
  ASSERT_TRUE(started) << platform::win32::last_error().message;
  UniqueHandle process(info.hProcess);
  ::CloseHandle(info.hThread);
  writer = UniqueHandle();  // the program holds the only write end now

  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  ASSERT_EQ(::WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  ::GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 0u);

  EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  const Lines lines = split_lines(out);
  ASSERT_FALSE(lines.empty()) << out;
  EXPECT_EQ(lines.front(), "== process discovery ==") << out;
  // No process keeps the session live, so it is not listed; its one minute counts.
  EXPECT_EQ(section(lines, "== sessions =="), Lines{}) << out;
  EXPECT_EQ(section(lines, "== stats =="), Lines{"5h: 0% active 1m / 24h: 0% active 1m / 7d: 0% active 1m"}) << out;
  EXPECT_EQ(section(lines, "== battery ==").size(), 1u) << out;
}

// Runs `glimmerdeck --scan` on an empty profile with the standard handles given; its exit code.
DWORD dump_exit_code(STARTUPINFOW startup, BOOL inherit_handles, DWORD flags) {
  kavel::testing::TempFolder profile;
  std::wstring old_profile(32768, L'\0');
  old_profile.resize(::GetEnvironmentVariableW(L"USERPROFILE", old_profile.data(), 32768));
  EXPECT_TRUE(::SetEnvironmentVariableW(L"USERPROFILE", profile.path().c_str()));
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  std::wstring command = L"\"" + program().wstring() + L"\" --scan";
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, inherit_handles, flags, nullptr,
                                        profile.path().c_str(), &startup, &info);
  ::SetEnvironmentVariableW(L"USERPROFILE", old_profile.empty() ? nullptr : old_profile.c_str());
  EXPECT_TRUE(started) << platform::win32::last_error().message;
  if (!started) return 0xFFFFFFFFu;
  UniqueHandle process(info.hProcess);
  ::CloseHandle(info.hThread);
  EXPECT_EQ(::WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0xFFFFFFFFu;
  ::GetExitCodeProcess(info.hProcess, &code);
  return code;
}

// Started from the desktop the program has no standard output at all: the dump goes nowhere and the
// program still ends with 0.
TEST(ScanDumpProgram, WithoutAStandardOutputTheDumpIsDiscarded) {
  EXPECT_EQ(dump_exit_code(STARTUPINFOW{}, FALSE, DETACHED_PROCESS), 0u);  // all three handles left empty
}

// `glimmerdeck --scan | head -1`: the reader has gone, so the dump is not whole and the program says so
// with its exit code.
TEST(ScanDumpProgram, AReaderThatHasGoneEndsTheDumpWithAnErrorCode) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ::CloseHandle(read_end);
  UniqueHandle writer(write_end);
  STARTUPINFOW startup{};
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  EXPECT_EQ(dump_exit_code(startup, TRUE, 0), static_cast<DWORD>(kDumpNotWritten));
}

}  // namespace
}  // namespace kavel::startup
