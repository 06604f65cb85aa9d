// A schedule model of the event-log poller: CEventPoller over the scripted
// "system" and "application" logs and a hand-set clock, the bytes choosing
// each step: records of wanted and unwanted sources and types (error,
// warning, information), stamped as the log takes them, a few seconds ahead
// of their taking (held in a pass's own second), farther ahead than
// CEventPoller::kAheadMargin, or behind; storms of such records; the clock
// stepped back or forward (one second to a day); a log refused for one run,
// cleared or wrapped; a rule reload; runs, at the clock's second or a period
// later, some whose reads of a log fail: the cursor's seek, a read forward
// from the cursor partway, a read newest first before its first record or
// partway (at any pass: the first, after a clear, after a log found empty).
// Every record has an event identifier of its own (low 16 bits too), so no
// record is passed over for another's.
//
// Terms:
// - A run is one UpdateData. A pass is a run that opened both logs. A run
//   that is refused a log ends early: what it examined of "system" is
//   examined again by the next pass (its entries are reported twice by
//   design), so its judgements count for nothing, and are only checked to
//   be of records that may be judged and were not judged before.
// - A read of a log fails when a failure the scripted log made reaches the
//   poller past the cursor's seek (a failed seek only makes it read newest
//   first). A pass whose read of a log fails is no pass for that log: the
//   log keeps its marks (coverage, time rules, what the last pass that read
//   it held) and owes nothing by this pass; what the pass judged of it stays
//   judged (clause 1 holds on). The pass logs "Error on ReadEventLog(system)"
//   (or "(application)") once per failed log when it has rules, and no other
//   pass does.
// - A record is judged when the poller builds its message: the message
//   module's Text() asked for its identifier. The poller builds it at most
//   once per record it examines, and only when some rule takes the record.
// - A record is taken when the log gets it; its stamp is time_generated,
//   and the log writes it (time_written) at the clock's second.
// - Wanted: some loaded rule's source (letters folded) and type take it, and
//   it is an error or a warning. The poller's rules are those of its last
//   reload, which happens at the start of any run after the flag is raised.
// - Covered at a pass p (the record was taken after its rule was loaded):
//   every pass that read the record's log, from the first one after the
//   record was taken through p, had rules that want the record's kind
//   (folded source, type). A reload takes effect in the run it happens in,
//   and runs that are not passes, or did not read the log, do not count: the
//   poller marks its place in a log only in passes that read it, so a record
//   taken between such a pass and a reload counts as taken after that
//   reload, and a kind that one pass found unwanted starts again after that
//   pass.
//
// Oracle (from the poller's promise, checked after every run):
// 1. No record is judged twice: not twice in a run, not in a run after the
//    pass that judged it.
// 2. A record judged is in the log, wanted, and covered.
// 3. A covered record still in the log, not exempt, is judged no later than
//    (counting only the passes that read its log)
//    a. the first pass that starts after its stamp; or
//    b. when it was held by the previous pass q (not judged by q, taken
//       before q, stamped from q's start on and less than the margin after
//       its taking) and a pass p starts more than kAheadMargin before q's
//       start: by p. (The poller holds from q's start or later, so this is
//       the weakest reading of "more than the margin before the stamp from
//       which the last pass held records".) Or
//    c. when the log took it more than kAheadMargin after the start of a
//       pass p (the clock was set back since), stamped less than the margin
//       after its taking: by p. It has happened.
//    The only records that may miss (a) are stamped kAheadMargin or more
//    after their taking, and only as many as the "CEventPoller::
//    UpdateData() - %d record(s) stamped ahead dropped, list full" lines
//    count; a pass logs no more drops than the number of such records,
//    neither judged nor due in that pass, exceeds kMaxAhead by.
// 4. The found entries of each run agree with the records it judged: each
//    entry names a record judged in the run that its rule takes (source,
//    type, keyword), with that record's text, and a count no larger than the
//    rule's matches among them; the counts add up to at least the number of
//    judged records some rule matches (each commits to its first matching
//    rule). The log holds no line but drops, refused logs and failed reads.
//
// Exempt (no obligation, but clauses 1 and 2 still hold):
// - a record a clear or a wrap took from the log before it was judged;
// - a record of a log read without its numbering: at the first pass, and
//   at the first pass after the log was cleared (its numbering starts
//   again; unless the pass before found it empty), the read keeps the time
//   rules: exempt are a record stamped at or before the start minus one
//   second of the last pass that read the log (the construction time
//   before), and every record from the newest one the log took more than
//   kWrittenMargin before that on to the oldest;
// - a record not covered at a pass: a pass without its kind makes it exempt
//   for good.
// A failed cursor seek (the log still numbered on) exempts nothing: what the
// previous pass read is known by number. A failed read exempts nothing
// either: it only moves the log's obligations to the next pass that reads it.
//
// What the model cannot show: a failed re-read of a listed record (only the
// reads from the cursor and newest first fail here); that a read without
// numbering judges no record its time rules leave out (a log taken for empty
// after a failed first read floods the next pass with old records, each
// judged once, and passes); records the log takes during a run; a record
// judged early (before a pass starts after its stamp) passes, the model
// sets no lower bound; the entries' order, and which of two matching rules
// a record merges into when the first rule's entry came from another
// record.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/monitors/event_poller.h"
#include "check.h"
#include "fakes/fake_clock.h"
#include "fakes/scripted_event_log.h"
#include "log_folder.h"

namespace {

using namespace orv;
using platform::kEventError;
using platform::kEventWarning;

constexpr std::int64_t kT0 = 1700000000;
constexpr int kMaxSteps = 400;
constexpr std::size_t kMaxRecords = 300;
constexpr std::uint16_t kEventInformation = 4;
const char* const kLogs[2] = {"system", "application"};
const char* const kModule = "C:\\m\\events.dll";
// Record sources: two spellings of one, and one no rule names.
const char* const kRecordSources[4] = {"Disk", "DISK", "Srv", "Ntfs"};
// Rule sources: "Other" takes no record.
const char* const kRuleSources[4] = {"disk", "Srv", "SRV", "Other"};
const char* const kWords[2] = {"alpha", "Beta"};
const char* const kKeywords[4] = {"", "ALPHA", "beta", "Beta"};
const std::int64_t kSteps[] = {1, 2, 5, 10, 15, 30, 59, 60, 61, 90, 120, 300, 3600, 86400};
const std::int64_t kFarther[] = {0, 1, 5, 30, 100, 600, 3600, 86400};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct RuleSpec {
  std::int32_t seq = 0, type = 0, casecomp = 0;
  std::string name, keyword;
};

struct Rec {
  int log = 0;
  std::uint32_t id = 0;
  std::string source, word;
  std::uint16_t type = 0;
  std::int64_t stamp = 0, written = 0;
  int taken = 0;  // passes before it was taken
  bool in_log = true, judged = false, exempt = false;
  bool Ahead() const { return stamp >= written + CEventPoller::kAheadMargin; }
  std::string Kind() const { return Lower(source) + ":" + std::to_string(type); }
  std::string Message() const { return "event " + word; }
};

bool TakesType(std::int32_t rule_type, std::uint16_t type) {
  return (rule_type == 1 && type == kEventError) || (rule_type == 2 && type == kEventWarning) || rule_type == 5;
}
bool Takes(const RuleSpec& rule, const Rec& r) {
  return (r.type == kEventError || r.type == kEventWarning) && Lower(rule.name) == Lower(r.source) &&
         TakesType(rule.type, r.type);
}
bool Matches(const RuleSpec& rule, const Rec& r) {
  if (!Takes(rule, r)) return false;
  if (rule.keyword.empty()) return true;
  if (rule.casecomp == 0) return Lower(r.Message()).find(Lower(rule.keyword)) != std::string::npos;
  return r.Message().find(rule.keyword) != std::string::npos;
}
std::string EntryText(const RuleSpec& rule, const Rec& r) {
  if (rule.keyword.empty()) return "[" + r.source + "] " + r.Message();
  return "[" + r.source + " : " + (rule.casecomp == 0 ? Lower(rule.keyword) : rule.keyword) + "] " + r.Message();
}

// Message modules that count which records the poller builds a message for.
class CountingLog final : public test::ScriptedEventLog {
 public:
  class Module final : public platform::MessageModule {
   public:
    explicit Module(CountingLog* owner) : owner_(owner) {}
    bool Text(std::uint32_t id, std::string* out) override {
      owner_->built.push_back(id);
      *out = "event %1";
      return true;
    }

   private:
    CountingLog* owner_;
  };

  std::unique_ptr<platform::MessageModule> LoadModule(const std::string& path) override {
    if (path != kModule) return nullptr;
    return std::make_unique<Module>(this);
  }

  std::vector<std::uint32_t> built;
};

struct Host {
  test::FakeClock clock;
  orv::fuzz::LogFolder log{"orv-fuzz-evs"};
};

Host& TheHost() {
  static Host host;
  return host;
}

// ORV_FUZZ_TRACE set: every step on stderr, to read a failing input.
bool Tracing() {
  static const bool on = std::getenv("ORV_FUZZ_TRACE") != nullptr;
  return on;
}
#define TRACE(...)                                    \
  do {                                                \
    if (Tracing()) std::fprintf(stderr, __VA_ARGS__); \
  } while (0)

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  bool More() const { return n_ > 0; }
  std::uint8_t Next() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

class Model {
 public:
  explicit Model(Host& host) : host_(host) {
    host_.clock.now = kT0;
    host_.log.TakeMessages();
    for (int log = 0; log < 2; ++log) {
      for (const char* s : kRecordSources) events_.Source(kLogs[log], s, kModule);
    }
    ctx_ = AgentContext::ForFolder(host_.log.path());
    ctx_.log_folder = host_.log.path();
    ctx_.clock = &host_.clock;
    poller_ = std::make_unique<CEventPoller>(&conf_, ctx_, events_);
    Stage({{1, 5, 0, "disk", ""}, {2, 1, 0, "Srv", ""}});
  }

  void Stage(const std::vector<RuleSpec>& rules) {
    EventTable t;
    t.count = static_cast<std::int32_t>(rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
      t.m_EvSeq[i] = rules[i].seq;
      t.m_EvType[i] = rules[i].type;
      t.m_EvName[i] = rules[i].name;
      t.m_EvKeyword[i] = rules[i].keyword;
      t.m_EvCaseComp[i] = rules[i].casecomp;
    }
    conf_.SetEventTable(t);
    conf_.SetEventModified(1);
    staged_ = rules;
    TRACE("stage %zu rules:", rules.size());
    for (const RuleSpec& r : rules) {
      TRACE(" [%d %d %s '%s' %d]", r.seq, r.type, r.name.c_str(), r.keyword.c_str(), r.casecomp);
    }
    TRACE("\n");
  }

  void Add(int log, int source, std::uint16_t type, int kind, std::uint8_t m) {
    if (records_.size() >= kMaxRecords) return;
    const std::int64_t now = host_.clock.now;
    Rec r;
    r.log = log;
    r.id = static_cast<std::uint32_t>(records_.size() + 1) | (static_cast<std::uint32_t>(m & 3) << 30);
    r.source = kRecordSources[source];
    r.word = kWords[m >> 7];
    r.type = type;
    r.written = now;
    r.taken = marks_[log];
    switch (kind) {
      case 3:  // a few seconds ahead of its taking: held
        r.stamp = now + 1 + (m >> 2) % (CEventPoller::kAheadMargin - 1);
        break;
      case 4:
      case 5:  // its source's clock ahead: listed
        r.stamp = now + CEventPoller::kAheadMargin + kFarther[(m >> 2) % std::size(kFarther)];
        break;
      case 6:  // its source's clock behind
        r.stamp = now - kSteps[(m >> 2) % std::size(kSteps)];
        break;
      default:  // as the log takes it
        r.stamp = now;
    }
    TRACE("add %s #%zu id %08x %s type %d stamp %+lld written %+lld\n", kLogs[log],
          static_cast<std::size_t>(first_[log] + order_[log].size()), r.id, r.source.c_str(), r.type,
          static_cast<long long>(r.stamp - kT0), static_cast<long long>(r.written - kT0));
    events_.AddNewest(kLogs[log], type, r.source, r.id, r.stamp, {r.word}).time_written = r.written;
    by_id_[r.id] = records_.size();
    order_[log].push_back(records_.size());
    records_.push_back(r);
  }

  void Clear(int log) {
    TRACE("clear %s\n", kLogs[log]);
    events_.Clear(kLogs[log]);
    for (std::size_t i : order_[log]) records_[i].in_log = false;
    order_[log].clear();
    first_[log] = 1;
    fresh_[log] = true;
  }

  void Wrap(int log, std::size_t n) {
    TRACE("wrap %s by %zu\n", kLogs[log], n);
    events_.Wrap(kLogs[log], n);
    n = std::min(n, order_[log].size());
    for (std::size_t k = 0; k < n; ++k) records_[order_[log][k]].in_log = false;
    first_[log] += n;
    order_[log].erase(order_[log].begin(), order_[log].begin() + static_cast<std::ptrdiff_t>(n));
  }

  void Step(std::int64_t seconds) {
    TRACE("clock %+lld\n", static_cast<long long>(seconds));
    host_.clock.now = host_.clock.now + seconds;
  }
  // The next run's reads of a log fail: the read from the cursor (its
  // seek, or partway forward after `forward` records; only while the log
  // has a cursor, which that read is the first forward one of the run), and
  // the read newest first after `newest` records. Once each.
  void FailReads(int log, std::optional<std::size_t> forward, std::optional<std::size_t> newest) {
    TRACE("fail reads %s:", kLogs[log]);
    if (forward && poller_->GetCursor(log).valid) {
      TRACE(" forward after %zu", *forward);
      events_.failing_reads.push_back({kLogs[log], true, *forward, true});
    }
    if (newest) {
      TRACE(" newest first after %zu", *newest);
      events_.failing_reads.push_back({kLogs[log], false, *newest, true});
    }
    TRACE("\n");
  }
  void Refuse(int log) {
    TRACE("refuse %s\n", kLogs[log]);
    refuse_[log] = true;
  }

  void Run() {
    const std::int64_t start = host_.clock.now;
    // The time rules of a read without numbering.
    for (int log = 0; log < 2; ++log) {
      if (!fresh_[log]) continue;
      bool stopped = false;
      for (auto it = order_[log].rbegin(); it != order_[log].rend(); ++it) {
        Rec& r = records_[*it];
        if (r.written < prev_time_[log] - CEventPoller::kWrittenMargin) stopped = true;
        if (stopped || r.stamp <= prev_time_[log]) r.exempt = true;
      }
    }
    // Records a full list could drop in this pass: stamped ahead of their
    // taking, not judged, not yet due.
    int could_drop = 0;
    for (const Rec& r : records_) {
      if (r.Ahead() && !r.judged && r.stamp >= start) ++could_drop;
    }
    could_drop = std::max(0, could_drop - static_cast<int>(CEventPoller::kMaxAhead));

    if (staged_) {
      rules_ = *staged_;
      staged_.reset();
    }
    for (int log = 0; log < 2; ++log) {
      for (const std::string& kind : Kinds()) since_.emplace(std::make_pair(log, kind), marks_[log]);
    }
    for (int log = 0; log < 2; ++log) {
      if (refuse_[log]) events_.refused.insert(kLogs[log]);
    }
    events_.built.clear();
    events_.reads_failed.clear();
    TRACE("run at %+lld\n", static_cast<long long>(start - kT0));
    poller_->UpdateData(&conf_);
    for (std::uint32_t id : events_.built) TRACE("  judged %08x\n", id);
    const bool pass = !refuse_[0] && !refuse_[1];
    events_.refused.clear();
    events_.failing_reads.clear();
    // A log whose read failed past its cursor's seek was not read.
    bool failed[2] = {false, false};
    for (const auto& f : events_.reads_failed) {
      TRACE("  %s read of %s failed after %zu\n", f.forward ? "forward" : "newest-first", f.log.c_str(), f.after);
      if (!f.forward || f.after > 0) failed[f.log == kLogs[0] ? 0 : 1] = true;
    }
    const bool read[2] = {pass && !failed[0], pass && !failed[1]};

    // Clauses 1 and 2.
    std::set<std::size_t> judged;
    for (std::uint32_t id : events_.built) {
      auto at = by_id_.find(id);
      FUZZ_CHECK(at != by_id_.end());
      const Rec& r = records_[at->second];
      FUZZ_CHECK(judged.insert(at->second).second);  // judged twice in one run
      FUZZ_CHECK(!r.judged);                         // judged by an earlier pass
      FUZZ_CHECK(r.in_log);
      FUZZ_CHECK(Wanted(r));
      FUZZ_CHECK(Covered(r));  // taken before its rule was loaded
    }
    CheckEntries(judged);

    int dropped = 0;
    bool read_logged[2] = {false, false};
    for (const std::string& line : host_.log.TakeMessages()) {
      TRACE("  log: %s\n", line.c_str());
      static const std::string kDropped = "CEventPoller::UpdateData() - ";
      int n = 0;
      char tail[64] = {};
      if (line.rfind(kDropped, 0) == 0 &&
          std::sscanf(line.c_str() + kDropped.size(), "%d record(s) stamped ahead dropped, %63[^\n]", &n, tail) == 2 &&
          std::string(tail) == "list full") {
        FUZZ_CHECK(pass && n > 0);
        dropped += n;
      } else if (line.rfind("Error on ReadEventLog(", 0) == 0) {
        const bool sys = line == "Error on ReadEventLog(system)";
        FUZZ_CHECK(sys || line == "Error on ReadEventLog(application)");
        FUZZ_CHECK(failed[sys ? 0 : 1] && !rules_.empty());
        FUZZ_CHECK(!read_logged[sys ? 0 : 1]);  // once per pass and log
        read_logged[sys ? 0 : 1] = true;
      } else {
        const bool sys = line == "Error on OpenEventLog(system)";
        const bool app = line == "Error on OpenEventLog(application)";
        FUZZ_CHECK(sys || app);
        FUZZ_CHECK(refuse_[sys ? 0 : 1] && !rules_.empty());
      }
    }
    for (int log = 0; log < 2; ++log) FUZZ_CHECK(read_logged[log] == (failed[log] && !rules_.empty()));
    TRACE("  %s, %d could drop\n", pass ? "pass" : "no pass", could_drop);
    FUZZ_CHECK(dropped <= could_drop);
    drops_ += dropped;
    refuse_[0] = refuse_[1] = false;
    if (!pass) return;

    for (std::size_t i : judged) records_[i].judged = true;
    // Clause 3a.
    for (Rec& r : records_) {
      if (!read[r.log] || !Owed(r) || r.stamp >= start) continue;
      if (r.Ahead() && excused_ < drops_) {
        ++excused_;
        r.exempt = true;
        continue;
      }
      FUZZ_CHECK(r.judged);  // not judged by the first pass after its stamp
    }
    // Clause 3b.
    for (int log = 0; log < 2; ++log) {
      if (read[log] && prev_start_[log] && *prev_start_[log] - start > CEventPoller::kAheadMargin) {
        for (std::size_t i : held_[log]) FUZZ_CHECK(!Owed(records_[i]));  // held across a step back
      }
    }
    // Clause 3c.
    for (const Rec& r : records_) {
      if (read[r.log] && !r.Ahead() && r.written - start > CEventPoller::kAheadMargin) {
        FUZZ_CHECK(!Owed(r));  // taken before a step back, waiting for the clock
      }
    }

    // A log whose read failed keeps its marks: for it this was no pass.
    const std::vector<std::string> kinds = Kinds();
    for (auto it = since_.begin(); it != since_.end();) {
      const bool gone = read[it->first.first] && std::find(kinds.begin(), kinds.end(), it->first.second) == kinds.end();
      it = gone ? since_.erase(it) : std::next(it);
    }
    for (Rec& r : records_) {
      if (read[r.log] && !r.judged && !Covered(r)) r.exempt = true;
    }
    for (int log = 0; log < 2; ++log) {
      if (!read[log]) continue;
      ++marks_[log];
      // The next pass knows what this one read, also of a log it found
      // empty (all that log holds then is new).
      fresh_[log] = false;
      prev_time_[log] = start - 1;
      prev_start_[log] = start;
      held_[log].clear();
      for (std::size_t i : order_[log]) {
        const Rec& r = records_[i];
        if (Owed(r) && !r.Ahead() && r.stamp >= start) held_[log].push_back(i);
      }
    }
  }

 private:
  bool Wanted(const Rec& r) const {
    return std::any_of(rules_.begin(), rules_.end(), [&](const RuleSpec& rule) { return Takes(rule, r); });
  }
  bool Covered(const Rec& r) const {
    if (!Wanted(r)) return false;
    auto it = since_.find(std::make_pair(r.log, r.Kind()));
    return it != since_.end() && it->second <= r.taken;
  }
  bool Owed(const Rec& r) const { return !r.judged && r.in_log && !r.exempt && Covered(r); }
  // The kinds of record the loaded rules want.
  std::vector<std::string> Kinds() const {
    std::vector<std::string> out;
    for (const char* s : kRecordSources) {
      for (std::uint16_t type : {kEventError, kEventWarning}) {
        Rec r;
        r.source = s;
        r.type = type;
        if (Wanted(r) && std::find(out.begin(), out.end(), r.Kind()) == out.end()) out.push_back(r.Kind());
      }
    }
    return out;
  }

  // Clause 4.
  void CheckEntries(const std::set<std::size_t>& judged) const {
    const int found = poller_->GetFoundCount();
    FUZZ_CHECK(found >= 0 && found <= static_cast<int>(rules_.size()));
    std::set<std::int32_t> seqs;
    int sum = 0;
    for (int i = 0; i < found; ++i) {
      const EventFound& f = poller_->GetFound(i);
      FUZZ_CHECK(seqs.insert(f.seq).second);
      auto rule = std::find_if(rules_.begin(), rules_.end(), [&](const RuleSpec& x) { return x.seq == f.seq; });
      FUZZ_CHECK(rule != rules_.end());
      const Rec* first = nullptr;
      int matches = 0;
      for (std::size_t k : judged) {
        const Rec& r = records_[k];
        if (!Matches(*rule, r)) continue;
        ++matches;
        if (static_cast<std::int32_t>(r.id & 0xFFFF) == f.event_id && r.source == f.source) first = &r;
      }
      FUZZ_CHECK(first != nullptr);
      FUZZ_CHECK(f.text == EntryText(*rule, *first));
      FUZZ_CHECK(f.count >= 1 && f.count <= matches);
      sum += f.count;
    }
    int matched = 0;
    for (std::size_t k : judged) {
      const Rec& r = records_[k];
      if (std::any_of(rules_.begin(), rules_.end(), [&](const RuleSpec& x) { return Matches(x, r); })) ++matched;
    }
    FUZZ_CHECK(sum >= matched);
  }

  Host& host_;
  CAgentConf conf_;
  AgentContext ctx_;
  CountingLog events_;
  std::unique_ptr<CEventPoller> poller_;

  std::vector<Rec> records_;
  std::map<std::uint32_t, std::size_t> by_id_;
  std::vector<std::size_t> order_[2];  // each log's records, oldest first
  std::size_t first_[2] = {1, 1};       // number of each log's oldest record
  std::optional<std::vector<RuleSpec>> staged_;
  std::vector<RuleSpec> rules_;      // as the poller last reloaded them
  // (log, kind) -> the log's passes before its rule was loaded
  std::map<std::pair<int, std::string>, int> since_;
  int marks_[2] = {0, 0};  // passes that read each log
  bool fresh_[2] = {true, true};  // read without numbering by the next pass
  bool refuse_[2] = {false, false};
  std::int64_t prev_time_[2] = {kT0, kT0};  // the start of the last pass that read the log, minus one second
  std::optional<std::int64_t> prev_start_[2];
  std::vector<std::size_t> held_[2];  // held by the last pass that read the log
  int drops_ = 0, excused_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Model model(TheHost());
  Bytes in(data, size);
  static const std::uint16_t kTypes[4] = {kEventError, kEventWarning, kEventInformation, kEventError};
  // Each step: an op byte and an argument byte, more for records, storms and
  // reloads; missing bytes read as 0.
  for (int step = 0; step < kMaxSteps && in.More(); ++step) {
    const std::uint8_t op = in.Next() % 16;
    const std::uint8_t b = in.Next();
    switch (op) {
      case 0:
      case 1:
      case 2:
      case 3:
        model.Add(b & 1, (b >> 1) & 3, kTypes[(b >> 3) & 3], (b >> 5) & 7, in.Next());
        break;
      case 4: {
        const std::uint8_t m = in.Next();
        const int n = 1 + in.Next() % 80;
        for (int i = 0; i < n; ++i) model.Add(b & 1, (b >> 1) & 3, kTypes[(b >> 3) & 3], (b >> 5) & 7, m);
        break;
      }
      case 5:
      case 6:
        model.Run();
        break;
      case 7:
      case 8:
        model.Step(10);
        model.Run();
        break;
      case 9:
      case 10: {
        const std::int64_t s = kSteps[(b >> 1) % std::size(kSteps)];
        model.Step(b & 1 ? -s : s);
        break;
      }
      case 11: {  // a pass a period later whose reads fail
        // b: the log, both logs, and how: the cursor's seek; the seek and
        // the read newest first after k records; the read forward after
        // 1 + k records (the cursor's own and k more); newest first only.
        const std::size_t k = (b >> 4) & 15;
        std::optional<std::size_t> forward, newest;
        switch ((b >> 2) & 3) {
          case 0: forward = 0; break;
          case 1: forward = 0; newest = k; break;
          case 2: forward = 1 + k; break;
          default: newest = k;
        }
        model.FailReads(b & 1, forward, newest);
        if (b & 2) model.FailReads(1 - (b & 1), forward, newest);
        model.Step(10);
        model.Run();
        break;
      }
      case 12:
        model.Refuse(b & 1);
        break;
      case 13:
        model.Clear(b & 1);
        break;
      case 14:
        model.Wrap(b & 1, 1 + (b >> 1) % 8);
        break;
      case 15: {
        std::vector<RuleSpec> rules;
        const int n = b % 5;
        for (int i = 0; i < n; ++i) {
          const std::uint8_t x = in.Next();
          static const std::int32_t kRuleTypes[4] = {1, 2, 5, 3};
          rules.push_back(
              {i + 1, kRuleTypes[(x >> 2) & 3], (x >> 6) & 1, kRuleSources[x & 3], kKeywords[(x >> 4) & 3]});
        }
        model.Stage(rules);
        break;
      }
    }
  }
  return 0;
}
