// What registration reports about the host, taken from the system
// information and the pollers' first inventories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

struct InventoryDrive {
  std::string letter;  // the drive's one-letter text (a mount point on Linux)
  std::string label;   // the letter alone when the volume has no label
  double total_kb = 0;
  double used_kb = 0;
};

struct InventoryInterface {
  std::string name;  // connection name
  std::string ip;
  std::string mac;
  double speed = 0;
};

struct InventoryProcess {
  std::int32_t id = 0;
  std::string name;  // without extension
};

struct HostInventory {
  std::string host_name;
  std::string os_name;
  std::string os_version;
  std::int32_t cpu_count = 0;
  std::string cpu_vendor;
  std::string cpu_type;
  std::string cpu_mhz;
  double total_mem_kb = 0;
  double total_swap_kb = 0;
  double uptime_s = 0;
  std::vector<InventoryDrive> drives;
  std::vector<InventoryInterface> interfaces;
  std::vector<InventoryProcess> processes;
};

}  // namespace orv
