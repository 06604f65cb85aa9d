// Scripted host sources for the system pollers: counters, memory status,
// drives and network adapters whose values a test sets and changes between
// polls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/adapters.h"
#include "platform/counters.h"
#include "platform/memory.h"
#include "platform/volumes.h"

namespace orv::test {

// Counters by type: each read of any counter of a type takes the next
// scripted value of that type (the last one repeats; 0 when none).
class ScriptedCounters : public platform::CounterSource {
 public:
  struct Opened {
    int type;
    std::string instance, path;
  };
  std::unique_ptr<platform::Counter> Open(int type, const std::string& instance, const std::string& path) override;
  int ProcessorGroupCount() override { return groups; }

  void Script(int type, std::vector<double> values) {
    values_[type] = std::move(values);
    next_[type] = 0;
  }
  int Reads(int type) const {
    auto it = reads_.find(type);
    return it == reads_.end() ? 0 : it->second;
  }
  double Next(int type);

  std::vector<Opened> opened;
  std::vector<std::string> read_paths;  // the path of each counter read, in order
  std::vector<int> refused;  // types whose open fails
  std::vector<std::string> refused_paths;  // paths whose open fails
  int groups = 1;  // processor groups of the host
  std::map<int, int> refusals;  // types whose next opens fail, and how many of them

 private:
  std::map<int, std::vector<double>> values_;
  std::map<int, std::size_t> next_;
  std::map<int, int> reads_;
};

class ScriptedMemory : public platform::MemorySource {
 public:
  bool Read(platform::MemoryStatus* out) override {
    if (!ok) return false;
    *out = status;
    return true;
  }
  platform::MemoryStatus status;
  bool ok = true;
};

class ScriptedVolumes : public platform::VolumeSource {
 public:
  struct Drive {
    platform::Volume volume;
    std::uint64_t total = 0, free = 0;
    bool space_ok = true;
  };
  std::vector<platform::Volume> List() override;
  std::vector<std::string> Names() override;
  bool Space(const platform::Volume& volume, std::uint64_t* total, std::uint64_t* free) override;
  std::string SetSeparator() const override { return separator; }

  // Adds a drive named name (root = name) with sizes in bytes.
  void Add(const std::string& name, const std::string& label, std::uint64_t total, std::uint64_t free);
  Drive* Find(const std::string& name);

  std::vector<Drive> drives;
  std::string separator;
};

class ScriptedAdapters : public platform::AdapterSource {
 public:
  std::vector<platform::Adapter> Adapters() override { return adapters; }
  bool ReadTable(std::vector<platform::IfRow>* out) override {
    ++table_reads;
    if (!table_ok) return false;
    *out = rows;
    return true;
  }
  // Adds an adapter and its (zeroed) counter row.
  void Add(const std::string& name, std::uint32_t index, bool wide = true);
  platform::IfRow* Row(std::uint32_t index);

  std::vector<platform::Adapter> adapters;
  std::vector<platform::IfRow> rows;
  bool table_ok = true;
  int table_reads = 0;
};

}  // namespace orv::test
