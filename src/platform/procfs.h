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
// Program names kept between walks, by process id (ascending). An entry
// stays valid while the process's start and command name stay those it was
// read with: the id with the start names one lifetime, and an exec changes
// the command name.
struct ProcNameCache {
  struct Entry {
    std::uint32_t pid = 0;
    std::uint64_t start = 0;
    std::uint64_t comm_hash = 0;
    std::string name;
  };
  std::vector<Entry> entries;
};

// Every numeric folder of proc_root in ascending id order, each from one read
// of its "stat" line (the command name, the times and the start), named as
// ReadProcProcess does; processes that vanish mid-read are skipped. With a
// cache, names of processes it knows are not read again. False when
// proc_root cannot be listed.
bool ReadProcSnapshot(const std::string& proc_root, std::vector<ProcessEntry>* out, ProcNameCache* names = nullptr);
// User and kernel times from <proc_root>/<pid>/stat, fields read after the
// last ')' (a command name may hold blanks and parentheses), converted from
// ticks_per_second clock ticks to milliseconds.
bool ReadProcTimes(const std::string& proc_root, std::uint32_t pid, long ticks_per_second, ProcessTimes* out);
// Path of the program file of a process; empty when unreadable.
std::string ReadProcExePath(const std::string& proc_root, std::uint32_t pid);
// True when <proc_root>/<pid> exists and is not a zombie.
bool ProcAlive(const std::string& proc_root, std::uint32_t pid);

}  // namespace orv::platform
