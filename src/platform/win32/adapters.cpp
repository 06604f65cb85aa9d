// Windows adapters: GetAdaptersInfo for the inventory, the registry for the
// connection names, and the interface table for the counters (GetIfTable2,
// looked up at run time, with 64-bit counters; GetIfTable otherwise).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/adapters.h"

namespace orv::platform {

namespace {

// A byte buffer aligned for the API's structures.
class AlignedBuffer {
 public:
  // Rounds the byte count up to whole 64-bit words and adds one spare word, all zeroed. For
  // example, 100 bytes gives (100 + 7) / 8 + 1 = 14 words, so size() reports 112 bytes. That
  // larger figure is what the callers pass back to the API.
  void Resize(ULONG bytes) { words_.assign((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t) + 1, 0); }
  void* data() { return words_.data(); }
  ULONG size() const { return static_cast<ULONG>(words_.size() * sizeof(std::uint64_t)); }

 private:
  std::vector<std::uint64_t> words_;
};

// Stops at the first zero or at max bytes, whichever comes first. A fixed-size field that fills
// its whole array without a terminator is therefore never read past its end.
std::string Bounded(const char* text, std::size_t max) { return std::string(text, ::strnlen(text, max)); }

using GetIfTable2Fn = DWORD(WINAPI*)(PMIB_IF_TABLE2*);
using FreeMibTableFn = VOID(WINAPI*)(PVOID);

struct IfTable2Api {
  GetIfTable2Fn get = nullptr;
  FreeMibTableFn free = nullptr;
};

// Resolved once, on first use. Either both functions are found or the result is left with neither,
// so checking get alone is enough to know FreeMibTable can be called.
const IfTable2Api& Table2Api() {
  static IfTable2Api api = [] {
    IfTable2Api a;
    HMODULE lib = ::GetModuleHandleA("iphlpapi.dll");
    if (lib == nullptr) lib = ::LoadLibraryA("iphlpapi.dll");
    if (lib == nullptr) return a;
    a.get = reinterpret_cast<GetIfTable2Fn>(reinterpret_cast<void*>(::GetProcAddress(lib, "GetIfTable2")));
    a.free = reinterpret_cast<FreeMibTableFn>(reinterpret_cast<void*>(::GetProcAddress(lib, "FreeMibTable")));
    if (a.get == nullptr || a.free == nullptr) a = IfTable2Api{};
    return a;
  }();
  return api;
}

// Appends one row per interface with the 64-bit counters, marked wide. Rows are added only after
// the call succeeds, so a false result leaves rows untouched.
bool ReadTable2(std::vector<IfRow>* rows) {
  const IfTable2Api& api = Table2Api();
  if (api.get == nullptr) return false;
  PMIB_IF_TABLE2 table = nullptr;
  if (api.get(&table) != NO_ERROR || table == nullptr) return false;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& r = table->Table[i];
    IfRow row;
    row.index = r.InterfaceIndex;
    row.in_octets = r.InOctets;
    row.out_octets = r.OutOctets;
    row.in_ucast = r.InUcastPkts;
    row.in_nucast = r.InNUcastPkts;
    row.out_ucast = r.OutUcastPkts;
    row.out_nucast = r.OutNUcastPkts;
    row.wide = true;
    rows->push_back(row);
  }
  api.free(table);
  return true;
}

// The first call, with no buffer, only reports the size needed. Up to three more calls grow the
// buffer in case the table grows between calls. The counters here are 32-bit, so the rows are
// marked not wide.
bool ReadTable1(std::vector<IfRow>* rows) {
  AlignedBuffer buffer;
  ULONG size = 0;
  DWORD rc = ::GetIfTable(nullptr, &size, TRUE);
  for (int attempt = 0; attempt < 3 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.Resize(size);
    size = buffer.size();
    rc = ::GetIfTable(static_cast<PMIB_IFTABLE>(buffer.data()), &size, TRUE);
  }
  if (rc != NO_ERROR) return false;
  const auto* table = static_cast<const MIB_IFTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IFROW& r = table->table[i];
    IfRow row;
    row.index = r.dwIndex;
    row.in_octets = r.dwInOctets;
    row.out_octets = r.dwOutOctets;
    row.in_ucast = r.dwInUcastPkts;
    row.in_nucast = r.dwInNUcastPkts;
    row.out_ucast = r.dwOutUcastPkts;
    row.out_nucast = r.dwOutNUcastPkts;
    row.wide = false;
    rows->push_back(row);
  }
  return true;
}

class IpHelperAdapterSource final : public AdapterSource {
 public:
  // Any failure of the sizing or the read gives an empty list. Only the first IP address of each
  // adapter's address list is kept.
  std::vector<Adapter> Adapters() override {
    std::vector<Adapter> out;
    // The list is sized by asking the API; it may grow between the calls.
    AlignedBuffer buffer;
    ULONG size = 0;
    DWORD rc = ::GetAdaptersInfo(nullptr, &size);
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
      buffer.Resize(size);
      size = buffer.size();
      rc = ::GetAdaptersInfo(static_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) return out;
    for (auto* a = static_cast<const IP_ADAPTER_INFO*>(buffer.data()); a != nullptr; a = a->Next) {
      Adapter x;
      x.name = Bounded(a->AdapterName, sizeof a->AdapterName);
      x.description = Bounded(a->Description, sizeof a->Description);
      // Uses the registry connection name, or the description when that name cannot be read.
      x.connection_name = ConnectionName(x.name, x.description);
      x.ip = Bounded(a->IpAddressList.IpAddress.String, sizeof a->IpAddressList.IpAddress.String);
      // A 6-byte address becomes 12 uppercase hex digits with no separators, such as
      // "0A1B2C3D4E5F". Addresses of any other length leave hw_address empty.
      if (a->AddressLength == 6) {
        char hex[13] = {};
        std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X%02X%02X", a->Address[0], a->Address[1], a->Address[2],
                      a->Address[3], a->Address[4], a->Address[5]);
        x.hw_address = hex;
      }
      x.index = a->Index;
      out.push_back(std::move(x));
    }
    return out;
  }

  // Rows from a failed GetIfTable2 attempt are dropped before falling back to GetIfTable. The
  // stable sort orders rows by interface index and keeps equal indexes in table order.
  bool ReadTable(std::vector<IfRow>* rows) override {
    rows->clear();
    if (!ReadTable2(rows)) {
      rows->clear();
      if (!ReadTable1(rows)) return false;
    }
    std::stable_sort(rows->begin(), rows->end(), [](const IfRow& x, const IfRow& y) { return x.index < y.index; });
    return true;
  }
};

}  // namespace

AdapterSource& HostAdapters() {
  static IpHelperAdapterSource source;
  return source;
}

// Reads the "Name" value under the adapter's Connection key in the network class key. It falls
// back to the description when the key is missing, the read fails, or the value is not a string
// type.
std::string ConnectionName(const std::string& adapter_name, const std::string& description) {
  std::string key_path =
      "SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" + adapter_name +
      "\\Connection";
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return description;
  char name[256] = {};
  // The buffer holds one byte more than the size passed, so a value that fills the limit still
  // ends in a zero. Bounded also stops at the reported size, so a stored trailing zero is not
  // kept.
  DWORD size = 255;
  DWORD type = 0;
  std::string result = description;
  if (::RegQueryValueExA(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    result = Bounded(name, std::min<DWORD>(size, 255));
  }
  ::RegCloseKey(key);
  return result;
}

}  // namespace orv::platform
