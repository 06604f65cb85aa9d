#include "central/request_channel.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>

#include "common/line.h"

namespace orv::central {
namespace {

// How often the thread looks at the channels and the transcript.
constexpr int kSliceMs = 20;
// A line typed or read longer than this is cut.
constexpr std::size_t kMaxTypedLine = 4096;

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

int FieldCount(const std::string& line) {
  std::vector<std::string> fields;
  return SplitFields(LineText(line), &fields, 4096);
}

// A received line made printable for a remark.
std::string Shown(std::string_view bytes) { return ShownBytes(bytes, Backslash::kAsIs); }

}  // namespace

bool ParseTimedRequest(const std::string& row, TimedRequest* out, std::string* error) {
  std::size_t bar = row.find('|');
  if (bar == std::string::npos) {
    *error = "expected SECONDS | REQUEST LINE";
    return false;
  }
  std::string seconds = Trim(row.substr(0, bar));
  std::string line = Trim(row.substr(bar + 1));
  char* end = nullptr;
  double value = seconds.empty() ? -1 : std::strtod(seconds.c_str(), &end);
  if (seconds.empty() || *end != '\0' || !(value >= 0) || value > 1e9) {
    *error = "'" + seconds + "' is not a number of seconds";
    return false;
  }
  if (line.size() < 4) {
    *error = "the request line needs a four-character code";
    return false;
  }
  out->at_ms = static_cast<std::int64_t>(value * 1000 + 0.5);
  out->line = line;
  return true;
}

bool ExpectedReply(std::string_view code, ReplyForm* form) {
  struct Entry {
    const char* code;
    ReplyForm::Kind kind;
    const char* exact;
    int fields;
  };
  static const Entry kTable[] = {
      {"Q000", ReplyForm::kExact, "AAAA 1|1\n", 0},
      {"Q001", ReplyForm::kFields, "", 6},
      {"Q002", ReplyForm::kFields, "", 11},
      {"Q003", ReplyForm::kFields, "", 4},
      {"Q004", ReplyForm::kRows, "", 7},
      {"Q005", ReplyForm::kRows, "", 8},
      {"Q006", ReplyForm::kRows, "", 4},
      {"Q007", ReplyForm::kRows, "", 6},
      {"E001", ReplyForm::kExact, "AAAA OK\n", 0},
      {"E002", ReplyForm::kExact, "AAAA OK\n", 0},
      {"E003", ReplyForm::kExact, "AAAA OK\n", 0},
      {"S001", ReplyForm::kExact, "AAAA OK\n", 0},
      {"S002", ReplyForm::kExact, "AAAA OK\n", 0},
      {"S003", ReplyForm::kExact, "AAAA OK\n", 0},
      {"S004", ReplyForm::kExact, "AAAA OK\n", 0},
      {"S005", ReplyForm::kExact, "AAAA OK\n", 0},
      {"S006", ReplyForm::kExact, "AAAA OK\n", 0},
      {"S007", ReplyForm::kExact, "AAAA OK\n", 0},
      {"QG04", ReplyForm::kExact, "AAAA OK\n", 0},
      {"QG06", ReplyForm::kExact, "AAAA OK\n", 0},
      {"QG07", ReplyForm::kExact, "AAAA OK\n", 0},
      {"QG08", ReplyForm::kExact, "AAAA ok\n", 0},
  };
  for (const Entry& e : kTable) {
    if (code != e.code) continue;
    form->kind = e.kind;
    form->exact = e.exact;
    form->fields = e.fields;
    return true;
  }
  return false;
}

// ---- Requester ----

Requester::Requester(Central& central, Options options) : central_(central), options_(options) {}

Requester::~Requester() { Stop(); }

void Requester::Schedule(std::vector<TimedRequest> requests) {
  std::lock_guard<std::mutex> lk(mu_);
  // Rows not sent yet keep their places; the new ones join them in time order.
  std::vector<TimedRequest> rest(timetable_.begin() + static_cast<std::ptrdiff_t>(next_timed_), timetable_.end());
  for (auto& r : requests) rest.push_back(std::move(r));
  std::stable_sort(rest.begin(), rest.end(),
                   [](const TimedRequest& a, const TimedRequest& b) { return a.at_ms < b.at_ms; });
  timetable_ = std::move(rest);
  next_timed_ = 0;
}

bool Requester::Start() {
  std::lock_guard<std::mutex> lk(mu_);
  if (started_) return false;
  started_ = true;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void Requester::Stop() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::int64_t Requester::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Requester::Loop() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!stop_) {
    lk.unlock();
    Tick();
    lk.lock();
    cv_.wait_for(lk, std::chrono::milliseconds(kSliceMs), [this] { return stop_; });
  }
}

Requester::Channel& Requester::Discover(int id, std::int64_t now) {
  auto it = channels_.find(id);
  if (it != channels_.end()) return it->second;
  Channel& ch = channels_[id];
  ch.opened_ms = now;
  ch.last_keep_alive_ms = now;
  auto before = lines_before_channel_.find(id);
  if (before != lines_before_channel_.end()) {
    ch.lines_in = before->second;
    lines_before_channel_.erase(before);
  }
  if (first_open_ms_ < 0) first_open_ms_ = now;
  return ch;
}

void Requester::Tick() {
  // Both looks under the lock, so that Send() cannot add a channel between
  // them; the channel list first, then the transcript: a channel seen closed
  // here has all its lines in the transcript read below.
  std::lock_guard<std::mutex> lk(mu_);
  const std::vector<int> open = central_.RequestChannels();
  const std::vector<Event> events = central_.TranscriptSince(seen_events_);
  seen_events_ += events.size();
  const std::int64_t now = NowMs();
  for (int id : open) Discover(id, now);

  for (const Event& ev : events) {
    if (ev.direction != Direction::kIn || ev.raw) continue;
    auto ch = channels_.find(ev.connection);
    if (ch == channels_.end()) {
      ++lines_before_channel_[ev.connection];
      continue;
    }
    if (++ch->second.lines_in == 1) continue;  // the "R000" that opened it
    Check(ev.connection, ev.bytes, now);
  }

  for (auto it = channels_.begin(); it != channels_.end();) {
    if (std::find(open.begin(), open.end(), it->first) != open.end()) {
      ++it;
      continue;
    }
    if (!it->second.waiting.empty()) {
      std::string codes;
      for (const Outstanding& o : it->second.waiting) codes += (codes.empty() ? "" : ", ") + o.code;
      Mark(it->first, "channel closed with requests unanswered: " + codes);
    }
    it = channels_.erase(it);
  }

  if (options_.keep_alive_ms > 0) {
    for (auto& [id, ch] : channels_) {
      if (now - ch.last_keep_alive_ms < options_.keep_alive_ms) continue;
      ch.last_keep_alive_ms = now;
      SendLocked(id, "Q000", now);
    }
  }

  while (first_open_ms_ >= 0 && next_timed_ < timetable_.size() &&
         now - first_open_ms_ >= timetable_[next_timed_].at_ms) {
    const std::string line = timetable_[next_timed_++].line;
    if (channels_.empty()) {
      Mark(0, "not sent, no request channel is open: " + Shown(line));
    } else if (!SendLocked(channels_.rbegin()->first, line, now)) {
      Mark(channels_.rbegin()->first, "not sent, the channel has closed: " + Shown(line));
    }
  }

  for (auto& [id, ch] : channels_) {
    if (ch.waiting.empty()) continue;
    Outstanding& head = ch.waiting.front();
    if (head.late_marked || now - head.since_ms <= options_.reply_wait_ms) continue;
    head.late_marked = true;
    const long long wait = static_cast<long long>(options_.reply_wait_ms);
    Mark(id, wait % 1000 == 0 ? Format("no reply to %s within %lld s", head.code.c_str(), wait / 1000)
                              : Format("no reply to %s within %lld ms", head.code.c_str(), wait));
  }
}

int Requester::Send(const std::string& line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  int id = central_.RequestChannel();
  const std::int64_t now = NowMs();
  std::lock_guard<std::mutex> lk(mu_);
  if (id < 0) {
    Mark(0, "not sent, no request channel is open: " + Shown(text));
    return -1;
  }
  Discover(id, now);
  if (!SendLocked(id, text, now)) {
    Mark(id, "not sent, the channel has closed: " + Shown(text));
    return -1;
  }
  return id;
}

bool Requester::SendLocked(int channel, const std::string& line, std::int64_t now) {
  std::string bytes = line;
  const std::string port = std::to_string(central_.Port());
  for (std::size_t at = bytes.find("{port}"); at != std::string::npos; at = bytes.find("{port}", at + port.size()))
    bytes.replace(at, 6, port);
  bytes += '\n';
  if (!central_.Send(channel, bytes)) return false;
  ReplyForm form;
  if (ExpectedReply(LineCode(bytes), &form)) {
    Outstanding o;
    o.code = std::string(LineCode(bytes));
    o.form = form;
    o.since_ms = now;
    channels_[channel].waiting.push_back(std::move(o));
  }
  return true;
}

void Requester::Check(int connection, const std::string& line, std::int64_t now) {
  Channel& ch = channels_[connection];
  const std::string_view code = LineCode(line);
  const bool whole = !line.empty() && line.back() == '\n';
  if (!whole) Mark(connection, "reply without a line feed: " + Shown(line));
  if (code != kOk && code != kRow && code != kEnd) Mark(connection, "unknown reply code '" + Shown(code) + "'");
  if (ch.waiting.empty()) {
    Mark(connection, "reply with no request outstanding: " + Shown(line));
    return;
  }
  Outstanding& head = ch.waiting.front();
  bool done = true;
  std::string problem;
  switch (head.form.kind) {
    case ReplyForm::kExact:
      if (line != head.form.exact) problem = "expected " + Shown(head.form.exact);
      break;
    case ReplyForm::kFields:
      if (!HasCode(line, kOk) || FieldCount(line) != head.form.fields)
        problem = Format("expected AAAA with %d fields", head.form.fields);
      break;
    case ReplyForm::kRows:
      if (HasCode(line, kRow)) {
        done = false;
        ++head.rows;
        int n = FieldCount(line);
        if (n != head.form.fields && !head.row_marked) {
          // One remark per reply, not one per row.
          head.row_marked = true;
          problem = Format("row %d has %d fields, expected %d", head.rows, n, head.form.fields);
        }
      } else if (line != "CCCC\n") {
        problem = "expected BBBB rows, then CCCC";
      }
      break;
  }
  if (!problem.empty() && whole) Mark(connection, "reply to " + head.code + ": " + problem);
  if (done) {
    ch.waiting.erase(ch.waiting.begin());
    if (!ch.waiting.empty()) ch.waiting.front().since_ms = now;
  } else {
    head.since_ms = now;  // rows keep coming: not late
  }
}

void Requester::Mark(int connection, const std::string& text) {
  marks_.push_back(Format("#%d %s", connection, text.c_str()));
  central_.Note(connection, text);
}

std::vector<std::string> Requester::Marks() const {
  std::lock_guard<std::mutex> lk(mu_);
  return marks_;
}

std::size_t Requester::Unanswered() const {
  std::lock_guard<std::mutex> lk(mu_);
  std::size_t n = 0;
  for (const auto& [id, ch] : channels_) n += ch.waiting.size();
  return n;
}

std::size_t Requester::Pending() const {
  std::lock_guard<std::mutex> lk(mu_);
  return timetable_.size() - next_timed_;
}

// ---- LineFeed ----

struct LineFeed::Shared {
  std::mutex mu;
  std::deque<std::string> lines;
  bool ended = false;
};

LineFeed::LineFeed(std::FILE* in) : shared_(std::make_shared<Shared>()) {
  std::shared_ptr<Shared> shared = shared_;
  // Detached: a read from a terminal has no time-out, and the program must
  // be able to end while it waits. The thread touches nothing but `shared`.
  std::thread([shared, in] {
    std::string line;
    char buf[512];
    auto push = [&] {
      std::string text = Trim(line);
      line.clear();
      if (text.empty()) return;
      std::lock_guard<std::mutex> lk(shared->mu);
      shared->lines.push_back(std::move(text));
    };
    while (std::fgets(buf, sizeof buf, in)) {
      std::string_view piece(buf);
      if (line.size() < kMaxTypedLine) line.append(piece.substr(0, kMaxTypedLine - line.size()));
      if (!piece.empty() && piece.back() == '\n') push();
    }
    push();
    std::lock_guard<std::mutex> lk(shared->mu);
    shared->ended = true;
  }).detach();
}

std::vector<std::string> LineFeed::Take() {
  std::lock_guard<std::mutex> lk(shared_->mu);
  std::vector<std::string> out(shared_->lines.begin(), shared_->lines.end());
  shared_->lines.clear();
  return out;
}

bool LineFeed::Ended() const {
  std::lock_guard<std::mutex> lk(shared_->mu);
  return shared_->ended && shared_->lines.empty();
}

}  // namespace orv::central
