/*
 * Moves an announced number of bytes from a socket into a staging file, then decides whether that
 * file replaces the target. ReceiveStaged runs first and reports *received. PublishStaged takes
 * ownership of the file and closes it. It publishes only when the count, the size on disk and the
 * close all agree, and otherwise removes the staging file.
 */
#include "common/staged_download.h"

#include <algorithm>
#include <vector>

#include "platform/files.h"

namespace orv {

StagedEnd ReceiveStaged(platform::Socket& socket, platform::JobFile& file, const StagedReceive& how,
                        std::int64_t* received) {
  *received = 0;
  // A block of 0 becomes 1, so the buffer and each receive ask for at least one byte.
  const std::size_t block = std::max<std::size_t>(how.block, 1);
  std::vector<char> buffer(block);
  while (*received < how.size) {
    if (how.stopped && how.stopped()) return StagedEnd::kStopped;
    std::size_t want = block;
    // Without read_past_size, the last receive asks only for what remains: a size of 2500 with a
    // block of 1024 gives receives of 1024, 1024 and 452.
    if (!how.read_past_size) want = static_cast<std::size_t>(std::min<std::int64_t>(how.size - *received, block));
    std::size_t got = 0;
    const platform::RecvStatus st = socket.Recv(buffer.data(), want, how.silence_ms, &got, how.stopped, how.poll_ms);
    // A wait that a stop cut short is a stop, not a silent peer.
    if (st == platform::RecvStatus::kTimeout && how.stopped && how.stopped()) return StagedEnd::kStopped;
    if (st == platform::RecvStatus::kClosed) return StagedEnd::kPeerClosed;
    if (st != platform::RecvStatus::kData) return StagedEnd::kPeerFailed;
    if (!file.WriteAll(buffer.data(), got)) return StagedEnd::kWriteFailed;
    *received += static_cast<std::int64_t>(got);
  }
  return StagedEnd::kComplete;
}

PublishResult PublishStaged(std::unique_ptr<platform::JobFile> file, std::int64_t received, std::int64_t size,
                            const std::string& staging, const std::string& target) {
  PublishResult result;
  // The staged file counts only when all of it is on the disk.
  std::uint64_t on_disk = 0;
  bool complete = received == size && file->Size(&on_disk) && on_disk == static_cast<std::uint64_t>(size);
  // Close runs even when the count already failed, so that the file is released before removal; a
  // failed close also counts as incomplete.
  if (!file->Close()) complete = false;
  file.reset();
  if (complete) {
    if (platform::ReplaceFileWith(staging, target)) {
      result.end = PublishEnd::kPublished;
      return result;
    }
    result.end = PublishEnd::kRenameFailed;
  }
  // Reached both for an incomplete file (end stays kIncomplete) and after a failed rename.
  result.staging_removed = platform::RemoveFile(staging);
  return result;
}

}  // namespace orv
