// Network adapters of the host and their traffic counters.
//
// Windows: the adapters of GetAdaptersInfo, named by their connection's name
// in the registry, with the counters of the interface table (64-bit from
// GetIfTable2 where the system has it, else 32-bit from GetIfTable). Linux:
// the interfaces of /sys/class/net but loopback, named by their alias or
// their name, with the 64-bit counters of their statistics folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv::platform {

struct Adapter {
  std::string name;             // adapter name (Windows: its GUID text; Linux: the interface name)
  std::string description;      // Windows: the adapter description; Linux: the interface name
  std::string connection_name;  // the name people know the connection by
  std::string ip;               // first IPv4 address, dotted ("" when none; Windows: as the API gives it)
  std::string hw_address;       // twelve upper-case hex digits; "" unless the address has 6 bytes
  std::uint32_t index = 0;      // interface index, the key into the counter table
};

// One row of the interface counter table.
struct IfRow {
  std::uint32_t index = 0;
  std::uint64_t in_octets = 0, out_octets = 0;
  std::uint64_t in_ucast = 0, in_nucast = 0, out_ucast = 0, out_nucast = 0;
  bool wide = false;  // 64-bit counters; otherwise they wrap at 2^32
};

class AdapterSource {
 public:
  virtual ~AdapterSource() = default;
  // The adapters in the host's order; empty when they cannot be read.
  virtual std::vector<Adapter> Adapters() = 0;
  // The counter table, sorted by index; false when it cannot be read.
  virtual bool ReadTable(std::vector<IfRow>* rows) = 0;
};

// The running host's adapters (stateless, shareable).
AdapterSource& HostAdapters();

// The connection name of an adapter: on Windows the "Name" value of the
// adapter's connection key in the registry, else the description; on Linux
// the interface's alias, else its name.
std::string ConnectionName(const std::string& adapter_name, const std::string& description);

#ifndef _WIN32
// Interfaces of root/sys/class/net in index order, loopback left out.
// address_of gives an interface's first IPv4 address.
std::unique_ptr<AdapterSource> MakeSysfsAdapterSource(std::string root,
                                                      std::function<std::string(const std::string&)> address_of);
#endif

}  // namespace orv::platform
