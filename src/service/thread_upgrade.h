// The upgrade worker: brings the agent's program files up to the versions
// the manager lists, on a thread of its own, once per service start.
//
// A listed file whose local version text sorts below the listed one is
// downloaded into "<name>.part"; only a transfer of exactly the announced
// size (greater than 0), flushed to disk, is renamed to "<name>.tmp", so no
// reader ever sees a partial ".tmp". A ".tmp" whose version cannot be read
// (no program) is removed and counts as a failed file. Otherwise it is
// copied over the file, whole or not at all, keeping the file's permission
// bits. The service's own program file is downloaded but never replaced:
// its ".tmp" stays for the agent to install.
//
// A stop request ends the run at once, in every phase: the lookup of a load
// balancer named by a host name, and each connect and each receive of the
// run (the manager's address, the upgrade switch, the download information,
// the download) look at it at least every stop_poll_ms; the download under way closes its connection and removes
// its ".part", and no further file is started. The run's thread belongs to
// the worker object, which joins it before it goes: no run outlives its
// worker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/timing.h"
#include "service/orv_util.h"

namespace orv::service {

class TThreadUpgrade {
 public:
  // exe_path: the service program's full path; its folder holds the files.
  // The run's periods are the util's timing: its time-outs, stop_poll_ms
  // (how often every wait looks for a stop) and upgrade_stop_grace_ms (how
  // long WaitFinished waits after a stop).
  TThreadUpgrade(std::shared_ptr<TORVUtil> util, std::string exe_path);
  // Asks a run under way to stop and joins its thread.
  ~TThreadUpgrade();
  TThreadUpgrade(const TThreadUpgrade&) = delete;
  TThreadUpgrade& operator=(const TThreadUpgrade&) = delete;

  // The run. Sets UpgradeSucceeded true at its start (false when a stop came
  // first, and nothing is done); every file that fails to download or to be
  // replaced sets it false.
  void Execute();
  // The "U000" download of remote_path into temp_path.
  bool downloadFile(const std::string& remote_path, const std::string& temp_path);
  // Copies temp_path over local_path and deletes temp_path.
  bool moveFile(const std::string& temp_path, const std::string& local_path);

  // Starts Execute on the worker's thread (once per object); Finished()
  // turns true when the run has ended.
  static void Start(const std::shared_ptr<TThreadUpgrade>& worker);
  bool Finished() const { return finished_.load(); }
  // Waits for the run's thread to end; bounded by the run's own waits,
  // stop_poll_ms apart once a stop is asked for. Not from the run itself.
  void Join();
  // True while the run's thread exists and has not been joined.
  bool HasThread() const { return thread_.joinable(); }
  // Waits at most timeout_ms for the run to end; a stop request cuts the
  // wait short, after which the run gets at most upgrade_stop_grace_ms from
  // the stop to clean up and end. True when the run has ended.
  bool WaitFinished(std::int64_t timeout_ms);
  bool Succeeded() const { return UpgradeSucceeded.load(); }
  // Asks the run to end as soon as it can; safe from any thread.
  void RequestStop();
  bool StopRequested() const { return stop_.load(); }

  std::atomic<bool> UpgradeSucceeded{false};

 private:
  std::shared_ptr<TORVUtil> util_;
  std::string exe_path_;
  std::string exe_dir_;  // with its trailing separator
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::time_point stop_time_;  // when the stop was first asked for (under mu_)
  std::mutex join_mu_;  // one joiner at a time
  std::thread thread_;
};

// True when a name from the manager's file list is a plain file name that
// stays inside the program folder and names an ordinary file on every
// platform: no separators, no ':', not "." or "..", no trailing dot or
// blank, and no device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in
// any case, with or without an extension).
bool IsPlainFileName(const std::string& name);

// The upgrade decision: true when the local version text sorts below the
// listed one, both in lower case, compared character by character.
bool NeedsUpgrade(const std::string& local_version, const std::string& updated);

}  // namespace orv::service
