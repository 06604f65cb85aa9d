/*
 * Scripted counters, drives and network adapters. Each counter that ScriptedCounters opens reads
 * through its owner's Next, so every counter of one type shares a single sequence of values and a
 * single read count. Drives and adapters sit in vectors. Find and Row return pointers into those
 * vectors, so a test changes values in place between polls.
 */
#include "fakes/scripted_sources.h"

#include <algorithm>

namespace orv::test {

namespace {

class ScriptedCounter : public platform::Counter {
 public:
  ScriptedCounter(ScriptedCounters& owner, int type, std::string path)
      : owner_(owner), type_(type), path_(std::move(path)) {}
  double Read() override {
    owner_.read_paths.push_back(path_);
    return owner_.Next(type_);
  }

 private:
  ScriptedCounters& owner_;
  int type_;
  std::string path_;
};

}  // namespace

std::unique_ptr<platform::Counter> ScriptedCounters::Open(int type, const std::string& instance,
                                                          const std::string& path) {
  opened.push_back(Opened{type, instance, path});
  // Every attempt is recorded in opened first. A refused type or path fails before the per-type
  // countdown in refusals, so it uses none of that count.
  if (std::find(refused.begin(), refused.end(), type) != refused.end()) return nullptr;
  if (std::find(refused_paths.begin(), refused_paths.end(), path) != refused_paths.end()) return nullptr;
  auto left = refusals.find(type);
  if (left != refusals.end() && left->second > 0) {
    --left->second;
    return nullptr;
  }
  return std::make_unique<ScriptedCounter>(*this, type, path);
}

double ScriptedCounters::Next(int type) {
  ++reads_[type];
  auto it = values_.find(type);
  // Reads are counted even when nothing is scripted for the type.
  if (it == values_.end() || it->second.empty()) return 0.0;
  std::size_t& n = next_[type];
  // The index sticks at the last value while n keeps growing. Example: values {1, 2} read as 1, 2,
  // 2, 2.
  double v = it->second[std::min(n, it->second.size() - 1)];
  ++n;
  return v;
}

std::vector<platform::Volume> ScriptedVolumes::List() {
  std::vector<platform::Volume> out;
  for (const Drive& d : drives) out.push_back(d.volume);
  return out;
}

std::vector<std::string> ScriptedVolumes::Names() {
  std::vector<std::string> out;
  for (const Drive& d : drives) out.push_back(d.volume.name);
  return out;
}

bool ScriptedVolumes::Space(const platform::Volume& volume, std::uint64_t* total, std::uint64_t* free) {
  Drive* d = Find(volume.name);
  if (d == nullptr || !d->space_ok) return false;
  *total = d->total;
  *free = d->free;
  return true;
}

void ScriptedVolumes::Add(const std::string& name, const std::string& label, std::uint64_t total,
                          std::uint64_t free) {
  // The drive starts with space_ok true, so Space answers for it until a test clears the flag.
  drives.push_back(Drive{platform::Volume{name, name, label}, total, free, true});
}

// The pointer stays valid only until the next Add, which may reallocate drives.
ScriptedVolumes::Drive* ScriptedVolumes::Find(const std::string& name) {
  for (Drive& d : drives) {
    if (d.volume.name == name) return &d;
  }
  return nullptr;
}

// The adapter and its counter row share the index, and Row finds a row by that index.
void ScriptedAdapters::Add(const std::string& name, std::uint32_t index, bool wide) {
  platform::Adapter a;
  a.name = name;
  a.description = name;
  a.connection_name = name;
  a.index = index;
  adapters.push_back(a);
  platform::IfRow row;
  row.index = index;
  row.wide = wide;
  rows.push_back(row);
}

platform::IfRow* ScriptedAdapters::Row(std::uint32_t index) {
  for (platform::IfRow& r : rows) {
    if (r.index == index) return &r;
  }
  return nullptr;
}

}  // namespace orv::test
