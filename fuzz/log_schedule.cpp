// The log-file poller over many passes: an in-memory file source and a
// hand-set clock, the input bytes choosing each step (lines appended that
// match, are excluded or match nothing, in ASCII, UTF-8 and code-page-949
// text; the clock moving the date-built names on and back, the writers
// starting their new files at once or later; a file locked, truncated,
// replaced, renamed away or deleted; a folder that does not answer and
// answers again (one of two under a share, the whole share, a mount point
// on C:); the rules reloaded, unchanged or changed; passes with a
// small byte budget; check-up passes; size, seek, read and identity calls
// that fail after an open, once or twice, on the current file or a file a
// name has left; a fixed-name file that grows at the top; rules whose file
// may be missing). Every line the writer writes starts with a tag "#nnnnn "
// naming it, and the poller runs in debug mode, so its daily log names
// every line it reports ("  - Found[..] seq = .., desc = '[name : keyword]
// line', count = .."). Those lines only say which lines were reported: the
// text of each, and the found entries, are checked against the model's own
// lines.
//
// Property, from what the poller promises:
// - every line that matches a rule and was written after the rule was
//   loaded is reported for that rule exactly once, in the order of its
//   file, unless its file was truncated, replaced (another file put behind
//   its name), renamed away or deleted before the poller read it;
// - no line is reported that does not match; a reported line is one the
//   rule's file holds (under the name it was read by), reported with the
//   first of the rule's keywords it holds, and its text is exactly
//   "[name : keyword] " and the whole line as written (carriage returns
//   dropped, its first kLogLineCap bytes) cut to kLogDescLimit bytes on a
//   character boundary of the host, '|' and control characters blanked;
// - a line is reported once: only after a seek failed in its file (the
//   poller then reads the file again from its start) may it come again;
// - a line written before the rule was loaded is reported at most once
//   (a file that could not be opened at the load is read from its start);
// - each pass's found entries: one per rule that reported, in the order of
//   their first lines, each with the model's text of its first line and the
//   count of its lines;
// - a check-up pass reports as file errors, in group order, each group
//   whose current name does not open (missing, locked, in a folder that
//   does not answer), unless one of its rules but the last (or its only
//   rule) may miss its file, or the name is date-built and the hour is in
//   its first five minutes (not judged when the pass budget was spent);
//   other passes report none;
// - once the files stop changing, every lock is gone and every folder
//   answers, the poller catches up within a bounded number of passes;
// - a pass waits at most once for each folder that does not answer: after
//   an open in it did not answer, the pass opens nothing more there; it
//   waits only in folders of the groups' current names, and a pass the
//   budget did not hold back waits in exactly those of them that do not
//   answer (two folders of a silent share cost two waits, two groups in one
//   folder one, whatever the letter case of its name);
// - a pass the byte budget did not hold back (it read fewer bytes than the
//   budget) leaves nothing it can read for later: every line owed under the
//   first point that sits in a file whose name its group has taken, and
//   that can be opened now (not locked, not in a folder that does not
//   answer, still behind that name, no call on it failed in the pass), is
//   reported by the end of the pass, however the group's other files stand
//   and whatever the other folders of its share or drive do. Only the
//   current file's last line without its line feed may wait, until the
//   file stops changing.
//   Nothing else may: a line past the line cap is matched on its first
//   part and is whole once written, a file that grows at the top is read
//   whole for what it grew by, and the files a group read before its rules
//   changed hold no line owed to the new rules.
// So a file a date-built name leaves is read as the file it is now (another
// file behind the name, or one cut, from its start), a name the clock passes
// through is read though the pass budget is spent, a name that comes back
// with another file behind it has that file read from its start, and a left
// file that refuses its open at once (a writer's lock) holds up neither the
// group's later left files nor its current file.
// A line matches a rule when, among its first kLogLineCap bytes with the
// carriage returns dropped, it holds one of the keywords at a character
// start and none of the excluded words at one; a rule that ignores case
// compares the texts with their single-byte ASCII letters lowered. On a 949
// host a line that is valid UTF-8 is read as UTF-8, any other line by the
// 949 lead bytes (a lead byte and the byte after it are one character); on
// a single-byte host every byte is a character. This is a plain model of
// its own; the poller's matcher is not called.
//
// Limits of the writer, each so that the promise above is the whole truth:
// - a date-built name (hourly, and by hour and minute) takes at most 31
//   values in one input, so a group never leaves more files than it
//   remembers; a pass runs before the name moves a second time, as the
//   poller's period is far shorter than an hour or a minute;
// - the writer writes to, locks, cuts, replaces and removes the file of
//   the current name only (as a program that follows the clock does), on
//   any stay there: the first, or one after the name came back;
// - a line left without its line feed is completed by any text (keywords
//   and excluded words included) while the poller cannot yet have taken it
//   as it stood; once it may have (the poller saw the file at the same size
//   twice, or read it as a file its name had left), the line is ended as it
//   stands, as the poller then reported it;
// - rules change only while every current file ends with a line feed (a
//   changed rule starts at the file's end, inside no line);
// - a truncated file (cut to nothing) is written again only while it stays
//   shorter than the poller's mark is known to be (past the last line feed
//   the poller has read of it), until the poller has seen it under its
//   group's current name with its mark there: a file that grows back past
//   the mark unseen cannot be told from one that grew;
// - only the fixed name may grow at the top (is_down_a 0), by whole lines
//   (so no name it left is read by the top method); the lines of a batch
//   added there come newest first in the file, so only "once" is checked
//   for them, not their order; cut, it stays empty until the poller has
//   seen it so (a top that grew back unseen cannot be told from growth);
// - failed calls: a call that fails is not retried within the pass, so a
//   file is exempt from the "nothing left behind" check in a pass where a
//   call on it failed;
// - a file is at most 256 KiB, an input at most 800 steps.
//
// The in-memory files' failure modes are kept in one place (PathState):
// a locked file refuses its open now and is there; a path in a folder that
// does not answer fails its open and its status is unknown. Which folders
// do not answer is the model's own (FolderOf), apart from the poller's.
//
// What it cannot show: found entries of a poller not in debug mode (the
// model needs the debug lines to know which lines a pass reported); a
// file put behind a name after its identity call failed at a reload (the
// poller cannot tell it from the old file; a failure armed before a
// reload may fire there, but no campaign has yet shown it); folders of
// date-built names (a group's files all sit in one folder, so a left file
// never waits in another); the check-up stamp sent to the manager (none
// answers here).
//
// Input: three header bytes (host code page, budget, the hourly file on the
// share or on C: and may-miss marks; rule sets, the hourly file in a folder
// of its own or its neighbour's and that folder's spelling; second rules, a
// second may-miss mark and the top-growing fixed name), then one step per
// byte with its argument bytes (op 6: a folder stops answering or answers
// again; op 15 with a high nibble of 8 or more: a check-up pass, or a
// failure armed).
// ORV_LOGSCHED_TRACE=1 prints the steps, passes, marks and reported lines.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/monitors/log_poller.h"
#include "check.h"
#include "log_folder.h"
#include "fakes/code_pages.h"
#include "fakes/fake_clock.h"

namespace {

using namespace orv;

constexpr std::size_t kMaxSteps = 800;
constexpr std::size_t kMaxFileBytes = 256 * 1024;
constexpr std::size_t kMaxNames = 31;
// Room a partial line's completion may take.
constexpr std::size_t kTailRoom = 24;
constexpr std::string_view kShareRoot = "\\\\srv\\share\\";

// The folder a path is in, as the model tells folders apart: the path up to
// its last backslash, ASCII letters lowered (Windows compares names without
// regard to their case; every path of the model is a share, a folder and a
// name, or a drive, a folder and a name, so nothing else needs joining).
std::string FolderOf(std::string_view path) {
  std::string folder(path.substr(0, std::min(path.rfind('\\'), path.size())));
  for (char& c : folder) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return folder;
}

bool OnShare(std::string_view folder) { return folder.starts_with(kShareRoot); }

// ORV_LOGSCHED_TRACE=1 prints each step, pass and reported line (to read a
// failing input).
bool Tracing() {
  static const bool on = std::getenv("ORV_LOGSCHED_TRACE") != nullptr;
  return on;
}

template <typename... Args>
void Trace(const char* format, Args... args) {
  if (Tracing()) std::fprintf(stderr, format, args...);
}

// ---- How a path fails -------------------------------------------------------
//
// The one place that maps the writer's and the servers' states onto the
// file interface: a file a writer holds locked is there but refuses to be
// opened now; a path in a folder that does not answer (a namespace link to a
// server that is down, a mount point of a volume that hangs) fails its open
// and leaves its status unknown; a name without a file is not there.
enum class PathState { kReadable, kRefusedNow, kNoAnswer, kNotThere };

bool OpenSucceeds(PathState s) { return s == PathState::kReadable; }

platform::FileLookup LookupOf(PathState s) {
  switch (s) {
    case PathState::kReadable:
      return platform::FileLookup::kFound;
    case PathState::kRefusedNow:
      return platform::FileLookup::kRefused;
    case PathState::kNotThere:
      return platform::FileLookup::kNotFound;
    case PathState::kNoAnswer:
      break;
  }
  return platform::FileLookup::kNoAnswer;
}

// ---- The files ----------------------------------------------------------------

struct MemFile {
  std::uint64_t id = 0;
  int group = 0;
  std::string name;  // the name it has now
  std::string data;
  bool locked = false;
  // Where the poller's mark in the file is at least: past the last line
  // feed it has read (it reads from its mark on, and a line read whole is
  // behind it).
  std::uint64_t known_mark = 0;
  // Cut, and not yet seen under its group's current name since: it stays
  // shorter than freeze_cap, the mark it was cut below, so that the poller
  // sees it shorter than its mark and reads it from its start.
  bool frozen = false;
  std::uint64_t freeze_cap = 0;
  std::vector<int> lines;  // the tags of the lines it holds
  bool partial = false;    // its last line has no line feed yet
  // The poller may have taken the last line without its line feed as
  // whole (it saw the file at the same size twice, or read it as a file
  // its name had left): the writer then ends that line as it stands.
  bool may_release = false;
  std::uint64_t last_seen_size = ~std::uint64_t{0};
  bool head = false;  // lines are added at the top
  // Calls of each kind still to fail: size, seek, read, identity.
  std::array<int, 4> fail{};
};

enum FaultKind { kFailSize, kFailSeek, kFailRead, kFailIdentity };

// What the poller saw of a file: its size, asked under a name.
struct SizeSeen {
  std::shared_ptr<MemFile> file;
  std::string name;
  std::uint64_t size;
};

class MemFiles final : public platform::FileOpener {
 public:
  class Handle final : public platform::ReadableFile {
   public:
    Handle(std::shared_ptr<MemFile> f, std::string name, MemFiles* owner)
        : f_(std::move(f)), name_(std::move(name)), owner_(owner) {}
    bool Size(std::uint64_t* size) override {
      if (Fails(kFailSize)) return false;
      *size = f_->data.size();
      owner_->seen.push_back({f_, name_, *size});
      return true;
    }
    bool Seek(std::uint64_t offset) override {
      if (Fails(kFailSeek)) {
        owner_->seek_failed.insert(f_->id);
        return false;
      }
      pos_ = offset;
      return true;
    }
    std::int64_t Read(char* buffer, std::size_t n) override {
      if (Fails(kFailRead)) return -1;
      if (pos_ >= f_->data.size()) return 0;
      const std::size_t k = std::min<std::size_t>(n, f_->data.size() - static_cast<std::size_t>(pos_));
      std::copy_n(f_->data.data() + pos_, k, buffer);
      const std::size_t lf = std::string_view(f_->data).substr(static_cast<std::size_t>(pos_), k).rfind('\n');
      if (lf != std::string_view::npos) f_->known_mark = std::max<std::uint64_t>(f_->known_mark, pos_ + lf + 1);
      pos_ += k;
      owner_->bytes_read += k;
      return static_cast<std::int64_t>(k);
    }
    bool Identity(platform::FileIdentity* id) override {
      if (Fails(kFailIdentity)) return false;
      *id = platform::FileIdentity{7, f_->id};
      return true;
    }

   private:
    bool Fails(FaultKind k) {
      int& left = f_->fail[k];
      if (left == 0) return false;
      --left;
      Trace("  call %d fails on %s (file %llu)\n", static_cast<int>(k), name_.c_str(),
            static_cast<unsigned long long>(f_->id));
      owner_->faulted.insert(f_->id);
      return true;
    }

    std::shared_ptr<MemFile> f_;
    std::string name_;
    MemFiles* owner_;
    std::uint64_t pos_ = 0;
  };

  PathState StateOf(const std::string& path) const {
    if (silent.count(FolderOf(path))) return PathState::kNoAnswer;
    auto it = files.find(path);
    if (it == files.end()) return PathState::kNotThere;
    return it->second->locked ? PathState::kRefusedNow : PathState::kReadable;
  }

  std::unique_ptr<platform::ReadableFile> OpenForReading(const std::string& path,
                                                       platform::FileLookup* answer) override {
    const PathState s = StateOf(path);
    if (answer) *answer = LookupOf(s);
    if (s == PathState::kNoAnswer) ++calls_unanswered[FolderOf(path)];
    if (!OpenSucceeds(s)) return nullptr;
    return std::make_unique<Handle>(files.at(path), path, this);
  }

  std::map<std::string, std::shared_ptr<MemFile>> files;  // by name
  std::set<std::string> silent;  // folders (FolderOf) that do not answer
  // Opens that waited for a folder that does not answer, per folder, during
  // the current pass.
  std::map<std::string, int> calls_unanswered;
  std::vector<SizeSeen> seen;  // during the current pass
  std::set<std::uint64_t> faulted;      // files a call failed in, during the current pass
  std::set<std::uint64_t> seek_failed;  // files a seek failed in, during the current pass
  std::uint64_t bytes_read = 0;
};

// ---- Text and the plain matcher -------------------------------------------

struct KeywordSet {
  std::vector<std::string> keywords, excepts;
  int casecomp;  // 0: case ignored
};

// Keywords are either all ASCII or all beyond it, so that folding them is
// the same in every reading.
const KeywordSet kSets[] = {
    {{"ERROR"}, {}, 0},
    {{"ERROR"}, {}, 1},
    {{"fail", "admin"}, {"retry"}, 0},
    {{"failed"}, {"admin"}, 0},
    {{"\xec\x82\xac\xec\x9a\xa9\xec\x9e\x90"}, {}, 0},  // UTF-8 "user" in Hangul
    {{"\xbf\xc0\xb7\xf9"}, {}, 0},                      // 949 "error" in Hangul
    {{"ERROR", "\xbf\xc0\xb7\xf9"}, {"retry"}, 1},
    {{"\xb0\xa1"}, {"admin"}, 0},  // one 949 syllable
};
constexpr int kSetCount = static_cast<int>(sizeof kSets / sizeof kSets[0]);
static_assert(kSetCount == 8);

// Pieces of a line's body. Each keeps UTF-8 well formed or is plainly not
// UTF-8 (a 949 syllable starts with a byte no UTF-8 character starts with).
const char* const kTokens[] = {
    "ERROR", "error", "fail", "admin", "retry", " ",
    "\xeb\x82\x98",                                  // one UTF-8 Hangul syllable
    "\xec\x82\xac\xec\x9a\xa9\xec\x9e\x90",          // three of them
    "\xb0\xa1",                                      // one 949 syllable
    "\xbf\xc0\xb7\xf9",                              // two 949 syllables
    "\x81",                                          // a 949 lead byte
    "\xc3\xa9",                                      // UTF-8 e with acute
    "\r",                                            // a stray carriage return
    "failed", "|x\t", "Err"};

std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ';';
    out += w;
  }
  return out;
}

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Where the host's characters start in a line.
std::vector<char> CharStarts(std::string_view s, bool cp949) {
  std::vector<char> at(s.size(), 1);
  if (!cp949) return at;
  if (ValidUtf8(s)) {
    for (std::size_t i = 0; i < s.size(); ++i) at[i] = (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    return at;
  }
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool pair = c >= 0x81 && c <= 0xFE && i + 1 < s.size();
    if (pair) at[i + 1] = false;
    i += pair ? 2 : 1;
  }
  return at;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return s;
}

// The text a line is matched on: its first kLogLineCap bytes, carriage
// returns dropped.
std::string MatchedText(std::string_view raw) {
  std::string out(raw.substr(0, kLogLineCap));
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  return out;
}

// The keyword a rule reports for a line (folded when case is ignored), or
// null when the line does not match.
const std::string* ModelMatch(const KeywordSet& set, std::string_view raw, bool cp949, std::string* keyword_out) {
  const std::string line = MatchedText(raw);
  const std::vector<char> starts = CharStarts(line, cp949);
  const bool fold = set.casecomp == 0;
  // Only single-byte characters fold, and every ASCII letter at a character
  // start is one.
  std::string hay = line;
  if (fold) {
    for (std::size_t i = 0; i < hay.size(); ++i) {
      if (starts[i] && hay[i] >= 'A' && hay[i] <= 'Z') hay[i] = static_cast<char>(hay[i] + ('a' - 'A'));
    }
  }
  auto holds = [&](const std::string& word) {
    const std::string w = fold ? Lower(word) : word;
    for (std::size_t at = hay.find(w); at != std::string::npos; at = hay.find(w, at + 1)) {
      if (starts[at]) return true;
    }
    return false;
  };
  for (const std::string& k : set.keywords) {
    if (!holds(k)) continue;
    for (const std::string& e : set.excepts) {
      if (holds(e)) return nullptr;
    }
    *keyword_out = fold ? Lower(k) : k;
    return keyword_out;
  }
  return nullptr;
}

std::string Blanked(std::string s) {
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '|' || u < 0x20 || u == 0x7F) c = ' ';
  }
  return s;
}

// ---- The model -----------------------------------------------------------------

struct Line {
  std::uint64_t file = 0;
  int group = 0;
  std::string raw;  // without its line end
  std::uint64_t stamp = 0;  // when written
  bool gone = false;        // its file was cut, replaced or removed
  // A seek failed in its file, and the poller read the file again from its
  // start: the line may be reported again.
  bool may_repeat = false;
  // What each keyword set makes of it: empty until asked, "-" for no
  // match, else "+" and the keyword.
  std::array<std::string, 8> verdict;
};

struct Group {
  std::string path;
  bool dated = false;
  bool head = false;  // its file grows at the top (is_down_a 0)
  std::set<std::string> names;  // the names it has taken
};

struct RuleInst {
  int seq = 0;
  int group = 0;
  int set = 0;
  int maynot = 0;
  std::uint64_t loaded = 0;  // the stamp of the pass that loaded it
  std::set<int> reported;
  std::map<std::uint64_t, int> last_in_file;  // file id -> last tag reported
};

class NoWait final : public platform::Sleeper {
 public:
  bool Sleep(std::int64_t) override { return true; }
};

orv::fuzz::LogFolder& Folder() {
  static orv::fuzz::LogFolder f("orv-fuzz-logsched");
  return f;
}

class Harness {
 public:
  // The hourly file sits under the share or on C:, in a folder of its own
  // (a second folder under the same share, or a mount point on C:) or, when
  // one_folder, in the folder of its neighbour there (the minute file's on
  // the share, the fixed file's on C:), spelled in other letter case when
  // other_case.
  Harness(bool cp949, std::uint64_t budget, bool hourly_on_share, bool one_folder, bool other_case, bool head_first)
      : cp949_(cp949) {
    clock_.now = test::FakeClock::At(2024, 3, 7, 9, 5);
    ctx_ = AgentContext::ForFolder(Folder().path());
    ctx_.log_folder = Folder().path();
    ctx_.clock = &clock_;
    ctx_.sleeper = &no_wait_;
    ctx_.timing.log_pass_budget_bytes = budget;
    budget_ = budget;
    if (cp949) ctx_.lead_bytes = test::Cp949LeadBytes();
    conf_.SetDebugMode(1);
    std::string hourly_folder;
    if (hourly_on_share) {
      hourly_folder = !one_folder  ? std::string(kShareRoot) + "siteA\\"
                      : other_case ? "\\\\SRV\\Share\\SiteB\\"
                                   : std::string(kShareRoot) + "siteB\\";
    } else {
      hourly_folder = !one_folder ? "C:\\vol\\" : other_case ? "c:\\LOGS\\" : "C:\\logs\\";
    }
    const std::string paths[] = {"C:\\logs\\app.log", hourly_folder + "svc_%H.log",
                                 std::string(kShareRoot) + "siteB\\web_%H%M.log"};
    for (const std::string& path : paths) {
      Group g;
      g.path = path;
      g.dated = path.find('%') != std::string::npos;
      // Only a fixed name grows at the top: a left file's rest is read by
      // the tail method's rules.
      g.head = head_first && groups_.empty();
      g.names.insert(NameOf(g));
      groups_.push_back(std::move(g));
    }
    poller_ = std::make_unique<CLogPoller>(&conf_, ctx_, files_);
    Folder().TakeMessages();
  }

  // The name of a group at the clock, built by hand.
  std::string NameOf(const Group& g) const {
    const std::tm t = test::FakeClock::UtcTime(clock_.now.load());
    std::string out;
    for (std::size_t i = 0; i < g.path.size(); ++i) {
      if (g.path[i] == '%' && i + 1 < g.path.size() && (g.path[i + 1] == 'H' || g.path[i + 1] == 'M')) {
        char two[3];
        std::snprintf(two, sizeof two, "%02d", g.path[i + 1] == 'H' ? t.tm_hour : t.tm_min);
        out += two;
        ++i;
      } else {
        out += g.path[i];
      }
    }
    return out;
  }

  // Rules: one or two per group; sets[i] the keyword set of rule i.
  void SetRules(const std::vector<std::pair<int, int>>& rules) {  // (group, set)
    std::vector<RuleInst> next;
    LogMonTable t;
    std::map<int, int> nth;  // rules of each group so far
    for (const auto& [group, set] : rules) {
      RuleInst inst;
      const int k = nth[group]++;
      // The rules of an unchanged group go on as they were.
      bool kept = false;
      if (GroupUnchanged(group, rules)) {
        int seen = 0;
        for (const RuleInst& old : rules_) {
          if (old.group == group && seen++ == k) {
            inst = old;
            kept = true;
            break;
          }
        }
      }
      if (!kept) {
        // The group's mark starts afresh at the file's end (or its start).
        for (auto& [name, f] : files_.files) {
          if (f->group == group) f->known_mark = 0;
        }
        inst.seq = ++last_seq_;
        inst.group = group;
        inst.set = set;
        inst.maynot = k == 0 ? maynot_first_[static_cast<std::size_t>(group)] : maynot_second_;
        inst.loaded = stamp_ + 1;  // the next pass loads it
      }
      Trace("rule seq %d group %d set %d%s\n", inst.seq, group, set, kept ? " (kept)" : "");
      next.push_back(inst);
      const std::size_t i = static_cast<std::size_t>(t.count++);
      const KeywordSet& ks = kSets[set];
      t.m_LmSeq[i] = inst.seq;
      t.m_LmPath[i] = groups_[static_cast<std::size_t>(group)].path;
      t.m_LmKeyword[i] = JoinWords(ks.keywords);
      t.m_LmExcept[i] = JoinWords(ks.excepts);
      t.m_LmIsDownA[i] = groups_[static_cast<std::size_t>(group)].head ? 0 : 1;
      t.m_LmCaseComp[i] = ks.casecomp;
      t.m_LmMayNot[i] = inst.maynot;
    }
    MarkSameFiles(&t);
    conf_.SetLogMonTable(t);
    conf_.SetLogMonModified(1);
    rules_ = std::move(next);
    table_ = rules;
  }

  bool GroupUnchanged(int group, const std::vector<std::pair<int, int>>& rules) const {
    std::vector<int> before, after;
    for (const auto& [g, s] : table_) {
      if (g == group) before.push_back(s);
    }
    for (const auto& [g, s] : rules) {
      if (g == group) after.push_back(s);
    }
    return !before.empty() && before == after;
  }

  const std::vector<std::pair<int, int>>& Table() const { return table_; }

  // Which rules may find their file missing without that being an error:
  // the first rule of each group (bit g), every second rule (bit 3).
  void SetMayNot(std::uint8_t bits) {
    for (std::size_t g = 0; g < 3; ++g) maynot_first_[g] = (bits >> g) & 1;
    maynot_second_ = (bits >> 3) & 1;
  }

  // A group's file may be missing when any of its rules but the last says
  // so, or its only rule does.
  bool GroupMayNot(int group) const {
    std::vector<const RuleInst*> mine;
    for (const RuleInst& r : rules_) {
      if (r.group == group) mine.push_back(&r);
    }
    if (mine.size() == 1) return mine[0]->maynot == 1;
    for (std::size_t i = 0; i + 1 < mine.size(); ++i) {
      if (mine[i]->maynot == 1) return true;
    }
    return false;
  }

  // ---- the writer

  std::shared_ptr<MemFile> Current(int group, bool create) {
    const std::string name = NameOf(groups_[static_cast<std::size_t>(group)]);
    auto it = files_.files.find(name);
    if (it != files_.files.end()) return it->second;
    if (!create) return nullptr;
    auto f = std::make_shared<MemFile>();
    f->id = ++last_file_;
    f->group = group;
    f->head = groups_[static_cast<std::size_t>(group)].head;
    f->name = name;
    files_.files[name] = f;
    return f;
  }

  // Completes a last line without its line feed with any text (keywords
  // and excluded words included): the poller must take the whole line. A
  // line the poller may already have taken as it stood is ended as it
  // stands.
  void Complete(MemFile& f, std::uint8_t how, const std::string& tail_text) {
    if (!f.partial) return;
    const std::string tail = f.may_release ? std::string() : tail_text;
    f.data += tail;
    Line& line = lines_[static_cast<std::size_t>(f.lines.back())];
    line.raw += tail;
    line.verdict = {};
    f.data += (how & 4) ? "\r\n" : "\n";
    f.partial = false;
    f.may_release = false;
  }

  // Appends one line to f: its tag, the body, a tail of 'x' (long: past the
  // line cap, and "ERROR" after it), and the line end unless partial.
  void Put(MemFile& f, const std::string& body, bool long_line, int cut, bool partial, bool crlf) {
    char tag[16];
    const int id = static_cast<int>(lines_.size());
    std::snprintf(tag, sizeof tag, "#%05d ", id);
    std::string raw = tag + body;
    if (long_line) {
      // The line cap falls up to 8 bytes before or after the "ERROR".
      const long fill = static_cast<long>(kLogLineCap) - static_cast<long>(raw.size()) + cut;
      raw += std::string(static_cast<std::size_t>(std::max(fill, 0L)), 'x');
      raw += "ERROR";
    }
    if (f.data.size() + raw.size() + 2 > kMaxFileBytes) return;
    // Room for the line end and a completing tail.
    if (f.frozen && f.data.size() + raw.size() + kTailRoom >= f.freeze_cap) return;
    if (f.head) partial = false;
    Line line;
    line.file = f.id;
    line.group = f.group;
    line.raw = raw;
    line.stamp = ++stamp_;
    Trace("write #%05d to %s (file %llu)%s: %s\n", id, f.name.c_str(), static_cast<unsigned long long>(f.id),
          partial ? " partial" : "", raw.substr(0, 80).c_str());
    lines_.push_back(line);
    if (f.head) {
      // Added at the top, whole.
      f.lines.insert(f.lines.begin(), id);
      f.data.insert(0, raw + (crlf ? "\r\n" : "\n"));
      return;
    }
    f.lines.push_back(id);
    f.data += raw;
    if (partial) {
      f.partial = true;
    } else {
      f.data += crlf ? "\r\n" : "\n";
    }
  }

  void Write(int group, const std::vector<std::string>& bodies, std::uint8_t flags) {
    std::shared_ptr<MemFile> f = Current(group, true);
    if (!f) return;
    if (f->frozen && f->data.size() + kTailRoom >= f->freeze_cap) return;
    // A last line without its line feed is completed by any text: two
    // pieces (keywords and excluded words among them) chosen by the flags
    // and the line.
    std::string tail;
    if ((flags & 3) != 0 && !f->lines.empty()) {
      const std::size_t id = static_cast<std::size_t>(f->lines.back());
      tail = std::string(kTokens[((flags & 3) * 5 + id) & 15]) + kTokens[(id * 7 + (flags >> 5)) & 15];
    }
    Complete(*f, flags, tail);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      const bool last = i + 1 == bodies.size();
      Put(*f, bodies[i], false, 0, last && (flags & 8), (flags >> 4) & 1);
    }
  }

  void WriteLong(int group, const std::string& body, int cut) {
    if (long_lines_ >= 1) return;
    std::shared_ptr<MemFile> f = Current(group, true);
    if (!f || f->frozen) return;  // too long to stay below any mark
    Complete(*f, 0, {});
    ++long_lines_;
    Put(*f, body, true, cut, false, false);
  }

  // The file's lines are lost to the poller.
  void Lose(MemFile& f) {
    for (int id : f.lines) lines_[static_cast<std::size_t>(id)].gone = true;
    f.lines.clear();
    f.partial = false;
  }

  void ToggleLock(int group) {
    if (auto f = Current(group, false)) f->locked = !f->locked;
  }
  void Truncate(int group) {
    auto f = Current(group, false);
    if (!f || f->data.empty()) return;
    Lose(*f);
    f->data.clear();
    f->frozen = true;
    // A file that grows at the top is read for what it grew by: it stays
    // empty until the poller has seen it so.
    f->freeze_cap = f->head ? 0 : f->known_mark;
    f->known_mark = 0;
  }

  void Remove(int group, bool rename) {
    auto f = Current(group, false);
    if (!f) return;
    files_.files.erase(f->name);
    Lose(*f);
    if (rename) {
      // Moved out of every rule's sight.
      f->name += ".1";
      files_.files[f->name] = f;
    }
  }
  void Replace(int group, const std::vector<std::string>& bodies) {
    auto old = Current(group, false);
    if (old) {
      files_.files.erase(old->name);
      Lose(*old);
    }
    auto f = Current(group, true);
    if (!f) return;
    for (const std::string& b : bodies) Put(*f, b, false, 0, false, false);
  }
  // The folder of a group's file stops answering, or answers again.
  void ToggleFolder(int group) {
    const std::string folder = FolderOf(groups_[static_cast<std::size_t>(group)].path);
    if (!files_.silent.erase(folder)) files_.silent.insert(folder);
    Trace("folder %s %s\n", folder.c_str(), files_.silent.count(folder) ? "does not answer" : "answers");
  }
  // The whole share: every folder of it the groups use stops answering, or,
  // when any of them does not answer, all answer again.
  void ToggleShare() {
    std::set<std::string> share;
    for (const Group& g : groups_) {
      if (OnShare(FolderOf(g.path))) share.insert(FolderOf(g.path));
    }
    const bool any =
        std::any_of(share.begin(), share.end(), [&](const std::string& f) { return files_.silent.count(f) > 0; });
    for (const std::string& f : share) {
      if (any) {
        files_.silent.erase(f);
      } else {
        files_.silent.insert(f);
      }
    }
    Trace("share %s\n", any ? "answers" : "does not answer");
  }

  // Moves the clock by minutes (either way), unless a date-built name would
  // take more values than a group remembers; a pass runs first when the
  // names have moved since the last one. With a first line, each writer
  // whose date-built name moved starts its new file with it at once, so
  // that a name the clock passes through quickly holds lines.
  void MoveClock(int minutes, const std::string* first_line) {
    const std::int64_t before = clock_.now.load();
    clock_.now = before + minutes * 60;
    bool fits = true;
    for (Group& g : groups_) {
      if (g.dated && !g.names.count(NameOf(g)) && g.names.size() >= kMaxNames) fits = false;
    }
    if (!fits) {
      clock_.now = before;
      return;
    }
    if (moved_) {
      clock_.now = before;
      Pass();
      clock_.now = before + minutes * 60;
    }
    for (std::size_t i = 0; i < groups_.size(); ++i) {
      Group& g = groups_[i];
      g.names.insert(NameOf(g));
      if (first_line && NameOf(g) != NameAt(g, before)) Write(static_cast<int>(i), {*first_line}, 0);
    }
    moved_ = true;
  }

  // The name of a group at another clock value.
  std::string NameAt(const Group& g, std::int64_t at) {
    const std::int64_t now = clock_.now.load();
    clock_.now = at;
    std::string name = NameOf(g);
    clock_.now = now;
    return name;
  }

  // Before rules change: every current file ends with a line feed.
  void CompleteCurrent() {
    for (int g = 0; g < static_cast<int>(groups_.size()); ++g) {
      if (auto f = Current(g, false)) Complete(*f, 0, {});
    }
  }

  // ---- a pass and its check

  // Arms count failures of one kind of call on the file of a group under
  // the nth name the group has taken (its current name when current).
  void ArmFault(int group, FaultKind kind, int count, bool current, int nth) {
    const Group& g = groups_[static_cast<std::size_t>(group)];
    std::string name = NameOf(g);
    if (!current) {
      auto it = g.names.begin();
      std::advance(it, nth % static_cast<int>(g.names.size()));
      name = *it;
    }
    auto f = files_.files.find(name);
    if (f != files_.files.end()) f->second->fail[kind] = count;
  }

  // What a check-up pass must report as files that cannot be opened: each
  // group whose current name does not open now, unless the group may miss
  // its file, or its name is date-built and the hour is in its first five
  // minutes.
  struct FileErrors {
    int seq = 0;
    std::string names;
  };
  FileErrors ExpectedFileErrors(const std::vector<std::string>& current) const {
    FileErrors e;
    const std::tm t = test::FakeClock::UtcTime(clock_.now.load());
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      const RuleInst* lead = nullptr;
      for (const RuleInst& r : rules_) {
        if (r.group == static_cast<int>(g)) {
          lead = &r;
          break;
        }
      }
      if (!lead || files_.StateOf(current[g]) == PathState::kReadable || GroupMayNot(static_cast<int>(g))) continue;
      if (groups_[g].dated && t.tm_min * 60 + t.tm_sec < 300) continue;
      if (e.seq == 0) e.seq = lead->seq;
      if (!e.names.empty()) e.names += ", ";
      e.names += current[g];
    }
    return e;
  }

  void Pass(bool checkup = false) {
    // A reload asks the size of each rule's file and may then put the
    // group's old mark back: sizes seen in its pass prove nothing.
    const bool reload = conf_.IsLogMonModified() != 0;
    ++stamp_;
    files_.seen.clear();
    files_.faulted.clear();
    files_.seek_failed.clear();
    const std::uint64_t read_before = files_.bytes_read;
    std::vector<std::string> current;
    for (const Group& g : groups_) current.push_back(NameOf(g));
    const FileErrors want_errors = checkup ? ExpectedFileErrors(current) : FileErrors{};
    Trace("pass %llu at %s%s\n", static_cast<unsigned long long>(stamp_), NameOf(groups_[2]).c_str(),
          checkup ? " (check-up)" : "");
    files_.calls_unanswered.clear();
    conf_.m_CheckupLog = checkup ? 1 : 0;
    poller_->scanLogFile(&conf_);
    conf_.m_CheckupLog = 0;
    last_pass_read_ = files_.bytes_read - read_before;
    CheckWaits(current);
    if (Tracing()) {
      for (int r = 0; r < poller_->GetRuleCount(); ++r) {
        const LogRuleSlot& slot = poller_->Rule(r);
        auto show = [](const LogFileMark& m) {
          std::fprintf(stderr, " [%s @%llu%s]", m.name.c_str(), static_cast<unsigned long long>(m.offset),
                       m.unfinished ? " unfinished" : "");
        };
        std::fprintf(stderr, "  rule %d:", slot.seq);
        show(slot.mark);
        for (const LogFileMark& m : slot.left) show(m);
        std::fprintf(stderr, "\n");
      }
    }
    moved_ = false;
    // A seek that failed makes the poller read the file again from its
    // start: its lines may come again.
    for (const auto& [name, f] : files_.files) {
      if (!files_.seek_failed.count(f->id)) continue;
      for (int id : f->lines) lines_[static_cast<std::size_t>(id)].may_repeat = true;
    }
    CheckReports(Folder().TakeMessages(), checkup, want_errors);
    CheckNothingHeldUp(current);
    for (const SizeSeen& s : files_.seen) {
      MemFile& f = *s.file;
      // A last line without its line feed may have been taken as it stood
      // when the file was seen at the same size twice, or read as a file
      // its name has left.
      if (f.partial && (s.size == f.last_seen_size || s.name != current[static_cast<std::size_t>(f.group)])) {
        f.may_release = true;
      }
      f.last_seen_size = s.size;
    }
    for (const SizeSeen& s : files_.seen) {
      if (reload) break;
      auto it = files_.files.find(s.name);
      if (it == files_.files.end() || it->second != s.file || files_.faulted.count(s.file->id)) continue;
      const int group = it->second->group;
      // A cut file seen under its group's current name, shorter than the
      // poller's mark, is read from its start again: once the mark is
      // there (not a left file's read of it).
      if (s.name == current[static_cast<std::size_t>(group)] && LeaderMarkName(group) == s.name) {
        it->second->frozen = false;
      }
    }
  }

  // One wait per pass for each folder that does not answer: once an open
  // there did not answer, the pass opens nothing more there, while the
  // folders beside it (under the same share or drive) are read as usual.
  // A group's files all sit in the folder of its path, so the pass waits
  // only in folders of the groups' current names; and a pass the budget did
  // not hold back opens each group's current name, so it waits exactly once
  // in each of those folders that does not answer: rules on two folders of
  // a share that does not answer cost two waits, and two groups in one
  // folder (however its name is spelled) one.
  void CheckWaits(const std::vector<std::string>& current) {
    std::set<std::string> want;
    for (const std::string& name : current) {
      if (files_.silent.count(FolderOf(name))) want.insert(FolderOf(name));
    }
    std::set<std::string> waited;
    for (const auto& [folder, n] : files_.calls_unanswered) {
      if (n > 1 || !want.count(folder)) {
        std::fprintf(stderr, "%d opens waited in folder %s\n", n, folder.c_str());
        FUZZ_CHECK(n <= 1 && want.count(folder) == 1);
      }
      waited.insert(folder);
    }
    if (last_pass_read_ < budget_ && waited != want) {
      for (const std::string& f : want) {
        if (!waited.count(f)) std::fprintf(stderr, "no open waited in folder %s, which does not answer\n", f.c_str());
      }
      FUZZ_CHECK(waited == want);
    }
  }

  // A pass the budget did not hold back (it read fewer bytes than the
  // budget, so no read of it was stopped there) leaves nothing behind in a
  // file that can be read now: every line a rule owes in a file its group
  // has taken the name of, that is not locked, not under a server that does
  // not answer and still behind that name, is reported by the end of the
  // pass, whatever the group's other files (locked, left, unanswered) do;
  // the current file's last line without its line feed may wait.
  void CheckNothingHeldUp(const std::vector<std::string>& current) {
    if (last_pass_read_ >= budget_) return;
    for (const auto& [name, f] : files_.files) {
      const Group& g = groups_[static_cast<std::size_t>(f->group)];
      if (!g.names.count(name) || files_.StateOf(name) != PathState::kReadable) continue;
      // A call that failed leaves the file's rest to a later pass.
      if (files_.faulted.count(f->id)) continue;
      const bool is_current = name == current[static_cast<std::size_t>(f->group)];
      for (const RuleInst& r : rules_) {
        if (r.group != f->group) continue;
        for (const int id : f->lines) {
          if (is_current && f->partial && id == f->lines.back()) continue;
          const Line& l = lines_[static_cast<std::size_t>(id)];
          if (l.stamp <= r.loaded || !Verdict(static_cast<std::size_t>(id), r.set)) continue;
          if (!r.reported.count(id)) {
            std::fprintf(stderr, "line #%05d of %s (readable) not reported for seq %d by a pass that read %llu bytes\n",
                         id, name.c_str(), r.seq, static_cast<unsigned long long>(last_pass_read_));
            FUZZ_CHECK(r.reported.count(id) == 1);
          }
        }
      }
    }
  }

  // The file name the poller's mark of a group stands at (its first rule's).
  std::string LeaderMarkName(int group) const {
    for (std::size_t r = 0; r < table_.size() && static_cast<int>(r) < poller_->GetRuleCount(); ++r) {
      if (table_[r].first == group) return poller_->Rule(static_cast<int>(r)).mark.name;
    }
    return std::string();
  }

  // The model's keyword for line id under a rule's set; null for none.
  const std::string* Verdict(std::size_t id, int set) {
    Line& l = lines_[id];
    std::string& v = l.verdict[static_cast<std::size_t>(set)];
    if (v.empty()) {
      std::string k;
      v = ModelMatch(kSets[set], l.raw, cp949_, &k) ? "+" + k : "-";
    }
    if (v[0] == '-') return nullptr;
    scratch_ = v.substr(1);
    return &scratch_;
  }

  RuleInst* RuleBySeq(int seq) {
    for (RuleInst& r : rules_) {
      if (r.seq == seq) return &r;
    }
    return nullptr;
  }

  // The found entry text the poller must make of a line read under name:
  // "[name : keyword] " and the line as written (carriage returns dropped,
  // its first kLogLineCap bytes), cut to kLogDescLimit bytes on a
  // character boundary of the host, '|' and control characters blanked.
  std::string ExpectedDesc(const std::string& name, const std::string& keyword, const Line& line) const {
    std::string d = "[" + name + " : " + keyword + "] " + MatchedText(line.raw);
    if (d.size() > kLogDescLimit) {
      std::size_t end = 0;
      if (cp949_) {
        // Whole characters only: a lead byte and the byte after it are one.
        while (end < kLogDescLimit) {
          const unsigned char c = static_cast<unsigned char>(d[end]);
          const std::size_t n = c >= 0x81 && c <= 0xFE ? 2 : 1;
          if (end + n > kLogDescLimit) break;
          end += n;
        }
      } else {
        end = kLogDescLimit;
      }
      d.resize(end);
    }
    return Blanked(d);
  }

  // The debug lines name the lines reported; what the poller says of each,
  // and the found entries, are checked against the model's lines.
  void CheckReports(const std::vector<std::string>& log, bool checkup, const FileErrors& want_errors) {
    static constexpr std::string_view kFound = "  - Found[";
    static constexpr std::string_view kAlarm = "Can't open, Alarm='";
    struct PerSeq {
      int count = 0;
      std::string first;
    };
    std::map<int, PerSeq> pass;
    std::vector<int> order;  // seqs in the order of their first line
    std::string alarms;
    for (const std::string& m : log) {
      if (m.starts_with(kAlarm)) {
        if (!alarms.empty()) alarms += ", ";
        alarms += m.substr(kAlarm.size(), m.size() - kAlarm.size() - 1);
      }
      if (!m.starts_with(kFound)) continue;
      int index = 0, seq = 0;
      FUZZ_CHECK(std::sscanf(m.c_str(), "  - Found[%d] seq = %d, desc = '", &index, &seq) == 2);
      const std::size_t d = m.find("desc = '");
      const std::size_t c = m.rfind("', count = ");
      FUZZ_CHECK(d != std::string::npos && c != std::string::npos && c >= d + 8);
      const std::string desc = m.substr(d + 8, c - d - 8);
      const int count = std::atoi(m.c_str() + c + 11);
      PerSeq& ps = pass[seq];
      ++ps.count;
      if (ps.count == 1) {
        ps.first = CheckLine(seq, desc);
        order.push_back(seq);
      } else {
        CheckLine(seq, desc);
      }
      FUZZ_CHECK(count == ps.count);
      FUZZ_CHECK(index == static_cast<int>(std::find(order.begin(), order.end(), seq) - order.begin()));
    }
    // The found entries: one per rule that reported, in the order of its
    // first line, with that line's text as the model makes it and the
    // number of its lines.
    FUZZ_CHECK(static_cast<std::size_t>(poller_->GetFoundCount()) == order.size());
    for (int i = 0; i < poller_->GetFoundCount(); ++i) {
      const int seq = order[static_cast<std::size_t>(i)];
      FUZZ_CHECK(poller_->GetFoundSeq(i) == seq);
      FUZZ_CHECK(poller_->GetFoundLineCount(i) == pass[seq].count);
      FUZZ_CHECK(poller_->GetFoundDesc(i) == pass[seq].first);
    }
    // The file-error report: on check-up passes only, each group whose
    // file does not open (a pass the budget held back may end a group
    // before its open).
    if (!checkup || last_pass_read_ >= budget_) {
      if (!checkup) FUZZ_CHECK(poller_->GetFilerrSeq() == 0 && poller_->GetFilerrNames().empty());
      return;
    }
    if (poller_->GetFilerrNames() != want_errors.names || poller_->GetFilerrSeq() != want_errors.seq) {
      std::fprintf(stderr, "file errors: seq %d '%s', want seq %d '%s'\n", poller_->GetFilerrSeq(),
                   poller_->GetFilerrNames().c_str(), want_errors.seq, want_errors.names.c_str());
      FUZZ_CHECK(false);
    }
    FUZZ_CHECK(alarms == want_errors.names);
  }

  // One reported line: "[name : keyword] #nnnnn ...". Returns the text the
  // model makes of it.
  std::string CheckLine(int seq, const std::string& desc) {
    Trace("  seq %d: %s\n", seq, desc.substr(0, 120).c_str());
    RuleInst* rule = RuleBySeq(seq);
    FUZZ_CHECK(rule != nullptr);
    FUZZ_CHECK(desc.starts_with("["));
    const std::size_t colon = desc.find(" : ");
    FUZZ_CHECK(colon != std::string::npos);
    const std::string name = desc.substr(1, colon - 1);
    const std::size_t close = desc.find("] #", colon);
    FUZZ_CHECK(close != std::string::npos);  // a line is reported from its start
    const std::string text = desc.substr(close + 2);
    FUZZ_CHECK(text.size() >= 7);
    const int id = std::atoi(text.c_str() + 1);
    FUZZ_CHECK(id >= 0 && static_cast<std::size_t>(id) < lines_.size());
    const Line& line = lines_[static_cast<std::size_t>(id)];
    FUZZ_CHECK(!line.gone);
    FUZZ_CHECK(line.group == rule->group);
    auto file = files_.files.find(name);
    FUZZ_CHECK(file != files_.files.end() && file->second->id == line.file);
    const std::string* want_keyword = Verdict(static_cast<std::size_t>(id), rule->set);
    FUZZ_CHECK(want_keyword != nullptr);
    // The whole line as written, up to the text's limit.
    const std::string want = ExpectedDesc(name, *want_keyword, line);
    if (desc != want) {
      std::fprintf(stderr, "line #%05d reported as\n  '%s'\nwritten as\n  '%s'\n", id, desc.substr(0, 300).c_str(),
                   want.substr(0, 300).c_str());
      FUZZ_CHECK(desc == want);
    }
    // Once, in the order of its file (lines added at the top come in
    // batches, newest first: only once).
    const bool fresh = rule->reported.insert(id).second;
    FUZZ_CHECK(fresh || line.may_repeat);
    auto last = rule->last_in_file.find(line.file);
    if (!groups_[static_cast<std::size_t>(rule->group)].head && !line.may_repeat) {
      FUZZ_CHECK(last == rule->last_in_file.end() || last->second < id);
    }
    rule->last_in_file[line.file] = id;
    return want;
  }

  // Files stop changing, locks go, the server answers: the poller catches
  // up, and every line it owes is reported.
  void Settle() {
    for (auto& [name, f] : files_.files) {
      f->locked = false;
      f->fail = {};
    }
    files_.silent.clear();
    const std::size_t bound = lines_.size() * 2 + 40;
    int quiet = 0;
    std::size_t passes = 0;
    while (quiet < 2) {
      FUZZ_CHECK(++passes <= bound);
      Pass();
      quiet = last_pass_read_ == 0 ? quiet + 1 : 0;
    }
    for (const RuleInst& r : rules_) {
      for (std::size_t id = 0; id < lines_.size(); ++id) {
        const Line& l = lines_[id];
        if (l.gone || l.group != r.group || l.stamp <= r.loaded) continue;
        if (!Verdict(id, r.set)) continue;
        if (!r.reported.count(static_cast<int>(id))) {
          std::fprintf(stderr, "line #%05zu of group %d not reported for seq %d (set %d)\n", id, r.group, r.seq,
                       r.set);
          FUZZ_CHECK(r.reported.count(static_cast<int>(id)) == 1);
        }
      }
    }
  }

  int GroupCount() const { return static_cast<int>(groups_.size()); }

 private:
  bool cp949_;
  test::FakeClock clock_;
  NoWait no_wait_;
  AgentContext ctx_;
  CAgentConf conf_;
  MemFiles files_;
  std::unique_ptr<CLogPoller> poller_;
  std::vector<Group> groups_;
  std::vector<Line> lines_;
  std::vector<RuleInst> rules_;
  std::vector<std::pair<int, int>> table_;
  int last_seq_ = 0;
  std::uint64_t last_file_ = 0;
  std::uint64_t stamp_ = 0;
  std::uint64_t last_pass_read_ = 0;
  std::uint64_t budget_ = 0;  // the poller's pass budget
  int long_lines_ = 0;
  bool moved_ = false;
  std::array<int, 3> maynot_first_{};
  int maynot_second_ = 0;
  std::string scratch_;
};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), e_(data + size) {}
  bool Empty() const { return p_ == e_; }
  std::uint8_t Byte() { return p_ == e_ ? 0 : *p_++; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* e_;
};

std::string Body(Input& in) {
  const std::uint8_t n = in.Byte();
  std::string body;
  for (int i = 0; i < (n & 7); ++i) {
    const std::uint8_t t = in.Byte();
    body += kTokens[t & 15];
    if (t & 0x10) body += kTokens[(t >> 5) & 7];
  }
  return body;
}

std::vector<std::pair<int, int>> RulesFrom(std::uint8_t sets, std::uint8_t twos) {
  std::vector<std::pair<int, int>> rules;
  for (int g = 0; g < 3; ++g) {
    const int s = (sets >> (g * 2)) & 3;
    rules.emplace_back(g, (s * 2 + ((twos >> g) & 1)) % kSetCount);
    if ((twos >> (g + 3)) & 1) rules.emplace_back(g, (s * 2 + 3 + g) % kSetCount);
  }
  return rules;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t host = in.Byte();
  const std::uint8_t sets = in.Byte();
  const std::uint8_t twos = in.Byte();
  const bool cp949 = host & 1;
  const std::uint64_t budgets[] = {std::uint64_t{1} << 30, 1, 40, 300, 2000, 1 << 14, 1 << 30, 1 << 30};
  Harness h(cp949, budgets[(host >> 1) & 7], (host >> 4) & 1, (sets >> 6) & 1, (sets >> 7) & 1, (twos >> 6) == 3);
  h.SetMayNot(static_cast<std::uint8_t>((host >> 5) | ((twos >> 3) & 8)));
  h.SetRules(RulesFrom(sets, twos));
  h.Pass();

  for (std::size_t step = 0; step < kMaxSteps && !in.Empty(); ++step) {
    const std::uint8_t op = in.Byte();
    const int g = ((op & 15) == 15 ? (op >> 4) - 8 : op >> 4) % h.GroupCount();
    Trace("step %zu: op %d group %d\n", step, op & 15, g);
    switch (op & 15) {
      case 0:
      case 1:
      case 2: {
        const std::uint8_t flags = in.Byte();
        std::vector<std::string> bodies;
        for (int i = 0; i <= (flags >> 5); ++i) bodies.push_back(Body(in));
        h.Write(g, bodies, flags);
        break;
      }
      case 3:
      case 4:
        h.Pass();
        break;
      case 5:
        h.ToggleLock(g);
        break;
      case 6:
        // A folder stops answering or answers again: the whole share, the
        // hourly or the minute file's folder, or the fixed file's (a mount
        // point on C:).
        if ((op >> 4) >= 12) {
          h.ToggleFolder(0);
        } else if (g == 0) {
          h.ToggleShare();
        } else {
          h.ToggleFolder(g);
        }
        break;
      case 7:
        h.Truncate(g);
        break;
      case 8: {
        std::vector<std::string> bodies;
        for (int i = 0; i < (op >> 6); ++i) bodies.push_back(Body(in));
        h.Replace(g, bodies);
        break;
      }
      case 9:
        h.Remove(g, (op >> 6) & 1);
        break;
      case 10: {
        const std::uint8_t how = in.Byte();
        const int steps[] = {1, 60, -1, -60, 2, 61, 1, 60};
        const std::string first_line = kTokens[how >> 4];
        h.MoveClock(steps[how & 7], (how & 8) ? &first_line : nullptr);
        break;
      }
      case 11: {
        // The same rules again: every group goes on from its mark.
        h.SetRules(h.Table());
        h.Pass();
        break;
      }
      case 12: {
        // Another rule set for one group: it starts at its file's end.
        const std::uint8_t b = in.Byte();
        std::vector<std::pair<int, int>> rules = h.Table();
        for (auto& [group, set] : rules) {
          if (group == g) {
            set = (set + 1 + b % (kSetCount - 1)) % kSetCount;
            break;
          }
        }
        h.CompleteCurrent();
        h.SetRules(rules);
        h.Pass();
        break;
      }
      case 13: {
        const std::uint8_t b = in.Byte();
        h.WriteLong(g, Body(in), static_cast<int>(b % 16) - 8);
        break;
      }
      case 15: {
        if ((op >> 4) < 8) {
          h.Pass();
          break;
        }
        const std::uint8_t a = in.Byte();
        if ((a & 0xC0) == 0xC0) {
          h.Pass(true);  // a check-up pass
        } else {
          // The next calls of one kind on a file of the group fail.
          h.ArmFault(g, static_cast<FaultKind>(a & 3), 1 + ((a >> 2) & 1), (a >> 3) & 1, (a >> 4) & 3);
        }
        break;
      }
      default:
        h.Pass();
        break;
    }
  }
  h.Settle();
  return 0;
}
