// Receiving a file whose size the sender announced, as the agent's download
// job and the service's upgrade both do: the bytes go into a staging file,
// and only a transfer of exactly the announced size, flushed to the disk,
// takes the target's place, whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/file_io.h"
#include "platform/net.h"

namespace orv {

// How a receive into the staging file ended.
enum class StagedEnd {
  kComplete,     // the announced bytes arrived (with read_past_size, at least them)
  kPeerClosed,   // the peer closed first
  kPeerFailed,   // a receive failed, or the peer stayed silent past the budget
  kWriteFailed,  // the staging file did not take the bytes
  kStopped,      // a stop was asked for
};

struct StagedReceive {
  std::int64_t size = 0;     // the announced bytes
  std::size_t block = 1024;  // the most one receive takes
  // false: receives never ask for more than the announced size, so bytes
  // after it stay unread; true: every receive takes up to a block, so
  // surplus bytes are received and counted (a transfer longer than
  // announced is then seen, and is not complete).
  bool read_past_size = false;
  int silence_ms = 10000;  // the longest wait for the next bytes
  // Looked at before each receive and, while waiting, at least every
  // poll_ms; true ends the receive. Null: no stop.
  std::function<bool()> stopped;
  int poll_ms = 250;
};

// Receives into file until the announced bytes arrived or one of the other
// ends; *received counts the bytes written.
StagedEnd ReceiveStaged(platform::Socket& socket, platform::JobFile& file, const StagedReceive& how,
                        std::int64_t* received);

// What became of a staged file.
enum class PublishEnd {
  kPublished,     // it took the target's place
  kIncomplete,    // not exactly size bytes on the disk (or not flushed): removed
  kRenameFailed,  // complete, but it could not take the target's place: removed
};
struct PublishResult {
  PublishEnd end = PublishEnd::kIncomplete;
  bool staging_removed = true;  // false when a staging file left behind could not be removed
};

// Closes the staged file and, when exactly size bytes were received and are
// on the disk, puts staging in the place of target; otherwise removes it.
PublishResult PublishStaged(std::unique_ptr<platform::JobFile> file, std::int64_t received, std::int64_t size,
                            const std::string& staging, const std::string& target);

}  // namespace orv
