#pragma once
// The `--scan` diagnostics dump: one pass of what the session monitor sees, and how agent control would
// reach each Claude Code session, as plain text lines. It reads the agents' and the daemon's files and
// may talk to the daemon over its pipes (a job list, a screen read); it sends no key and writes no file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

#include "control/mode_memory.h"
#include "ipc/daemon_outcome.h"
#include "monitor/discovery.h"
#include "monitor/proc_scan.h"
#include "platform/system.h"
#include "util/time.h"

namespace kavel::startup {

// Everything the dump reads from outside, so that tests can run it on a profile of their own with a
// scripted process scan, clock and power status.
struct ScanDumpEnv {
  std::filesystem::path profile;
  std::function<SystemTime()> clock = Clock::now;
  std::function<monitor::ProcScan()> scan;
  std::function<std::optional<platform::PowerStatus>()> power = platform::power_status;
  monitor::JobNameLookup job_name;  // empty: no job names
  ipc::DaemonTimings daemon_timings{};
  // Times the screen reads.
  std::function<std::chrono::steady_clock::time_point()> stopwatch = std::chrono::steady_clock::now;
  control::ModeMemory* modes = &control::mode_memory();
};

// The real machine, for the profile folder given.
ScanDumpEnv machine_scan_dump_env(const std::filesystem::path& profile);

// Writes the four sections. Stops early, without an error, once `out` fails (a reader that has gone).
void write_scan_dump(std::ostream& out, const ScanDumpEnv& env);

// The exit code of a dump that could not be written whole (its reader went away, say).
inline constexpr int kDumpNotWritten = 1;

// The dump of this machine for `--scan`, flushed before it returns; gives the exit code: 0, or
// kDumpNotWritten when writing failed (a process without any standard output discards the dump and
// gives 0). On the process's standard output, line feeds are written as they are on every system.
int run_scan_dump(std::ostream& out, const std::filesystem::path& profile);

}  // namespace kavel::startup
