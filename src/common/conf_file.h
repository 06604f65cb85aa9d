// The configuration file "confData.txt" in the program folder's "conf"
// subfolder: one line of node id, customer id, load-balancer address and
// load-balancer port separated by '|'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

struct ConfData {
  std::int32_t node_id = 0;
  std::string node_id_text;  // the first field as written (the start-up logs it)
  std::string customer_id;
  std::string lb_address;  // as written; see ResolveLbAddress
  std::int32_t lb_port = 0;
};

// Path of the file for a program folder.
std::string ConfDataPath(const std::string& program_folder);
// Folder of the daily log files for a program folder.
std::string LogFolder(const std::string& program_folder);

// Parses the file's content: only the first line counts (up to 2047
// characters; the rest of a longer line is ignored; the line ends at a NUL
// byte as well); a carriage return
// before its line feed is dropped; runs of '|' count as one separator, so
// an empty field moves the following ones forward.
ConfData ParseConfData(std::string_view content);

// Reads and parses the file; false when it is missing or unreadable. The
// address is resolved: a dotted IPv4 text stays, a host name becomes its
// first IPv4 address, or empty when it does not resolve.
bool ReadConfData(const std::string& program_folder, ConfData* out);

}  // namespace orv
