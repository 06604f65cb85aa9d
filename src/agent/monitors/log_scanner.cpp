#include "agent/monitors/log_scanner.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
// A wider loop for processors that have it, chosen at run time.
#include <immintrin.h>
#define ORV_HAVE_AVX2_PATH 1
#endif

namespace orv {

namespace {

// Windows of this many bytes are hashed; shorter keywords are searched one
// by one.
constexpr std::size_t kWindow = 4;
// Longest step between hashed windows: a longer one puts more windows of
// each keyword in the table and so lets more false hits through.
constexpr std::size_t kMaxStride = 8;
constexpr unsigned kHashBits = 16;

// How often a byte turns up in log text, roughly: higher is more common.
// The search of a keyword starts from its two rarest bytes.
int Commonness(unsigned char b, bool ignore_case) {
  static const char kLetters[] = "etaoinsrhldcumfpgwybvkxjqz";  // most common first
  if (b >= 'A' && b <= 'Z') {
    int lower = Commonness(static_cast<unsigned char>(b + 32), false);
    return ignore_case ? lower : lower / 4;
  }
  if (b >= 'a' && b <= 'z') {
    const char* at = std::strchr(kLetters, b);
    return 250 - 6 * static_cast<int>(at - kLetters);
  }
  if (b == ' ') return 255;
  if (b >= '0' && b <= '9') return 200;
  if (std::strchr(".,:-_/=[]()'\"", b) != nullptr && b != 0) return 150;
  if (b >= 0x80) return 60;
  if (b < 0x20) return 10;
  return 80;
}

NeedlePair ChoosePair(const std::string& bytes, bool ignore_case) {
  std::size_t a = 0, b = 0;
  int best_a = 1000, best_b = 1000;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    int c = Commonness(static_cast<unsigned char>(bytes[k]), ignore_case);
    if (c < best_a) {
      b = a, best_b = best_a;
      a = k, best_a = c;
    } else if (c < best_b) {
      b = k, best_b = c;
    }
  }
  if (bytes.size() == 1) b = a;
  return NeedlePair{a, b, bytes[a], bytes[b]};
}

std::uint32_t Load4(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Case is ignored by or-ing 0x20 into every byte: it maps 'A'..'Z' onto
// 'a'..'z' (and a few other bytes onto each other), so a folded match is
// always a match here too.
std::uint32_t WindowHash(std::uint32_t w) { return ((w | 0x20202020u) * 0x9E3779B1u) >> (32 - kHashBits); }

// The last line feed in [p, e), or null.
const char* LastLineFeed(const char* p, const char* e) {
#if defined(__GLIBC__)
  return static_cast<const char*>(::memrchr(p, '\n', static_cast<std::size_t>(e - p)));
#else
  while (e > p) {
    if (*--e == '\n') return e;
  }
  return nullptr;
#endif
}

const char* FirstByte(const char* p, const char* e, char c) {
  return static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(e - p)));
}

}  // namespace

LineScanner::LineScanner(std::vector<const LineMatcher*> rules, const LeadByteTable* leads, bool skipping)
    : rules_(std::move(rules)), leads_(leads != nullptr ? FoldingLeads(*leads) : nullptr), skipping_(skipping) {
  Compile();
}

void LineScanner::Compile() {
  std::unordered_set<std::string> seen;
  for (const LineMatcher* rule : rules_) {
    any_ignore_case_ = any_ignore_case_ || rule->IgnoresCase();
    for (const std::string& keyword : rule->Keywords()) {
      // A line holds no line feed or carriage return: such a keyword never
      // matches.
      if (keyword.empty() || keyword.find_first_of("\r\n") != std::string::npos) continue;
      Needle n{keyword, rule->IgnoresCase(), {}};
      if (n.ignore_case) {
        for (char& c : n.bytes) c = static_cast<char>(c | 0x20);
      }
      n.pair = ChoosePair(n.bytes, n.ignore_case);
      if (seen.insert((n.ignore_case ? "i" : "s") + n.bytes).second) needles_.push_back(std::move(n));
    }
  }
  std::vector<std::size_t> longer;
  for (std::size_t i = 0; i < needles_.size(); ++i) {
    if (needles_[i].bytes.size() >= kWindow) {
      longer.push_back(i);
    } else {
      vector_needles_.push_back(i);
    }
  }
  if (longer.size() == 1) {
    vector_needles_.push_back(longer[0]);
  } else if (longer.size() > 1) {
    window_needles_ = longer;
    std::size_t shortest = SIZE_MAX;
    for (std::size_t i : longer) shortest = std::min(shortest, needles_[i].bytes.size());
    // Every occurrence of a keyword of at least `shortest` bytes covers
    // `stride` consecutive window starts, one of which is a multiple of
    // the stride: hashing the windows at those starts finds it.
    window_stride_ = std::min(shortest - kWindow + 1, kMaxStride);
    window_bits_.assign((std::size_t{1} << kHashBits) / 64, 0);
    for (std::size_t i : longer) {
      for (std::size_t j = 0; j < window_stride_; ++j) {
        std::uint32_t h = WindowHash(Load4(needles_[i].bytes.data() + j));
        window_bits_[h >> 6] |= std::uint64_t{1} << (h & 63);
        window_entries_.push_back({h, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
      }
    }
    std::sort(window_entries_.begin(), window_entries_.end(),
              [](const WindowEntry& a, const WindowEntry& b) { return a.hash < b.hash; });
  }
  next_vector_.assign(vector_needles_.size(), nullptr);
}

bool LineScanner::NeedleAt(const Needle& n, const char* q) const {
  const std::size_t len = n.bytes.size();
  if (!n.ignore_case) return std::memcmp(q, n.bytes.data(), len) == 0;
  for (std::size_t k = 0; k < len; ++k) {
    if (static_cast<char>(q[k] | 0x20) != n.bytes[k]) return false;
  }
  return true;
}

namespace {

// The needle search's inner loop: the first start in [i, last_start] where
// the first and the last byte of the needle agree (case ignored when fold
// is 0x20) and the whole needle matches, or where a stray carriage return
// is (when cr). Returns null when none; *i is where the vector loop stopped.
// The vector loops below: from i on, in steps of 64 bytes while a whole
// step fits before last_start, the first step with a start where both bytes
// of the pair agree (case ignored when Fold) or, when Cr, where the byte
// at the start plus pos_a is a carriage return. Returns that step with its bits in *mask, or null with i at
// the first start not looked at in *stop. No call inside, so that every
// constant stays in a register.
template <bool Fold, bool Cr>
const char* StepSse2(const char* i, const char* last_start, NeedlePair f, std::uint64_t* mask, const char** stop) {
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(f.byte_a);
  const __m128i last = _mm_set1_epi8(f.byte_b);
  const __m128i folds = _mm_set1_epi8(0x20);
  const __m128i crs = _mm_set1_epi8('\r');
  const std::size_t pa = f.pos_a, pb = f.pos_b;
  while (last_start - i >= 63) {
    std::uint64_t m = 0;
    for (int part = 0; part < 4; ++part) {
      const char* at = i + 16 * part;
      const __m128i raw_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + pa));
      __m128i a = raw_a;
      __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + pb));
      if (Fold) {
        a = _mm_or_si128(a, folds);
        z = _mm_or_si128(z, folds);
      }
      __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(z, last));
      if (Cr) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(raw_a, crs));
      m |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * part);
    }
    if (m != 0) {
      *mask = m;
      return i;
    }
    i += 64;
  }
#else
  (void)last_start, (void)f, (void)mask;
#endif
  *stop = i;
  return nullptr;
}

#if defined(ORV_HAVE_AVX2_PATH)
template <bool Fold, bool Cr>
__attribute__((target("avx2"))) const char* StepAvx2(const char* i, const char* last_start, NeedlePair f,
                                                      std::uint64_t* mask, const char** stop) {
  const __m256i first = _mm256_set1_epi8(f.byte_a);
  const __m256i last = _mm256_set1_epi8(f.byte_b);
  const __m256i folds = _mm256_set1_epi8(0x20);
  const __m256i crs = _mm256_set1_epi8('\r');
  const std::size_t pa = f.pos_a, pb = f.pos_b;
  while (last_start - i >= 63) {
    std::uint64_t m = 0;
    for (int half = 0; half < 2; ++half) {
      const char* at = i + 32 * half;
      const __m256i raw_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + pa));
      __m256i a = raw_a;
      __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + pb));
      if (Fold) {
        a = _mm256_or_si256(a, folds);
        z = _mm256_or_si256(z, folds);
      }
      __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(z, last));
      if (Cr) hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(raw_a, crs));
      m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hit))) << (32 * half);
    }
    if (m != 0) {
      *mask = m;
      return i;
    }
    i += 64;
  }
  *stop = i;
  return nullptr;
}

template <bool Fold, bool Cr>
__attribute__((target("avx512bw"))) const char* StepAvx512(const char* i, const char* last_start, NeedlePair f,
                                                            std::uint64_t* mask, const char** stop) {
  const __m512i first = _mm512_set1_epi8(f.byte_a);
  const __m512i last = _mm512_set1_epi8(f.byte_b);
  const __m512i folds = _mm512_set1_epi8(0x20);
  const __m512i crs = _mm512_set1_epi8('\r');
  const std::size_t pa = f.pos_a, pb = f.pos_b;
  auto step = [&](const char* at) __attribute__((always_inline, target("avx512bw"))) {
    const __m512i raw_a = _mm512_loadu_si512(reinterpret_cast<const void*>(at + pa));
    __m512i a = raw_a;
    __m512i z = _mm512_loadu_si512(reinterpret_cast<const void*>(at + pb));
    if (Fold) {
      a = _mm512_or_si512(a, folds);
      z = _mm512_or_si512(z, folds);
    }
    __mmask64 m = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(a, first), z, last);
    if (Cr) m = _kor_mask64(m, _mm512_cmpeq_epi8_mask(raw_a, crs));
    return m;
  };
  // Two steps per turn, one branch for both.
  while (last_start - i >= 127) {
    const __mmask64 m0 = step(i);
    const __mmask64 m1 = step(i + 64);
    if (!_kortestz_mask64_u8(m0, m1)) {
      if (m0 != 0) {
        *mask = m0;
        return i;
      }
      *mask = m1;
      return i + 64;
    }
    i += 128;
  }
  while (last_start - i >= 63) {
    const std::uint64_t m = step(i);
    if (m != 0) {
      *mask = m;
      return i;
    }
    i += 64;
  }
  *stop = i;
  return nullptr;
}

int CpuVectorLevel() {
  static const int level = __builtin_cpu_supports("avx512bw") ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
  return level;
}
#endif

std::atomic<int> vector_limit{2};

int VectorLevel() {
#if defined(ORV_HAVE_AVX2_PATH)
  return std::min(CpuVectorLevel(), vector_limit.load(std::memory_order_relaxed));
#else
  return 0;
#endif
}

// The first start in [i, last_start - 63] (in steps of 64) where check
// holds for a start the vector step flagged; null when none, with *stop
// where the vector loop stopped.
template <bool Fold, bool Cr, typename Check>
const char* ScanWide(const char* i, const char* last_start, const NeedlePair& f, const Check& check,
                     const char** stop) {
  // The first load of each step on a 64-byte boundary: a load across two
  // cache lines costs twice.
  const std::uintptr_t misaligned = (reinterpret_cast<std::uintptr_t>(i) + f.pos_a) & 63;
  for (std::uintptr_t k = misaligned ? 64 - misaligned : 0; k > 0 && i <= last_start; --k, ++i) {
    if (check(i)) return i;
  }
  for (;;) {
    std::uint64_t m = 0;
    const char* at;
#if defined(ORV_HAVE_AVX2_PATH)
    switch (VectorLevel()) {
      case 2: at = StepAvx512<Fold, Cr>(i, last_start, f, &m, stop); break;
      case 1: at = StepAvx2<Fold, Cr>(i, last_start, f, &m, stop); break;
      default: at = StepSse2<Fold, Cr>(i, last_start, f, &m, stop); break;
    }
#else
    at = StepSse2<Fold, Cr>(i, last_start, f, &m, stop);
#endif
    if (at == nullptr) return nullptr;
    for (; m != 0; m &= m - 1) {
      const char* q = at + __builtin_ctzll(m);
      if (check(q)) return q;
    }
    i = at + 64;
  }
}

}  // namespace

void SetSearchVectorLimit(int level) { vector_limit.store(std::clamp(level, 0, 2)); }

const char* LineScanner::FindNeedle(const Needle& n, const char* p, const char* e, bool cr) const {
  const std::size_t len = n.bytes.size();
  // A stray carriage return is a candidate too (see NextCandidate). The
  // vector loop flags one pos_a bytes after the start it tests, and the
  // start is returned: at or before the carriage return's line, never past
  // a line that may match.
  auto stray_cr = [e](const char* q) { return *q == '\r' && !(q + 1 < e && q[1] == '\n'); };
  const std::size_t pa = n.pair.pos_a;
  if (cr) {
    for (const char* q = p; q < e && q < p + pa; ++q) {
      if (stray_cr(q)) return p;
    }
  }
  if (static_cast<std::size_t>(e - p) < len) {
    for (const char* q = p; cr && q < e; ++q) {
      if (stray_cr(q)) return q;
    }
    return e;
  }
  auto check = [&](const char* q) { return NeedleAt(n, q) || (cr && stray_cr(q + pa)); };
  const char* last_start = e - len;
  const char* i = p;
  const NeedlePair& f = n.pair;
  const char* hit;
  if (n.ignore_case) {
    hit = cr ? ScanWide<true, true>(i, last_start, f, check, &i) : ScanWide<true, false>(i, last_start, f, check, &i);
  } else {
    hit = cr ? ScanWide<false, true>(i, last_start, f, check, &i) : ScanWide<false, false>(i, last_start, f, check, &i);
  }
  if (hit) return hit;
  for (; i <= last_start; ++i) {
    if (check(i)) return i;
  }
  // Past the last start, carriage returns are left.
  for (const char* q = last_start + pa + 1; cr && q < e; ++q) {
    if (stray_cr(q)) return q;
  }
  return e;
}

const char* LineScanner::FindByWindows(const char* p, const char* e) const {
  const std::size_t stride = window_stride_;
  const std::uint64_t* bits = window_bits_.data();
  for (const char* i = p; e - i >= static_cast<std::ptrdiff_t>(kWindow); i += stride) {
    const std::uint32_t h = WindowHash(Load4(i));
    if (((bits[h >> 6] >> (h & 63)) & 1) == 0) continue;
    auto range = std::equal_range(window_entries_.begin(), window_entries_.end(), WindowEntry{h, 0, 0},
                                  [](const WindowEntry& a, const WindowEntry& b) { return a.hash < b.hash; });
    for (auto it = range.first; it != range.second; ++it) {
      if (static_cast<std::size_t>(i - p) < it->offset) continue;
      const char* q = i - it->offset;
      const Needle& n = needles_[it->needle];
      if (static_cast<std::size_t>(e - q) < n.bytes.size()) continue;
      if (NeedleAt(n, q)) return q;
    }
  }
  return e;
}

const char* LineScanner::NextCandidate(const char* p, const char* e) {
  const char* best = e;
  for (std::size_t k = 0; k < vector_needles_.size(); ++k) {
    // The first needle's pass also looks for stray carriage returns.
    if (next_vector_[k] == nullptr || next_vector_[k] < p) {
      next_vector_[k] = FindNeedle(needles_[vector_needles_[k]], p, e, k == 0);
    }
    best = std::min(best, next_vector_[k]);
  }
  if (!window_needles_.empty()) {
    if (next_window_ == nullptr || next_window_ < p) next_window_ = FindByWindows(p, e);
    best = std::min(best, next_window_);
  }
  if (!vector_needles_.empty()) return best;  // stray carriage returns included
  if (next_cr_ == nullptr || next_cr_ < p) {
    // A carriage return before the line feed ends the line; any other is
    // dropped from the line and so may join the halves of a keyword.
    const char* cr = FirstByte(p, e, '\r');
    while (cr != nullptr && cr + 1 < e && cr[1] == '\n') cr = FirstByte(cr + 1, e, '\r');
    next_cr_ = cr ? cr : e;
  }
  return std::min(best, next_cr_);
}

void LineScanner::Block(const char* b, const char* e, const Sink& sink) {
  consumed_ += static_cast<std::uint64_t>(e - b);
  if (needles_.empty()) return;  // no rule can match any line
  std::fill(next_vector_.begin(), next_vector_.end(), nullptr);
  next_window_ = nullptr;
  next_cr_ = nullptr;
  const char* p = b;
  while (p < e) {
    const char* c = NextCandidate(p, e);
    if (c >= e) break;
    const char* start = c;
    while (start > p && start[-1] != '\n') --start;
    const char* end = FirstByte(c, e, '\n');  // the block ends with one
    Verify(start, std::min(static_cast<std::size_t>(end - start), kLogLineCap), sink);
    p = end + 1;
  }
}

void LineScanner::Verify(const char* p, std::size_t n, const Sink& sink) {
  std::string_view line(p, n);
  // n is kLogLineCap for a line cut at the cap, and for a line of exactly
  // that many bytes, which cannot be told from it before its line feed
  // comes: the reading depends on the bytes matched alone, however they
  // were fed.
  const bool capped = n == kLogLineCap;
  if (std::memchr(p, '\r', n) != nullptr) {
    text_.clear();
    for (char c : line) {
      if (c != '\r') text_.push_back(c);
    }
    line = text_;
  }
  const LineReading reading = ReadingOf(line, capped, leads_);
  std::string_view folded;
  if (any_ignore_case_) {
    FoldLine(line, reading, leads_, &folded_);
    folded = folded_;
  }
  for (std::size_t r = 0; r < rules_.size(); ++r) {
    const std::string* keyword = rules_[r]->Match(line, folded, reading);
    if (keyword != nullptr) sink(r, line, *keyword);
  }
}

void LineScanner::Feed(std::string_view bytes, const Sink& sink) {
  const char* p = bytes.data();
  const char* const e = p + bytes.size();
  if (skipping_) {
    const char* lf = FirstByte(p, e, '\n');
    if (lf == nullptr) {
      consumed_ += bytes.size();
      return;
    }
    consumed_ += static_cast<std::uint64_t>(lf + 1 - p);
    p = lf + 1;
    skipping_ = false;
  }
  if (!pending_.empty() && p < e) {
    // Complete the unfinished line first.
    const char* lf = FirstByte(p, e, '\n');
    const char* end = lf ? lf : e;
    const std::size_t room = kLogLineCap - pending_.size();
    if (static_cast<std::size_t>(end - p) >= room) {
      pending_.append(p, room);
      Verify(pending_.data(), pending_.size(), sink);
      consumed_ += pending_.size();
      pending_.clear();
      p += room;
      if (lf == nullptr) {
        consumed_ += static_cast<std::uint64_t>(e - p);
        skipping_ = true;
        return;
      }
      consumed_ += static_cast<std::uint64_t>(lf + 1 - p);
      p = lf + 1;
    } else {
      pending_.append(p, static_cast<std::size_t>(end - p));
      if (lf == nullptr) return;
      Verify(pending_.data(), pending_.size(), sink);
      consumed_ += pending_.size() + 1;
      pending_.clear();
      p = lf + 1;
    }
  }
  if (p >= e) return;
  if (const char* lf = LastLineFeed(p, e)) {
    Block(p, lf + 1, sink);
    p = lf + 1;
  }
  if (static_cast<std::size_t>(e - p) >= kLogLineCap) {
    // An unfinished line already at the cap is matched now; the rest of it
    // is skipped.
    Verify(p, kLogLineCap, sink);
    consumed_ += static_cast<std::uint64_t>(e - p);
    skipping_ = true;
  } else {
    pending_.assign(p, static_cast<std::size_t>(e - p));
  }
}

void LineScanner::Finish(const Sink& sink) {
  skipping_ = false;
  if (pending_.empty()) return;
  Verify(pending_.data(), pending_.size(), sink);
  consumed_ += pending_.size();
  pending_.clear();
}

}  // namespace orv
