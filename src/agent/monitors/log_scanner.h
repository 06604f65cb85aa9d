// LineScanner: cuts a stream of log-file bytes into lines and tests each
// line against the rules of one file, fast enough to keep up with busy logs.
//
// What it guarantees:
//  - a line is the bytes up to a line feed, the line feed and every carriage
//    return dropped; its first kLogLineCap bytes are matched, the rest up to
//    the line feed skipped;
//  - bytes fed in any pieces give the same matches, in the same order, as
//    the same bytes fed whole; an unfinished last line waits for more bytes
//    (or for Finish) and is never matched in parts;
//  - Consumed() + Pending() always equals the bytes fed.
//
// How it is fast: complete lines are not split or copied one by one. The
// keywords of all rules are first searched for in the fed block itself
// (one vector pass for a single keyword, one strided pass over a hash of
// 4-byte windows for several), and only a line that holds one is cut out,
// folded once and tested against every rule. The search is a filter that
// never misses: it ignores case for every keyword, finds bytes wherever
// they are (the rules' test keeps only words on a character boundary), and
// a line with a stray carriage return (one not before its line feed) is
// always tested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/monitors/log_scan.h"

namespace orv {

// The widest vector loop the keyword search may use where the processor has
// it: 0 the 16-byte loop every x86-64 processor runs, 1 the 32-byte loop,
// 2 (default) the 64-byte loop. Tests lower it to check each loop.
void SetSearchVectorLimit(int level);

// The two bytes of a keyword that its search compares first, at their
// offsets in the keyword.
struct NeedlePair {
  std::size_t pos_a = 0, pos_b = 0;
  char byte_a = 0, byte_b = 0;
};

class LineScanner {
 public:
  // rule: the index of the rule in the list given at construction; line:
  // the line as read (carriage returns dropped, at most kLogLineCap bytes);
  // keyword: the matched keyword copy.
  using Sink = std::function<void(std::size_t rule, std::string_view line, const std::string& keyword)>;

  // rules: one file's rules in order; they must outlive the scanner. leads:
  // the lead-byte table the rules' matchers use (null for none); each line
  // is read as ReadingOf says (capped when it reached kLogLineCap bytes),
  // folded once by that reading and tested against every rule. skipping:
  // the stream starts inside a line whose first kLogLineCap bytes were
  // already matched, so everything up to the next line feed is skipped.
  LineScanner(std::vector<const LineMatcher*> rules, const LeadByteTable* leads, bool skipping = false);

  // Matches the complete lines in bytes (with what was pending before) and
  // keeps the unfinished rest pending.
  void Feed(std::string_view bytes, const Sink& sink);
  // Ends the stream: the pending unfinished line, if any, is matched as a
  // whole line; a skip in progress ends.
  void Finish(const Sink& sink);

  // Bytes fed that are done with: whole lines, and the skipped rest of
  // capped ones.
  std::uint64_t Consumed() const { return consumed_; }
  // Bytes of the unfinished last line (fewer than kLogLineCap).
  std::size_t Pending() const { return pending_.size(); }
  // True while the rest of a capped line is being skipped.
  bool Skipping() const { return skipping_; }

 private:
  struct Needle {
    std::string bytes;  // with every byte or-ed with 0x20 when ignore_case
    bool ignore_case;
    NeedlePair pair;
  };
  struct WindowEntry {
    std::uint32_t hash;
    std::uint32_t needle;
    std::uint32_t offset;  // of the window in the needle
  };

  void Compile();
  // Complete lines [b, e), e just after a line feed.
  void Block(const char* b, const char* e, const Sink& sink);
  // One line's bytes (line feed excluded, at most kLogLineCap).
  void Verify(const char* p, std::size_t n, const Sink& sink);
  // The first position in [p, e) where a line may match: the start of a
  // keyword occurrence or a stray carriage return; e when none.
  const char* NextCandidate(const char* p, const char* e);
  // The first occurrence of n in [p, e), or with cr the first stray
  // carriage return if that comes first; e when none.
  const char* FindNeedle(const Needle& n, const char* p, const char* e, bool cr) const;
  const char* FindByWindows(const char* p, const char* e) const;
  bool NeedleAt(const Needle& n, const char* q) const;

  std::vector<const LineMatcher*> rules_;
  const LeadByteTable* leads_;
  bool any_ignore_case_ = false;

  std::vector<Needle> needles_;  // every distinct searchable keyword
  std::vector<std::size_t> vector_needles_;  // searched one by one
  std::vector<std::size_t> window_needles_;  // searched through the window hash
  std::vector<std::uint64_t> window_bits_;  // bit per window hash
  std::vector<WindowEntry> window_entries_;  // sorted by hash
  std::size_t window_stride_ = 1;

  // Next candidate of each source in the current block, valid while >= the
  // position searched from.
  std::vector<const char*> next_vector_;
  const char* next_window_ = nullptr;
  const char* next_cr_ = nullptr;

  std::string pending_;
  std::uint64_t consumed_ = 0;
  bool skipping_ = false;
  std::string text_;    // a line without its carriage returns
  std::string folded_;  // its folded copy
};

}  // namespace orv
