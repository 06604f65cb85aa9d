// Windows counters through the Performance Data Helper: one query per
// counter, added by its English path so localised systems find it
// (PdhAddEnglishCounterA, looked up at run time since older systems lack
// it; PdhAddCounterA otherwise). Every read collects the counter's own
// query, so a rate covers the time since this counter's previous read.
#include <windows.h>
#include <pdh.h>
#include <pdhmsg.h>

#include "platform/counters.h"

namespace orv::platform {

namespace {

using AddEnglishFn = PDH_STATUS(WINAPI*)(PDH_HQUERY, LPCSTR, DWORD_PTR, PDH_HCOUNTER*);

AddEnglishFn AddEnglish() {
  static AddEnglishFn fn = [] {
    HMODULE pdh = ::GetModuleHandleA("pdh.dll");
    if (pdh == nullptr) pdh = ::LoadLibraryA("pdh.dll");
    if (pdh == nullptr) return AddEnglishFn(nullptr);
    return reinterpret_cast<AddEnglishFn>(reinterpret_cast<void*>(::GetProcAddress(pdh, "PdhAddEnglishCounterA")));
  }();
  return fn;
}

using GroupCountFn = WORD(WINAPI*)();

// GetActiveProcessorGroupCount exists from Windows 7 / Server 2008 R2 on;
// it is looked up at run time so that the programs still load on Vista and
// Server 2008, which have one group.
GroupCountFn GroupCount() {
  static GroupCountFn fn = [] {
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return GroupCountFn(nullptr);
    return reinterpret_cast<GroupCountFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "GetActiveProcessorGroupCount")));
  }();
  return fn;
}

class PdhCounter final : public Counter {
 public:
  PdhCounter(PDH_HQUERY query, PDH_HCOUNTER counter) : query_(query), counter_(counter) {}
  ~PdhCounter() override {
    ::PdhRemoveCounter(counter_);
    ::PdhCloseQuery(query_);
  }
  double Read() override {
    ::PdhCollectQueryData(query_);
    PDH_FMT_COUNTERVALUE value{};
    DWORD type = 0;
    if (::PdhGetFormattedCounterValue(counter_, PDH_FMT_DOUBLE, &type, &value) != ERROR_SUCCESS) return 0.0;
    return value.doubleValue;
  }

 private:
  PDH_HQUERY query_;
  PDH_HCOUNTER counter_;
};

class PdhCounterSource final : public CounterSource {
 public:
  std::unique_ptr<Counter> Open(int type, const std::string& instance, const std::string& path) override {
    (void)type;
    (void)instance;
    PDH_HQUERY query = nullptr;
    if (::PdhOpenQueryA(nullptr, 0, &query) != ERROR_SUCCESS) return nullptr;
    PDH_HCOUNTER counter = nullptr;
    PDH_STATUS status = PDH_CSTATUS_NO_COUNTER;
    if (AddEnglishFn add = AddEnglish()) status = add(query, path.c_str(), 0, &counter);
    if (status != ERROR_SUCCESS) status = ::PdhAddCounterA(query, path.c_str(), 0, &counter);
    if (status != ERROR_SUCCESS) {
      ::PdhCloseQuery(query);
      return nullptr;
    }
    // The first sample, which the first read of a rate is measured against.
    ::PdhCollectQueryData(query);
    return std::make_unique<PdhCounter>(query, counter);
  }

  int ProcessorGroupCount() override {
    GroupCountFn fn = GroupCount();
    const WORD n = fn != nullptr ? fn() : 0;
    return n > 0 ? static_cast<int>(n) : 1;
  }
};

}  // namespace

CounterSource& HostCounters() {
  static PdhCounterSource source;
  return source;
}

}  // namespace orv::platform
