#pragma once
// The /proc files the process table reads, parsed: any process can put almost anything in them (its name,
// its arguments, its environment), so the parsers take bytes and never trust them. And the links there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.h"

namespace kavel::platform {

// /proc/<pid>/stat: fills the name and the parent of `record`, and with `stamp` its start time and the
// marks exec sets (a stamp left unknown when the line ends early or a field is not a number); false
// when the text is not of that form or the process has ended (a zombie, or one being torn down).
bool parse_proc_stat(std::string_view stat, ProcessRecord& record, ProcessStamp* stamp = nullptr);
// The controlling terminal's device number in a /proc/<pid>/stat line (0 for none); nothing when the line
// is not of that form.
std::optional<std::uint64_t> proc_stat_terminal(std::string_view stat);

// /proc/<pid>/cmdline and /proc/<pid>/environ: NUL-separated strings, invalid UTF-8 replaced.
std::vector<std::string> split_proc_strings(std::string_view bytes);

// What a symbolic link names, as the system gives it; nothing when it cannot be read (errno says why).
std::optional<std::string> read_link(const std::string& path);

// The executable file of a process, from its link `exe_link` ("/proc/<pid>/exe", or "/proc/self/exe"). The
// kernel marks the file of a running program " (deleted)" once it was replaced or removed, as every package
// upgrade and every rebuild replaces it: the mark is dropped, so that the program keeps its own name (and the
// name is the new file's, the program a fresh start runs). A file that is really so named is the program
// itself, and keeps its whole name.
std::optional<std::string> read_executable_link(const std::string& exe_link);

}  // namespace kavel::platform
