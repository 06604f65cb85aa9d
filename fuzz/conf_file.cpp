// The configuration parser against a plain model; besides, only the first
// line counts, the fields never carry a separator or a line end, and the
// parse of a file rewritten from its own fields gives the same values (the
// canonical form is a fixed point).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "common/conf_file.h"
#include "common/numbers.h"

namespace {

bool Same(const orv::ConfData& a, const orv::ConfData& b) {
  return a.node_id == b.node_id && a.node_id_text == b.node_id_text && a.customer_id == b.customer_id &&
         a.lb_address == b.lb_address && a.lb_port == b.lb_port;
}

bool Clean(const std::string& field) {
  return field.size() <= 2047 && field.find_first_of(std::string("|\n\0", 3)) == std::string::npos;
}

// The bytes of a UTF-8 byte-order mark, which the reader skips once when
// the file starts with them.
constexpr char kMark[] = {'\xEF', '\xBB', '\xBF'};

// The content as the reader sees it: without the three mark bytes when the
// content starts with all three; a second mark, or a mark anywhere else,
// is text.
std::string_view Body(std::string_view content) {
  if (content.size() >= 3 && content[0] == kMark[0] && content[1] == kMark[1] && content[2] == kMark[2]) {
    return content.substr(3);
  }
  return content;
}

// The parser written out plainly: after a leading mark, the first line (up
// to 2047 characters, ended early by a NUL), a carriage return dropped only
// right before a line feed that ends the line, then up to four runs of
// characters other than '|'.
orv::ConfData Model(std::string_view content) {
  content = Body(content);
  std::string line;
  bool by_line_feed = false;
  for (std::size_t i = 0; i < content.size() && i < 2048; ++i) {
    if (content[i] == '\n') {
      by_line_feed = i <= 2047;
      break;
    }
    if (i == 2047) break;
    line += content[i];
  }
  const std::size_t nul = line.find('\0');
  if (nul != std::string::npos) {
    line.resize(nul);
    by_line_feed = false;
  }
  if (by_line_feed && !line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> tokens;
  std::string run;
  for (char c : line + "|") {
    if (c != '|') {
      run += c;
    } else if (!run.empty()) {
      tokens.push_back(run);
      run.clear();
    }
  }
  orv::ConfData d;
  if (tokens.size() > 0) {
    d.node_id_text = tokens[0];
    d.node_id = orv::ParseInt32(tokens[0]);
  }
  if (tokens.size() > 1) d.customer_id = tokens[1];
  if (tokens.size() > 2) d.lb_address = tokens[2];
  if (tokens.size() > 3) d.lb_port = orv::ParseInt32(tokens[3]);
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const orv::ConfData d = orv::ParseConfData(content);
  FUZZ_CHECK(Same(d, Model(content)));
  FUZZ_CHECK(Clean(d.node_id_text) && Clean(d.customer_id) && Clean(d.lb_address));
  FUZZ_CHECK(d.node_id == orv::ParseInt32(d.node_id_text));

  // Whatever follows the first line feed is ignored (the line counted
  // after the mark).
  const std::string_view body = Body(content);
  const std::size_t lf = body.find('\n');
  if (lf != std::string_view::npos && lf <= 2047) {
    std::string more(content.substr(0, content.size() - body.size() + lf + 1));
    more += "9|other|10.0.0.1|99\n";
    FUZZ_CHECK(Same(orv::ParseConfData(more), d));
  }

  // Written back in canonical form, the same values come out, with or
  // without a leading mark. A field that starts with '\r' would be eaten as
  // the line end when last, so the port text is written from the number. A
  // node id that starts with the mark's bytes reads back only behind a mark
  // of its own: the reader skips the first.
  if (!d.node_id_text.empty() && !d.customer_id.empty() && !d.lb_address.empty()) {
    const std::string canonical = d.node_id_text + "|" + d.customer_id + "|" + d.lb_address + "|" +
                                  std::to_string(d.lb_port) + "\n";
    const std::string marked = std::string(kMark, 3) + canonical;
    if (canonical.size() <= 2048) {
      FUZZ_CHECK(Same(orv::ParseConfData(marked), d));
      if (Body(canonical).size() == canonical.size()) FUZZ_CHECK(Same(orv::ParseConfData(canonical), d));
    }
  }
  return 0;
}
