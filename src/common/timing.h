// Every period of the programs in one value, so that tests can shrink them.
#pragma once

#include <cstdint>

namespace orv {

struct Timing {
  std::int64_t tick_ms = 10000;            // scheduler tick
  std::int64_t retry_ms = 60000;           // load balancing and registration retries
  std::int64_t watchdog_ms = 180000;       // no "Q000" for this long: channel hung
  std::int64_t checkup_ms = 300000;        // check-up stamps
  std::int64_t rebalance_ms = 3600000;     // request channel asks the load balancer again
  std::int64_t request_pause_ms = 5000;    // pause after each answered request
  int recv_timeout_ms = 10000;             // each single receive
  std::int64_t agent_check_ms = 30000;     // service: agent alive check
  std::int64_t upgrade_wait_step_ms = 1000;  // service: upgrade wait, 60 steps
  int upgrade_wait_steps = 60;
  std::int64_t select_ms = 1000;           // request channel wait
  std::int64_t restart_wait_step_ms = 1000;  // service "/restart": wait for the stop, 10 steps
  int restart_wait_steps = 10;
  int upload_ack_ms = 10000;               // upload job: answer to the "U001" header
  int upload_done_ms = 60000;              // upload job: answer after the last block
  std::int64_t hang_wait_ms = 1000;        // after stopping a hung request channel
  std::int64_t random_wait_unit_ms = 1000;  // the 1 to 60 units before re-balancing
  // Log-file poller: bytes one pass may read from files that grow at the
  // end, across all files (each still moves on by at least a line); the
  // rest is read at the next pass. 1 GiB keeps up with 50 MB/s at a 10 s
  // period.
  std::uint64_t log_pass_budget_bytes = std::uint64_t{1} << 30;
  int stop_poll_ms = 250;                  // service: a download looks for a stop this often
  std::int64_t upgrade_stop_grace_ms = 10000;  // service: a stop waits this long for the worker to clean up
  // Bounded exchanges: a connect that is not established in this time counts
  // as refused (both programs); the service's receives use recv_timeout_ms.
  int connect_timeout_ms = 10000;
  // Agent: a performance counter that could not be added (its provider not
  // started yet) is tried again this often while it is missing.
  std::int64_t counter_retry_ms = 60000;
  // A host name lookup of the system's that has not answered in this time
  // counts as a name that does not resolve (both programs).
  int lookup_timeout_ms = 10000;

  static Timing Default() { return Timing{}; }
};

// Two readings of intervals on the 32-bit monotonic clock (milliseconds,
// wrapping every 49.7 days), named by who wrote the earlier stamp.
//
// OwnStampElapsedMs: the stamp was taken by the thread that measures, before
// it reads now, so it is never newer than now; the plain unsigned difference
// is right across the wrap for every gap up to 49.7 days (a month of quiet
// reads as a month, not as nothing).
inline std::int64_t OwnStampElapsedMs(std::uint32_t now, std::uint32_t since) {
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(now - since));
}

// SharedStampElapsedMs: another thread writes the stamp, and may write it
// between the measuring thread's read of the stamp and its read of now. A
// stamp newer than now reads as 0 elapsed, never as the clock's whole
// range. The price is that gaps of 2^31 ms (24.9 days) or more read as 0
// too: fit only for limits far below that, on a stamp the other thread
// keeps renewing (the watchdog's minutes on the request channel's checks).
inline std::int64_t SharedStampElapsedMs(std::uint32_t now, std::uint32_t stamp) {
  const std::int32_t d = static_cast<std::int32_t>(now - stamp);
  return d < 0 ? 0 : d;
}

}  // namespace orv
