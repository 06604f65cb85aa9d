// How fast the log-file poller reads a busy log, against GNU grep on the
// same file in the same run. A file of 120-byte log lines is generated once
// (keywords sprinkled at a low rate), then for each case the poller reads it
// whole in one pass, hot (the file is in the page cache), and grep counts
// its matching lines; the best of five runs of each (taken in turn) is printed with both
// throughputs and their ratio (poller / grep, above 1: the poller is faster).
//
//   orv-bench-log-scan [MiB] [file] [cases]
//     default 1024 MiB, in the program's folder (case 4's file beside it,
//     named file.cp949); cases: e.g. 13 for cases 1 and 3 only (default all)
//
// The cases:
//   1. one keyword, case-sensitive          vs  grep -c -F K
//   2. three keywords, case ignored         vs  grep -c -i -F -e K1 -e K2 -e K3
//   3. ten rules of three keywords and two except words each, mixed case
//      modes                                vs  grep -c -i -F with the thirty keywords
//   4. a Korean host (code page 949 lead bytes on): case 2's keywords in a
//      second file of the same size whose lines mix Hangul words, half of
//      the lines in UTF-8 and half in code page 949, a keyword often right
//      after a Hangul word                  vs  grep -c -i -F -e K1 -e K2 -e K3
// grep runs with LC_ALL=C (bytes, as the poller reads them). For cases 1, 2
// and 4 the matched line counts must agree (case 4's Hangul is whole
// syllables, none of whose bytes is ASCII); case 3's except words make the
// poller's count the smaller.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/monitors/log_poller.h"
#include "platform/files.h"
#include "platform/shell.h"

namespace {

using namespace orv;

struct BenchRule {
  std::string keywords;
  std::string excepts;
  int casecomp;
};

struct Case {
  const char* title;
  std::vector<BenchRule> rules;
  std::string grep_args;
  bool cp949 = false;  // the host's lead bytes and the mixed Hangul file
};

// A small fast generator, so that the file is the same at every run.
struct Random {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
};

const char* const kWords[] = {
    "request", "response", "session", "user",    "client",  "server",  "handler", "queue",   "worker",
    "cache",   "miss",     "hit",     "commit",  "rollback", "query",  "table",   "index",   "retry",
    "connect", "socket",   "thread",  "pool",    "update",  "insert",  "select",  "delete",  "config",
    "reload",  "started",  "stopped", "elapsed", "bytes",   "packet",  "route",   "upstream", "token",
    "refresh", "account",  "order",   "payment", "invoice", "report",  "batch",   "job",     "schedule",
    "Service", "Manager",  "Gateway", "Store",   "Event",   "Message", "Channel", "Timer",   "Agent"};
const char* const kLevels[] = {"INFO ", "INFO ", "INFO ", "DEBUG", "DEBUG", "WARN ", "TRACE"};

// The thirty keywords of case 3; cases 1 and 2 use some of them.
const char* const kKeywords[] = {
    "FATAL",    "timeout",  "refused",   "denied",    "overflow", "deadlock",  "corrupt",  "panic",
    "segfault", "exhausted", "unreachable", "rejected", "aborted", "crashed",   "invalid", "forbidden",
    "expired",  "mismatch", "truncated", "leaked",    "stalled",  "dropped",   "broken",   "missing",
    "unhandled", "violation", "checksum", "underflow", "hangup",   "throttled"};

// The time, thread and level that open the n-th line.
std::string LineHead(Random& rnd, std::uint64_t n) {
  char head[64];
  std::snprintf(head, sizeof head, "2026-12-12 %02u:%02u:%02u.%03u [worker-%02u] %s ",
                static_cast<unsigned>(n / 3600000 % 24), static_cast<unsigned>(n / 60000 % 60),
                static_cast<unsigned>(n / 1000 % 60), static_cast<unsigned>(n % 1000),
                static_cast<unsigned>(rnd.Below(32)), kLevels[rnd.Below(sizeof kLevels / sizeof *kLevels)]);
  return head;
}

std::string MakeLine(Random& rnd, std::uint64_t n) {
  std::string line = LineHead(rnd, n);
  // About one line in 2000 carries a keyword, in any case.
  const bool sprinkle = rnd.Below(2000) == 0;
  const std::size_t at = rnd.Below(6);
  for (std::size_t w = 0; line.size() < 119; ++w) {
    if (sprinkle && w == at) {
      std::string k = kKeywords[rnd.Below(30)];
      if (rnd.Below(3) == 0) {
        for (char& c : k) c = static_cast<char>(c ^ 0x20);  // other case
      }
      line += k;
    } else if (rnd.Below(4) == 0) {
      char num[24];
      std::snprintf(num, sizeof num, "id=%08" PRIx64, rnd.Next() & 0xffffffffu);
      line += num;
    } else {
      line += kWords[rnd.Below(sizeof kWords / sizeof *kWords)];
    }
    line += ' ';
  }
  line.resize(119);
  line += '\n';
  return line;
}

// Hangul words, each in UTF-8 and in code page 949.
struct Hangul {
  const char* utf8;
  const char* cp949;
};
const Hangul kHangul[] = {
    {"\xec\x82\xac\xec\x9a\xa9\xec\x9e\x90", "\xbb\xe7\xbf\xeb\xc0\xda"},  // user (three syllables)
    {"\xeb\x82\x98", "\xb3\xaa"},                                              // one syllable
    {"\xec\x9a\x94\xec\xb2\xad", "\xbf\xe4\xc3\xbb"},                          // request
    {"\xec\x9d\x91\xeb\x8b\xb5", "\xc0\xc0\xb4\xe4"},                          // response
    {"\xec\x97\xb0\xea\xb2\xb0", "\xbf\xac\xb0\xe1"},                          // connection
    {"\xec\x84\xb8\xec\x85\x98", "\xbc\xbc\xbc\xc7"},                          // session
    {"\xec\x84\x9c\xeb\xb2\x84", "\xbc\xad\xb9\xf6"},                          // server
    {"\xec\xa0\x91\xec\x86\x8d", "\xc1\xa2\xbc\xd3"},                          // access
};

// A line of case 4: like MakeLine's, with Hangul words among the English
// ones, all in UTF-8 or all in code page 949; a sprinkled keyword follows a
// Hangul word at once in half the lines that carry one.
std::string MakeHangulLine(Random& rnd, std::uint64_t n) {
  const bool utf8 = rnd.Below(2) == 0;
  auto hangul = [&] {
    const Hangul& h = kHangul[rnd.Below(sizeof kHangul / sizeof *kHangul)];
    return std::string(utf8 ? h.utf8 : h.cp949);
  };
  std::string line = LineHead(rnd, n);
  const bool sprinkle = rnd.Below(2000) == 0;
  const std::size_t at = rnd.Below(4);
  for (std::size_t w = 0;; ++w) {
    std::string word;
    if (sprinkle && w == at) {
      std::string k = kKeywords[rnd.Below(30)];
      if (rnd.Below(3) == 0) {
        for (char& c : k) c = static_cast<char>(c ^ 0x20);  // other case
      }
      word = rnd.Below(2) == 0 ? hangul() + k : k;
    } else if (rnd.Below(3) == 0) {
      word = hangul();
    } else {
      word = kWords[rnd.Below(sizeof kWords / sizeof *kWords)];
    }
    // Whole words only, so that every line ends on a whole character.
    if (line.size() + word.size() + 1 > 119) break;
    line += word;
    line += ' ';
  }
  line.resize(119, ' ');
  line += '\n';
  return line;
}

bool Generate(const std::string& path, std::uint64_t bytes, std::string (*make)(Random&, std::uint64_t)) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  Random rnd;
  std::string block;
  std::uint64_t written = 0, n = 0;
  while (written < bytes) {
    block.clear();
    while (block.size() < (1u << 20) && written + block.size() < bytes) block += make(rnd, n++);
    if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) {
      std::fclose(f);
      return false;
    }
    written += block.size();
  }
  return std::fclose(f) == 0;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// grep's count and time; count -1 when grep could not be run.
long long RunGrep(const std::string& args, const std::string& path, double* secs) {
  const std::string command = "LC_ALL=C grep -c " + args + " '" + path + "'";
  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<platform::CommandOutput> out = platform::HostShell().OpenPipe(command);
  if (!out) return -1;
  std::string all, piece;
  while (out->ReadPiece(256, &piece)) all += piece;
  out.reset();
  *secs = Seconds(start);
  if (all.empty()) return -1;
  return std::atoll(all.c_str());
}

// One pass of a fresh poller over the whole file; the matched lines summed
// over the rules.
long long RunPoller(const Case& c, const std::string& data, const std::string& watched, const std::string& folder,
                    double* secs) {
  AgentContext ctx = AgentContext::ForFolder(folder);
  ctx.log_folder = folder;
  ctx.timing.log_pass_budget_bytes = ~std::uint64_t{0};
  if (c.cp949) {
    for (int b = 0x81; b <= 0xFE; ++b) ctx.lead_bytes[static_cast<std::size_t>(b)] = true;
  }
  CAgentConf conf;
  conf.SetManager("127.0.0.1", 1);
  LogMonTable t;
  for (const BenchRule& r : c.rules) {
    std::size_t i = static_cast<std::size_t>(t.count++);
    t.m_LmSeq[i] = static_cast<std::int32_t>(i + 1);
    t.m_LmPath[i] = watched;
    t.m_LmKeyword[i] = r.keywords;
    t.m_LmExcept[i] = r.excepts;
    t.m_LmCaseComp[i] = r.casecomp;
    t.m_LmIsDownA[i] = 1;
  }
  MarkSameFiles(&t);
  conf.SetLogMonTable(t);
  conf.SetLogMonModified(1);
  CLogPoller poller(&conf, ctx);
  platform::RemoveFile(watched);
  poller.scanLogFile(&conf);  // the rules load while the file is missing
  // The file appears: new to the poller, read from its start.
  if (std::rename(data.c_str(), watched.c_str()) != 0) return -1;
  auto start = std::chrono::steady_clock::now();
  poller.scanLogFile(&conf);
  *secs = Seconds(start);
  std::rename(watched.c_str(), data.c_str());
  long long lines = 0;
  for (int i = 0; i < poller.GetFoundCount(); ++i) lines += poller.GetFoundLineCount(i);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::string folder = platform::JoinPath(platform::ProgramFolder(), "bench-log-scan");
  platform::MakeDirectory(folder);
  const std::string data = argc > 2 && argv[2][0] != '\0' ? argv[2] : platform::JoinPath(folder, "lines.log");
  const std::uint64_t bytes = (mib > 0 ? mib : 1) << 20;

  const std::string data949 = data + ".cp949";
  const std::string only = argc > 3 ? argv[3] : "1234";
  // Each file is made when a case needs it and it is missing or of another
  // size.
  auto ready = [&](const std::string& path, std::string (*make)(Random&, std::uint64_t)) {
    std::uint64_t have = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
      std::fseek(f, 0, SEEK_END);
      have = static_cast<std::uint64_t>(std::ftell(f));
      std::fclose(f);
    }
    if (have >= bytes && have <= bytes + 200) return true;
    std::printf("generating %" PRIu64 " MiB of 120-byte lines in %s\n", mib, path.c_str());
    if (Generate(path, bytes, make)) return true;
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  };
  if (only.find_first_of("123") != std::string::npos && !ready(data, MakeLine)) return 1;
  if (only.find('4') != std::string::npos && !ready(data949, MakeHangulLine)) return 1;

  std::vector<Case> cases;
  cases.push_back({"1 keyword, case-sensitive", {{"FATAL", "", 1}}, "-F FATAL"});
  cases.push_back({"3 keywords, case ignored", {{"timeout;refused;denied", "", 0}}, "-i -F -e timeout -e refused -e denied"});
  Case ten{"10 rules x 3 keywords, 2 excepts, mixed case", {}, "-i -F"};
  for (int r = 0; r < 10; ++r) {
    std::string k = std::string(kKeywords[3 * r]) + ";" + kKeywords[3 * r + 1] + ";" + kKeywords[3 * r + 2];
    std::string e = std::string(kWords[(5 * r) % 50]) + " " + kWords[(5 * r + 1) % 50] + ";" + kWords[(7 * r + 3) % 50] + " retry";
    ten.rules.push_back({k, e, r % 2});
    for (int j = 0; j < 3; ++j) ten.grep_args += std::string(" -e ") + kKeywords[3 * r + j];
  }
  cases.push_back(ten);
  Case korean{"3 keywords, case ignored, 949 host, UTF-8+949", {{"timeout;refused;denied", "", 0}},
              "-i -F -e timeout -e refused -e denied"};
  korean.cp949 = true;
  cases.push_back(korean);

  const double gib = static_cast<double>(bytes) / (1u << 30);
  std::printf("file: %s, %" PRIu64 " MiB, single thread, best of 5\n", data.c_str(), mib);
  double dummy = 0;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    if (only.find(static_cast<char>('1' + k)) == std::string::npos) continue;
    const std::string& file = c.cp949 ? data949 : data;
    RunGrep("-F x", file, &dummy);  // into the page cache
    double best_ours = 1e9, best_grep = 1e9;
    long long ours = 0, theirs = -1;
    for (int run = 0; run < 5; ++run) {
      double s = 0;
      ours = RunPoller(c, file, file + ".watched", folder, &s);
      if (ours >= 0 && s < best_ours) best_ours = s;
      theirs = RunGrep(c.grep_args, file, &s);
      if (theirs >= 0 && s < best_grep) best_grep = s;
    }
    if (theirs < 0) {
      std::printf("%-46s  poller %6.2f GB/s   grep: not available\n", c.title, gib * 1.073741824 / best_ours);
      continue;
    }
    const double ours_gbs = static_cast<double>(bytes) / 1e9 / best_ours;
    const double grep_gbs = static_cast<double>(bytes) / 1e9 / best_grep;
    std::printf("%-46s  poller %6.2f GB/s  grep %6.2f GB/s  ratio %5.2fx  (lines: poller %lld, grep %lld)\n", c.title,
                ours_gbs, grep_gbs, ours_gbs / grep_gbs, ours, theirs);
  }
  return 0;
}
