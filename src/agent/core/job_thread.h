// Detached job threads: each job object is moved into its thread, which
// runs it and releases it when the work is done, whoever started it.
#pragma once

#include <functional>

namespace orv {

// Runs work on a new detached thread at the default priority and stack
// size. False when no thread could be started (work is then dropped).
bool StartJobThread(std::function<void()> work);
// Jobs started with StartJobThread that have not finished yet.
int RunningJobs();
// Waits until no job runs; false when some still run after timeout_ms. For
// tests and for an orderly end of the program.
bool WaitForJobs(int timeout_ms);

}  // namespace orv
