// Arguments of the job requests on the request channel, scanned character
// by character from the sixth character of the line up to its first line
// feed (or its end).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// The argument text of a request line: from the sixth character up to the
// first line feed, or to the end; empty for a line of five characters or
// fewer.
std::string RequestArgument(std::string_view line);

struct CommandRequest {
  std::int32_t id = 0;
  std::int32_t mode = 0;
  std::string text;
};

struct TransferRequest {
  std::int32_t id = 0;
  std::string address;
  std::int32_t port = 0;
  std::string remote_name;
  std::string local_path;
};

// "E001": id '|' mode '|' command text (later bars belong to the text).
CommandRequest ParseCommandRequest(std::string_view line);
// "E002", "E003": id '|' address '|' port '|' remote name '|' local path;
// each further bar discards the text collected since the bar before it, and
// the text after the last bar is the local path.
TransferRequest ParseTransferRequest(std::string_view line);

}  // namespace orv
