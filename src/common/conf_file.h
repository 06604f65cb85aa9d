// The configuration file "confData.txt" in the program folder's "conf"
// subfolder: one line of node id, customer id, load-balancer address and
// load-balancer port separated by '|'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/timing.h"
#include "platform/net.h"

namespace orv {

struct ConfData {
  std::int32_t node_id = 0;
  std::string node_id_text;  // the first field as written (the start-up logs it)
  std::string customer_id;
  std::string lb_name;     // the load balancer's address as written
  std::string lb_address;  // as written by ParseConfData; resolved by ReadConfData
  std::int32_t lb_port = 0;
};

// Path of the file for a program folder.
std::string ConfDataPath(const std::string& program_folder);
// Folder of the daily log files for a program folder.
std::string LogFolder(const std::string& program_folder);

// The text without a leading UTF-8 byte-order mark (EF BB BF): an editor
// that saves one must not change what the file says.
std::string_view SkipByteOrderMark(std::string_view content);

// The load balancer's address for a connection: a dotted IPv4 text stays as
// it is; a host name becomes its first IPv4 address through the bounded
// lookup of resolve (the system's when empty), waited for at most
// timeout_ms and while stop does not give up, or empty when it does not
// resolve in that time. A socket library that cannot start is a name that
// does not resolve: never is the name itself taken for the address.
std::string ResolveLbAddress(const std::string& text, const platform::HostResolver& resolve = {},
                             int timeout_ms = Timing{}.lookup_timeout_ms, const platform::WaitStop& stop = {});

// Parses the file's content after a byte-order mark: only the first line
// counts (up to 2047 characters; the rest of a longer line is ignored; the
// line ends at a NUL byte as well); a carriage return
// before its line feed is dropped; runs of '|' count as one separator, so
// an empty field moves the following ones forward.
ConfData ParseConfData(std::string_view content);

// Reads and parses the file; false when it is missing or unreadable. The
// address is resolved with ResolveLbAddress; lb_name keeps it as written.
bool ReadConfData(const std::string& program_folder, ConfData* out, const platform::HostResolver& resolve = {},
                  int timeout_ms = Timing{}.lookup_timeout_ms);

}  // namespace orv
