/*
 * Lists processes from a Toolhelp snapshot and fills each record with what the query asks for:
 * arguments and working folder from the process's parameters block, image path, start time, logon
 * session and whether it belongs to another user. Each helper opens its own handle with only the
 * access it needs, and a UniqueHandle closes it on return. A read that fails leaves its field
 * empty rather than failing the listing. The only record dropped is one whose process is found to
 * have ended while its arguments were read. The file also ends processes and reports this
 * process's id and session.
 */
#include "platform/processes.h"

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstring>
#include <limits>
#include <vector>

#include "platform/command_line.h"
#include "platform/win32/os_error.h"
#include "util/paths.h"

namespace kavel::platform {
namespace {

using win32::UniqueHandle;

// PROCESS_QUERY_INFORMATION | PROCESS_VM_READ: what reading another process's parameters block needs.
constexpr DWORD kReadParametersAccess = 0x410;
// These are byte offsets: the first into the process block, the other two into the parameters
// block it points to.
constexpr std::uint64_t kPebParametersOffset = 0x20;
constexpr std::uint64_t kCurrentDirectoryOffset = 0x38;
constexpr std::uint64_t kCommandLineOffset = 0x70;
// Compilation stops unless this structure has this size, which ties the fixed offsets above to one
// layout.
static_assert(sizeof(PROCESS_BASIC_INFORMATION) == 48);

std::string to_utf8(std::u16string_view s) { return utf16_to_utf8(s); }

std::string to_utf8(const wchar_t* s) {
  return to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), std::wcslen(s)));
}

// Reads exactly `size` bytes at `address` of the other process; anything less is a failure.
bool read_exact(HANDLE process, std::uint64_t address, void* out, std::size_t size) {
  // Rejects a null address, and an address whose last byte would pass the top of the address
  // space. For a 16-byte read, the address must be at most max minus 16.
  if (address == 0 || address > std::numeric_limits<std::uintptr_t>::max() - size) return false;
  SIZE_T got = 0;
  return ::ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)), out, size,
                             &got) != 0 &&
         got == size;
}

// One UTF-16 string of the process's parameters block, from the 16-byte descriptor at `offset` (a
// 16-bit byte length, a 16-bit maximum length, then the 8-byte buffer address). A zero address, a zero
// or odd length, or any short read gives nothing.
std::optional<std::u16string> read_parameters_string(HANDLE process, std::uint64_t offset) {
  PROCESS_BASIC_INFORMATION info{};
  ULONG got = 0;
  // The size actually written is checked, so a partly filled structure is never used.
  const NTSTATUS status = ::NtQueryInformationProcess(process, ProcessBasicInformation, &info, sizeof info, &got);
  // A negative NTSTATUS is a failure.
  if (status < 0 || got != sizeof info) return std::nullopt;
  const auto peb = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info.PebBaseAddress));
  // This check keeps the addition of the offset from wrapping.
  if (peb == 0 || peb > std::numeric_limits<std::uint64_t>::max() - kPebParametersOffset) return std::nullopt;

  std::uint64_t parameters = 0;
  // The parameters pointer is read from the other process, so a null pointer, or one that would
  // wrap when the offset is added, ends the read.
  if (!read_exact(process, peb + kPebParametersOffset, &parameters, sizeof parameters) || parameters == 0 ||
      parameters > std::numeric_limits<std::uint64_t>::max() - offset) {
    return std::nullopt;
  }
  unsigned char descriptor[16];
  if (!read_exact(process, parameters + offset, descriptor, sizeof descriptor)) return std::nullopt;
  std::uint16_t length = 0;
  std::uint64_t buffer = 0;
  // Only bytes 0 to 1 (the length) and 8 to 15 (the address) are used; the maximum length is
  // ignored.
  std::memcpy(&length, descriptor, sizeof length);
  std::memcpy(&buffer, descriptor + 8, sizeof buffer);
  if (length == 0 || length % 2 != 0 || buffer == 0) return std::nullopt;

  // The length is in bytes, so 14 bytes become 7 UTF-16 units, and the read fills them in place.
  std::u16string text(length / 2, u'\0');
  if (!read_exact(process, buffer, text.data(), length)) return std::nullopt;
  return text;
}

enum class ArgumentsRead { read, unreadable, gone };

// Appends the process's command-line arguments to out and reports whether they were read, could
// not be read, or the process no longer exists.
ArgumentsRead read_arguments(ProcessId pid, std::vector<std::string>& out) {
  UniqueHandle process(::OpenProcess(kReadParametersAccess, FALSE, pid));
  if (!process.valid()) {
    // Windows answers "invalid parameter" for an id that names no process (any more).
    return ::GetLastError() == ERROR_INVALID_PARAMETER && pid != 0 ? ArgumentsRead::gone : ArgumentsRead::unreadable;
  }
  const std::optional<std::u16string> line = read_parameters_string(process.get(), kCommandLineOffset);
  DWORD exit_code = 0;
  // This is checked after the read, so a process that ended mid-read counts as gone, not
  // unreadable. If the exit code cannot be queried, the process is taken as still running.
  if (::GetExitCodeProcess(process.get(), &exit_code) != 0 && exit_code != STILL_ACTIVE) return ArgumentsRead::gone;
  if (!line) return ArgumentsRead::unreadable;
  // The raw command line is split by Windows quoting rules, and each piece is converted
  // separately.
  for (const std::u16string& arg : split_windows_command_line(*line)) out.push_back(to_utf8(arg));
  return ArgumentsRead::read;
}

std::optional<std::filesystem::path> read_image_path(ProcessId pid) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  // The buffer holds 32768 wide characters. The call turns size from capacity into the count
  // written, which the resize then keeps.
  std::wstring buf(32768, L'\0');
  DWORD size = static_cast<DWORD>(buf.size());
  if (::QueryFullProcessImageNameW(process.get(), 0, buf.data(), &size) == 0 || size == 0) return std::nullopt;
  buf.resize(size);
  return std::filesystem::path(buf);
}

// The user a process runs as, from its token; nothing when the token cannot be read (a process of
// another user, or an elevated one seen from outside its elevation).
std::optional<std::vector<unsigned char>> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (::OpenProcessToken(process, TOKEN_QUERY, &raw) == 0) return std::nullopt;
  UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  // The first call only asks for the size. An answer smaller than a TOKEN_USER means there is
  // nothing usable to read.
  if (size < sizeof(TOKEN_USER)) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) == 0) return std::nullopt;
  // The SID points into the buffer. Copying its bytes out lets two users be compared by value
  // after the buffer is gone.
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  if (sid == nullptr || ::IsValidSid(sid) == 0) return std::nullopt;
  const DWORD length = ::GetLengthSid(sid);
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + length);
}

// Gives nothing when this process's own user is unknown, the other process cannot be opened, or
// its token cannot be read. Otherwise it says whether the two SIDs match byte for byte.
std::optional<bool> same_user_as(ProcessId pid, const std::optional<std::vector<unsigned char>>& own) {
  if (!own) return std::nullopt;
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  const std::optional<std::vector<unsigned char>> theirs = token_user(process.get());
  if (!theirs) return std::nullopt;
  return *theirs == *own;
}

// 100-nanosecond steps from 1601 to 1970, the two epochs of FILETIME and of Unix time.
constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ULL;

// FILETIME counts 100-nanosecond steps since 1601. Subtracting the 1970 offset and dividing by
// 10000 gives milliseconds since the Unix epoch. For example, 15,000,000 steps past the offset
// become 1500 ms. A creation time before 1970 gives nothing.
std::optional<ProcessStart> read_start(ProcessId pid) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (::GetProcessTimes(process.get(), &created, &exited, &kernel, &user) == 0) return std::nullopt;
  const std::uint64_t t = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  if (t < kUnixEpochInFileTime) return std::nullopt;
  return ProcessStart{std::nullopt, static_cast<std::int64_t>((t - kUnixEpochInFileTime) / 10000)};
}

std::optional<std::uint32_t> session_of(ProcessId pid) {
  DWORD session = 0;
  if (::ProcessIdToSessionId(pid, &session) == 0) return std::nullopt;
  return session;
}

}  // namespace

// The snapshot tells no start time, so every refresh reads every process afresh.
ProcessListing list_processes(const ProcessQuery& query, const ProcessTable* /*earlier*/) {
  // Every record gets an empty stamp pushed right after it, so processes and stamps stay the same
  // length and index for index.
  ProcessListing out;
  std::optional<std::uint32_t> own_session;
  std::optional<std::vector<unsigned char>> own_user;
  if (query.owners) {
    // This process's own session and user are read once, before the loop, and then compared with
    // every process.
    own_session = session_of(::GetCurrentProcessId());
    own_user = token_user(::GetCurrentProcess());
  }
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  // A failed snapshot gives an empty listing, not an error.
  if (!snapshot.valid()) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more != 0; more = ::Process32NextW(snapshot.get(), &entry)) {
    ProcessRecord record;
    record.pid = entry.th32ProcessID;
    // A parent id of 0 leaves parent unset.
    if (entry.th32ParentProcessID != 0) record.parent = entry.th32ParentProcessID;
    record.name = to_utf8(entry.szExeFile);
    // A process the filter refuses is still listed, but with only its id, parent and name.
    if (query.look_into != nullptr && !query.look_into(record.name)) {
      out.processes.push_back(std::move(record));
      out.stamps.emplace_back();
      continue;
    }
    // Only a process that ended during the argument read is left out; unreadable arguments leave
    // the vector empty.
    if (query.arguments && read_arguments(record.pid, record.arguments) == ArgumentsRead::gone) continue;
    if (query.image_paths) record.image_path = read_image_path(record.pid);
    if (query.start_times) record.start = read_start(record.pid);
    if (query.logon_sessions || query.owners) {
      const std::optional<std::uint32_t> session = session_of(record.pid);
      if (query.logon_sessions && session) record.logon_session = *session;
      if (query.owners) {
        // Another session settles it without opening the process.
        const bool other_session = own_session && session && *own_session != *session;
        // When the sessions differ, the token is never opened and nothing is passed as the user
        // comparison.
        record.foreign = is_foreign_process(own_session, session,
                                            other_session ? std::nullopt : same_user_as(record.pid, own_user));
      }
    }
    out.processes.push_back(std::move(record));
    out.stamps.emplace_back();
  }
  return out;
}

// Uses the same parameters-block read as the arguments, but at the current-directory descriptor. A
// process that cannot be opened with read access gives nothing.
std::optional<std::string> read_working_folder(ProcessId pid) {
  UniqueHandle process(::OpenProcess(kReadParametersAccess, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  const std::optional<std::u16string> folder = read_parameters_string(process.get(), kCurrentDirectoryOffset);
  if (!folder) return std::nullopt;
  return working_folder_from_text(to_utf8(*folder));
}

Status end_process(ProcessId pid) {
  UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  if (!process.valid()) return win32::last_error();
  // The process is ended with exit code 1. Either failure returns the system's message for the
  // last error.
  if (::TerminateProcess(process.get(), 1) == 0) return win32::last_error();
  return Status::success();
}

ProcessId current_process_id() { return ::GetCurrentProcessId(); }

// Windows session ids are 32-bit, so widening them to 64 bits loses nothing.
std::optional<std::uint64_t> current_logon_session() {
  DWORD session = 0;
  if (::ProcessIdToSessionId(::GetCurrentProcessId(), &session) == 0) return std::nullopt;
  return session;
}

// A logon session has one interactive desktop, and the session already tells copies apart.
std::optional<std::string> current_desktop() { return std::nullopt; }

}  // namespace kavel::platform
