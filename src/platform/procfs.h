// Readers of a Linux /proc tree. Each takes the tree's root so that fixture
// trees can stand in for the host's /proc. Implemented on Linux only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace orv::platform {

// The process of <proc_root>/<pid>: its program file's base name from the
// "exe" link (" (deleted)" dropped); when the link cannot be read (kernel
// threads, other users' processes), the kernel's command name ("comm"),
// completed from the base name of the first argument of "cmdline" when it
// was cut at 15 characters and that name begins with it. False when the process vanished or its
// command name cannot be read.
bool ReadProcProcess(const std::string& proc_root, std::uint32_t pid, ProcessEntry* out);
// Every numeric folder of proc_root in ascending id order; processes that
// vanish mid-read are skipped. False when proc_root cannot be listed.
bool ReadProcSnapshot(const std::string& proc_root, std::vector<ProcessEntry>* out);
// User and kernel times from <proc_root>/<pid>/stat, fields read after the
// last ')' (a command name may hold blanks and parentheses), converted from
// ticks_per_second clock ticks to milliseconds.
bool ReadProcTimes(const std::string& proc_root, std::uint32_t pid, long ticks_per_second, ProcessTimes* out);
// Path of the program file of a process; empty when unreadable.
std::string ReadProcExePath(const std::string& proc_root, std::uint32_t pid);
// True when <proc_root>/<pid> exists and is not a zombie.
bool ProcAlive(const std::string& proc_root, std::uint32_t pid);

}  // namespace orv::platform
