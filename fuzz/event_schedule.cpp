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
// The high 16 bits of every record's event identifier are its own; one
// record in four shares its low 16 bits (the event id a found entry keeps)
// with others, so that records of one source pass over each other. Stamps
// ahead of their taking are all different, so that the records a full list
// drops are known.
//
// Terms:
// - A run is one UpdateData. A pass is a run that opened both logs. A run
//   that is refused a log ends early: what it examined of "system" is
//   examined again by the next pass (its entries are reported twice by
//   design), so its judgements count for nothing, and are only checked as
//   clauses 1, 2 and 5 say.
// - A read of a log fails when a failure the scripted log made reaches the
//   poller past the cursor's seek (a failed seek only makes it read newest
//   first). A pass whose read of a log fails is no pass for that log: the
//   log keeps its marks (coverage, time rules, what the last pass that read
//   it held, its part of the list) and owes nothing by this pass. The other
//   log of the pass is read as usual.
// - A record is judged when the poller examines it: it builds the record's
//   message (the message module's Text() asked for the whole identifier:
//   the record is known by it), or passes the record over because an entry
//   of the run already holds its source (letters folded) and event id. The
//   poller builds a message at most once per record it examines, and only
//   when some rule takes the record and no entry of the run holds its
//   source and event id. A record passed over shows nothing: see clause 3.
// - The order of examination: "system" before "application"; within a log
//   the records read from the log newest first, then those of the list of
//   records stamped ahead that came due, newest first. A log whose read
//   failed examines nothing.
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
// - Allowed at a run that starts at s (what the record's stamps allow): it
//   is stamped before s; or stamped less than the margin after its taking
//   and taken more than kAheadMargin after s (the clock was set back since:
//   it has happened); or stamped less than the margin after its taking,
//   from the start of the last pass q that read its log on, taken before q
//   (so held by q), and s lies more than kAheadMargin before q's start (the
//   weakest reading of "more than the margin before the stamp from which
//   the last pass held records").
// - Left out at a run: a read without numbering (at the first pass that
//   reads the log, and at the first after the log was cleared, unless the
//   last pass that read it found it empty, or the log's oldest record is
//   numbered above the newest that pass read, which reads as a log that
//   wrapped past the cursor: all it holds then is new) keeps
//   the time rules from the start minus one second of the last pass that
//   read the log (the construction time before): it leaves out every record
//   from the newest one the log took more than kWrittenMargin before that
//   on to the oldest, and every record stamped at or before that and before
//   the run's start.
// - The list: each pass gives up the listed records its rules do not want
//   and takes out those due (stamped before its start); then each log whose
//   read does not fail, in turn, adds the records it reads as new that are
//   wanted, stamped kAheadMargin or more after their taking and at or after
//   the pass's start (not left out): of the list and those, the nearest
//   stamps stay, kMaxAhead of them (as many as the list held, when it held
//   more), and the others are dropped. A log whose read fails adds nothing,
//   drops nothing, and gets back what the pass gave up or took out of its
//   records (beyond kMaxAhead if need be).
//
// Oracle (from the poller's promise, checked after every run):
// 1. No record is judged twice: not twice in a run, not in a run after the
//    pass that judged it.
// 2. A record whose message is built is in the log, wanted, covered, not
//    dropped by the list, allowed at its run's start (nothing is judged
//    before its stamps allow), not of a log whose read failed in the run,
//    and not left out by the run (unless the list brought it due);
//    messages are built in the order of examination.
// 3. A covered record still in the log, not exempt, is judged by the first
//    pass that reads its log at which it is allowed: its message built, or
//    passed over for an entry of its source and event id that a record
//    examined before it made in that pass.
// 4. Each pass drops exactly the records the list above drops; its "CEvent
//    Poller::UpdateData() - %d record(s) stamped ahead dropped, list full"
//    line counts them, and no other run logs one. A dropped record is never
//    judged; a kept one comes due by clause 3.
// 5. The found entries of each run are exactly those that the records whose
//    messages it built make, in their order, through the rules in slot
//    order: a rule takes a record by source and type, passes it over when
//    an entry of the run already holds its source and event id, commits it
//    when its keyword is found; a new entry keeps the record's text, event
//    id and source, and each further match of its rule adds one to its
//    count. The log holds no line but drops, refused logs and failed reads:
//    "Error on ReadEventLog(system)" (or "(application)") once in a run
//    whose read of that log failed, when it has rules, and in no other run.
//
// Exempt (no obligation, but clauses 1, 2 and 4 still hold):
// - a record a clear or a wrap took from the log before it was judged;
// - a record left out by a read without numbering, and a record stamped at
//   or before the start of that read's span (one stamped after the run's
//   start too);
// - a record not covered at a pass: a pass without its kind makes it exempt
//   for good;
// - a record a full list dropped.
// A failed cursor seek (the log still numbered on) exempts nothing: what the
// previous pass read is known by number. A failed read exempts nothing
// either: it only moves the log's obligations to the next pass that reads it.
//
// What the model cannot show: a record that a pass loses without examining
// it while an entry of its source and event id was made before its turn
// (it reads as passed over), and whether an exempt record passed over was
// examined; a failed re-read of a listed record (only the reads from the
// cursor and newest first fail here); records the log takes during a run;
// which of two records of one stamp ahead a full list drops (the model gives
// them different stamps); what a run refused a log judged beyond clauses
// 1, 2 and 5 (it counts for nothing).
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
// The low 16 bits of the event identifier of the records that share one.
constexpr std::uint32_t kSharedLow = 0x8001;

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
  int taken = 0;  // passes that read its log before it was taken
  bool in_log = true, judged = false, exempt = false;
  bool dropped = false;    // given up by a full list: never judged
  bool past_stop = false;  // past the stop of a read without numbering: not read by it
  bool Ahead() const { return stamp >= written + CEventPoller::kAheadMargin; }
  // The event id a found entry keeps.
  std::int32_t Low() const { return static_cast<std::int32_t>(id & 0xFFFF); }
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
    // The high 16 bits name the record (the module is asked for the whole
    // identifier); the low 16 bits, the event id a found entry keeps, are
    // shared by one record in four.
    const auto n = static_cast<std::uint32_t>(records_.size() + 1);
    r.id = (n << 16) | ((m & 3) == 0 ? kSharedLow : n) | ((m & 3) == 3 ? 0x80000000u : 0u);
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
    // Stamps ahead of their taking are all different, so that the records a
    // full list drops are known.
    if (r.Ahead()) {
      while (!ahead_stamps_.insert(r.stamp).second) ++r.stamp;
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
    // The time rules of a read without numbering: what it leaves out in
    // this run. Not of a log the last pass that read it found empty, nor of
    // a cleared log whose oldest record is numbered above the newest that
    // pass read (it reads as a log that wrapped past the cursor): all they
    // hold is new.
    std::set<std::size_t> left_out;
    for (int log = 0; log < 2; ++log) {
      const CEventPoller::Cursor& cursor = poller_->GetCursor(log);
      const bool wrapped = cursor.valid && !order_[log].empty() && first_[log] > cursor.last;
      if (!fresh_[log] || found_empty_[log] || wrapped) continue;
      bool stopped = false;
      for (auto it = order_[log].rbegin(); it != order_[log].rend(); ++it) {
        Rec& r = records_[*it];
        if (r.written < prev_time_[log] - CEventPoller::kWrittenMargin) stopped = true;
        if (stopped) r.past_stop = true;
        if (stopped || r.stamp <= prev_time_[log]) r.exempt = true;
        if (stopped || (r.stamp <= prev_time_[log] && r.stamp < start)) left_out.insert(*it);
      }
    }

    if (staged_) {
      rules_ = *staged_;
      staged_.reset();
    }
    for (int log = 0; log < 2; ++log) {
      for (const std::string& kind : Kinds()) since_.emplace(std::make_pair(log, kind), marks_[log]);
    }
    const bool pass = !refuse_[0] && !refuse_[1];

    // The list of records stamped ahead as the promise keeps it: what these
    // rules do not want is given up, what the run's start has reached is
    // due; each log gets back both when its read fails.
    due_.clear();
    std::vector<std::size_t> kept, returned[2];
    for (std::size_t i : list_) {
      const Rec& r = records_[i];
      if (Wanted(r) && r.stamp >= start) {
        kept.push_back(i);
        continue;
      }
      if (Wanted(r)) due_.insert(i);
      returned[r.log].push_back(i);
    }

    for (int log = 0; log < 2; ++log) {
      if (refuse_[log]) events_.refused.insert(kLogs[log]);
    }
    events_.built.clear();
    events_.reads_failed.clear();
    TRACE("run at %+lld\n", static_cast<long long>(start - kT0));
    poller_->UpdateData(&conf_);
    for (std::uint32_t id : events_.built) TRACE("  judged %08x\n", id);
    events_.refused.clear();
    events_.failing_reads.clear();
    // A log whose read failed past its cursor's seek was not read.
    bool failed[2] = {false, false};
    for (const auto& f : events_.reads_failed) {
      TRACE("  %s read of %s failed after %zu\n", f.forward ? "forward" : "newest-first", f.log.c_str(), f.after);
      if (!f.forward || f.after > 0) failed[f.log == kLogs[0] ? 0 : 1] = true;
    }
    const bool read[2] = {pass && !failed[0], pass && !failed[1]};

    // Clauses 1, 2 and 3's lower bound, and the order of examination.
    std::set<std::size_t> judged;
    std::vector<std::size_t> built;
    for (std::uint32_t id : events_.built) {
      auto at = by_id_.find(id);
      FUZZ_CHECK(at != by_id_.end());
      const Rec& r = records_[at->second];
      FUZZ_CHECK(judged.insert(at->second).second);  // judged twice in one run
      FUZZ_CHECK(!r.judged);                         // judged by an earlier pass
      FUZZ_CHECK(r.in_log);
      FUZZ_CHECK(Wanted(r));
      FUZZ_CHECK(Covered(r));         // taken before its rule was loaded
      FUZZ_CHECK(!r.dropped);         // a full list gave it up
      FUZZ_CHECK(Allowed(r, start));  // judged before its stamp allows
      FUZZ_CHECK(!failed[r.log]);     // of a log this run could not read
      // Left out by the time rules of a read without numbering.
      FUZZ_CHECK(!left_out.count(at->second) || due_.count(at->second));
      if (!built.empty()) FUZZ_CHECK(Before(built.back(), at->second));  // out of order
      built.push_back(at->second);
    }
    const std::vector<Entry> entries = CheckEntries(built);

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
    refuse_[0] = refuse_[1] = false;
    if (!pass) {
      TRACE("  no pass\n");
      return;
    }

    // Clause 4: each log read in turn adds its new records stamped ahead to
    // the list, whose nearest stamps stay; a log whose read failed gets
    // back what the pass took out of the list.
    std::vector<std::size_t> lost;
    for (int log = 0; log < 2; ++log) {
      if (!read[log]) {
        kept.insert(kept.end(), returned[log].begin(), returned[log].end());
        continue;
      }
      const std::size_t before = kept.size();
      for (std::size_t i : order_[log]) {
        const Rec& r = records_[i];
        if (r.taken == marks_[log] && !r.past_stop && r.Ahead() && r.stamp >= start && Wanted(r)) kept.push_back(i);
      }
      std::sort(kept.begin(), kept.end(),
                [&](std::size_t x, std::size_t y) { return records_[x].stamp < records_[y].stamp; });
      const std::size_t room = std::max(before, std::min(kept.size(), CEventPoller::kMaxAhead));
      lost.insert(lost.end(), kept.begin() + static_cast<std::ptrdiff_t>(room), kept.end());
      kept.resize(room);
    }
    TRACE("  pass, read %d%d, %zu listed, %zu dropped\n", read[0], read[1], kept.size(), lost.size());
    FUZZ_CHECK(dropped == static_cast<int>(lost.size()));

    for (std::size_t i : judged) records_[i].judged = true;
    for (std::size_t i : lost) {
      records_[i].dropped = true;
      records_[i].exempt = true;
    }
    list_ = std::move(kept);
    // Clause 3: every owed record of a log read by this pass that the run's
    // start allows is judged by this pass, or passed over for an entry of
    // its source and event id that a record examined before it made.
    for (std::size_t i = 0; i < records_.size(); ++i) {
      Rec& r = records_[i];
      if (!read[r.log] || !Owed(r) || !Allowed(r, start)) continue;
      const bool passed_over = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
        return e.found.event_id == r.Low() && Lower(e.found.source) == Lower(r.source) && Before(e.first, i);
      });
      TRACE("  %s %08x\n", passed_over ? "passed over" : "NOT JUDGED", r.id);
      FUZZ_CHECK(passed_over);  // not judged by the pass its stamp allows
      r.judged = true;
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
      found_empty_[log] = order_[log].empty();
      prev_time_[log] = start - 1;
      prev_start_[log] = start;
    }
  }

 private:
  // An entry as the rules make it, and the record that made it.
  struct Entry {
    EventFound found;
    std::size_t first = 0;
  };

  bool Wanted(const Rec& r) const {
    return std::any_of(rules_.begin(), rules_.end(), [&](const RuleSpec& rule) { return Takes(rule, r); });
  }
  bool Covered(const Rec& r) const {
    if (!Wanted(r)) return false;
    auto it = since_.find(std::make_pair(r.log, r.Kind()));
    return it != since_.end() && it->second <= r.taken;
  }
  bool Owed(const Rec& r) const { return !r.judged && r.in_log && !r.exempt && Covered(r); }
  // A run starting at start may judge the record: stamped before the start;
  // stamped as taken and taken more than the margin after the start (the
  // clock set back since); or stamped as taken, from the start of the last
  // pass that read its log on, taken before that pass (held by it), and the
  // run starts more than the margin before that pass did.
  bool Allowed(const Rec& r, std::int64_t start) const {
    if (r.stamp < start) return true;
    if (r.Ahead()) return false;
    if (r.written - start > CEventPoller::kAheadMargin) return true;
    const std::optional<std::int64_t>& q = prev_start_[r.log];
    return q && *q - start > CEventPoller::kAheadMargin && r.taken < marks_[r.log] && r.stamp >= *q;
  }
  // The order of examination: "system" before "application"; within a log
  // the records read from it newest first, then those of the list that came
  // due, newest first.
  bool Before(std::size_t x, std::size_t y) const {
    const Rec& a = records_[x];
    const Rec& b = records_[y];
    if (a.log != b.log) return a.log < b.log;
    const bool ad = due_.count(x) != 0, bd = due_.count(y) != 0;
    if (ad != bd) return bd;
    return x > y;
  }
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

  // Clause 5: the records judged, in their order, through the rules in
  // theirs make exactly the poller's entries.
  std::vector<Entry> CheckEntries(const std::vector<std::size_t>& built) const {
    std::vector<Entry> made;
    for (std::size_t i : built) {
      const Rec& r = records_[i];
      auto known = [&] {
        return std::any_of(made.begin(), made.end(), [&](const Entry& e) {
          return e.found.event_id == r.Low() && Lower(e.found.source) == Lower(r.source);
        });
      };
      // A message is built only for a record no entry holds yet.
      FUZZ_CHECK(!known());
      for (const RuleSpec& rule : rules_) {
        if (!Takes(rule, r) || known() || !Matches(rule, r)) continue;
        auto e = std::find_if(made.begin(), made.end(), [&](const Entry& x) { return x.found.seq == rule.seq; });
        if (e != made.end()) {
          ++e->found.count;
        } else {
          made.push_back({EventFound{rule.seq, r.Low(), r.source, EntryText(rule, r), 1}, i});
        }
      }
    }
    FUZZ_CHECK(poller_->GetFoundCount() == static_cast<int>(made.size()));
    for (std::size_t k = 0; k < made.size(); ++k) {
      const EventFound& f = poller_->GetFound(static_cast<int>(k));
      const EventFound& m = made[k].found;
      TRACE("  entry %d id %04x %s count %d (model %d)\n", f.seq, static_cast<unsigned>(f.event_id), f.text.c_str(),
            f.count, m.count);
      FUZZ_CHECK(f.seq == m.seq && f.event_id == m.event_id && f.source == m.source);
      FUZZ_CHECK(f.text == m.text);
      FUZZ_CHECK(f.count == m.count);
    }
    return made;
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
  bool found_empty_[2] = {false, false};  // the last pass that read the log found it empty
  std::int64_t prev_time_[2] = {kT0, kT0};  // the start of the last pass that read the log, minus one second
  std::optional<std::int64_t> prev_start_[2];  // the start of the last pass that read the log
  std::vector<std::size_t> list_;              // records the list keeps after the last pass
  std::set<std::size_t> due_;                  // of them, those due in the current run
  std::set<std::int64_t> ahead_stamps_;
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
