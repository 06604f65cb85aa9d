// Linux adapters: the interfaces of /sys/class/net.
//
// Loopback (link type 772 or the loopback flag) is left out. An interface
// is named by its alias (ifalias) when it has one, else by its name; its
// address is the first IPv4 address getifaddrs reports for it. Counters
// are the 64-bit values of the statistics folder; received multicast
// packets are the non-unicast part of the received packets.
#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "platform/adapters.h"
#include "platform/posix/proc_text.h"

namespace orv::platform {

namespace {

// Either test alone drops an interface, so one missing or unreadable file among type and flags
// still lets the other decide.
constexpr std::uint64_t kLoopbackType = 772;
constexpr std::uint64_t kLoopbackFlag = 0x8;

// "aa:bb:cc:dd:ee:ff" as "AABBCCDDEEFF"; "" unless exactly six bytes.
std::string HardwareText(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  int bytes = 0;
  // Walks pairs of hex digits, each followed by one colon or the end. For example, "0a:1b" yields
  // two bytes and so returns "", and "0a-1b" fails at the '-'.
  while (i < text.size()) {
    if (i + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      return std::string();
    }
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))));
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1]))));
    ++bytes;
    i += 2;
    if (i < text.size()) {
      if (text[i] != ':') return std::string();
      ++i;
    }
  }
  return bytes == 6 ? out : std::string();
}

// An absent line gives "". Only trailing spaces, carriage returns and tabs are cut; leading blanks
// stay.
std::string Trimmed(std::optional<std::string> line) {
  if (!line) return std::string();
  std::string s = *line;
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  return s;
}

// Takes the first AF_INET entry whose name matches and stops there. It returns "" when getifaddrs
// fails, no entry matches or inet_ntop fails. The list is freed on every path after a successful
// getifaddrs.
std::string FirstIpv4(const std::string& name) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::string();
  std::string out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) continue;
    if (name != a->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) out = text;
    break;
  }
  ::freeifaddrs(list);
  return out;
}

// Every sysfs path is joined to root_ through proc::Under. The address lookup is passed in, so the
// address can come from elsewhere than this tree.
class SysfsAdapterSource final : public AdapterSource {
 public:
  SysfsAdapterSource(std::string root, std::function<std::string(const std::string&)> address_of)
      : root_(std::move(root)), address_of_(std::move(address_of)) {}

  // Missing type or flags files exclude nothing; only a missing or oversized ifindex drops an
  // interface. Interfaces() is already in name order, so the stable sort keeps equal indices
  // ordered by name.
  std::vector<Adapter> Adapters() override {
    std::vector<Adapter> out;
    for (const std::string& name : Interfaces()) {
      std::string dir = Folder(name);
      auto index = proc::ReadU64(dir + "/ifindex");
      if (!index || *index > UINT32_MAX) continue;
      auto type = proc::ReadU64(dir + "/type");
      auto flags = ReadHex(dir + "/flags");
      if ((type && *type == kLoopbackType) || (flags && (*flags & kLoopbackFlag))) continue;
      Adapter a;
      a.name = name;
      a.description = name;
      std::string alias = Trimmed(proc::ReadFirstLine(dir + "/ifalias"));
      a.connection_name = alias.empty() ? name : alias;
      // With no lookup function the address stays empty.
      a.ip = address_of_ ? address_of_(name) : std::string();
      // A missing file or an address of other than six bytes (an InfiniBand one, for example)
      // leaves hw_address empty.
      a.hw_address = HardwareText(Trimmed(proc::ReadFirstLine(dir + "/address")));
      a.index = static_cast<std::uint32_t>(*index);
      out.push_back(std::move(a));
    }
    std::stable_sort(out.begin(), out.end(), [](const Adapter& x, const Adapter& y) { return x.index < y.index; });
    return out;
  }

  // Returns false only when no interface is listed. An interface lacking any of the four counters
  // is left out, yet the call still succeeds, even with no rows.
  bool ReadTable(std::vector<IfRow>* rows) override {
    rows->clear();
    std::vector<std::string> names = Interfaces();
    if (names.empty()) return false;
    for (const std::string& name : names) {
      std::string dir = Folder(name);
      auto index = proc::ReadU64(dir + "/ifindex");
      if (!index || *index > UINT32_MAX) continue;
      std::string stats = dir + "/statistics/";
      auto rx_bytes = proc::ReadU64(stats + "rx_bytes");
      auto tx_bytes = proc::ReadU64(stats + "tx_bytes");
      auto rx_packets = proc::ReadU64(stats + "rx_packets");
      auto tx_packets = proc::ReadU64(stats + "tx_packets");
      if (!rx_bytes || !tx_bytes || !rx_packets || !tx_packets) continue;
      // The cap keeps the subtraction below from wrapping. For example, rx_packets 100 and
      // multicast 30 give in_ucast 70 and in_nucast 30; an unreadable multicast file counts as 0.
      std::uint64_t multicast = std::min(proc::ReadU64(stats + "multicast").value_or(0), *rx_packets);
      IfRow row;
      row.index = static_cast<std::uint32_t>(*index);
      row.in_octets = *rx_bytes;
      row.out_octets = *tx_bytes;
      row.in_ucast = *rx_packets - multicast;
      row.in_nucast = multicast;
      // Sent packets have no multicast split here, so all of them count as unicast.
      row.out_ucast = *tx_packets;
      row.out_nucast = 0;
      row.wide = true;
      rows->push_back(row);
    }
    std::sort(rows->begin(), rows->end(), [](const IfRow& x, const IfRow& y) { return x.index < y.index; });
    return true;
  }

 private:
  std::string Folder(const std::string& name) const { return proc::Under(root_, "/sys/class/net/" + name); }

  // strtoull in base 16 also accepts a "0x" prefix: "0x1003" has bit 0x8 clear, while "0x9" has it
  // set. A line with no hex digits gives nullopt.
  static std::optional<std::uint64_t> ReadHex(const std::string& path) {
    auto line = proc::ReadFirstLine(path);
    if (!line) return std::nullopt;
    char* end = nullptr;
    unsigned long long v = std::strtoull(line->c_str(), &end, 16);
    if (end == line->c_str()) return std::nullopt;
    return v;
  }

  // Skips names starting with '.' and keeps those that stat (following links) reports as
  // directories. The result is sorted by name, and it is empty if the folder cannot be opened.
  std::vector<std::string> Interfaces() const {
    std::vector<std::string> out;
    std::string folder = proc::Under(root_, "/sys/class/net");
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return out;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name.empty() || name[0] == '.') continue;
      struct stat st{};
      if (::stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      out.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string root_;
  std::function<std::string(const std::string&)> address_of_;
};

}  // namespace

std::unique_ptr<AdapterSource> MakeSysfsAdapterSource(std::string root,
                                                      std::function<std::string(const std::string&)> address_of) {
  return std::make_unique<SysfsAdapterSource>(std::move(root), std::move(address_of));
}

// A function-local static built on the first call with root "/" and FirstIpv4; every call returns
// that same object.
AdapterSource& HostAdapters() {
  static SysfsAdapterSource source("/", FirstIpv4);
  return source;
}

// An empty name, one holding '/' or one starting with '.' falls back to the description, so the
// path stays a single entry under /sys/class/net. This reads the live tree, not a chosen root.
std::string ConnectionName(const std::string& adapter_name, const std::string& description) {
  if (adapter_name.empty() || adapter_name.find('/') != std::string::npos || adapter_name[0] == '.') {
    return description;
  }
  std::string alias = Trimmed(proc::ReadFirstLine("/sys/class/net/" + adapter_name + "/ifalias"));
  return alias.empty() ? description : alias;
}

}  // namespace orv::platform
