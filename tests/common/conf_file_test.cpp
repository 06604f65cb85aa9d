/*
 * Tests ParseConfData, which reads the node id, customer id, load balancer address and port from
 * the first line of a confData text. It also tests ReadConfData, which loads conf/confData.txt
 * under a folder and resolves the address. Fields are split on '|', and empty fields are skipped.
 * Numbers come from leading digits only, and the value is 0 when there are none.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/conf_file.h"
#include "fakes/temp_dir.h"
#include "platform/files.h"

namespace orv {
namespace {

TEST(ConfFile, ParsesTheFirstLine) {
  struct Case {
    std::string content;
    std::int32_t node;
    std::string customer, address;
    std::int32_t port;
  };
  // Skipped empty fields move the later fields forward: in "17|cust||7000", 7000 lands in the
  // address and the port stays 0. A NUL ends the line early.
  const Case cases[] = {
      {"17|cust|10.0.0.1|7000\n", 17, "cust", "10.0.0.1", 7000},
      {"17|cust|10.0.0.1|7000", 17, "cust", "10.0.0.1", 7000},        // no line feed
      {"17|cust|10.0.0.1|7000\r\n", 17, "cust", "10.0.0.1", 7000},    // Windows line end
      {"17||cust|10.0.0.1|7000\n", 17, "cust", "10.0.0.1", 7000},     // empty field skipped
      {"17|cust||7000\n", 17, "cust", "7000", 0},                     // fields move forward
      {"abc|cust|h|1\n", 0, "cust", "h", 1},                          // no number: 0
      {"42xy|cust|h|80junk\n", 42, "cust", "h", 80},                  // leading digits
      {"17|cust|10.0.0.1|7000\nignored|second|line|1\n", 17, "cust", "10.0.0.1", 7000},
      {"|17|c|a|9", 17, "c", "a", 9},                                 // leading separator skipped
      {"17||10.0.0.1|7000\r\n", 17, "10.0.0.1", "7000", 0},           // empty second field
      {std::string("17|cu\0st|10.0.0.1|7000\n", 23), 17, "cu", "", 0},  // a NUL ends the line
      {"17|cust|h|80\r", 17, "cust", "h", 80},                        // a lone CR at the end stays out of the number
      {"", 0, "", "", 0},
      {"5", 5, "", "", 0},
  };
  for (const Case& c : cases) {
    ConfData d = ParseConfData(c.content);
    EXPECT_EQ(d.node_id, c.node) << c.content;
    EXPECT_EQ(d.customer_id, c.customer) << c.content;
    EXPECT_EQ(d.lb_address, c.address) << c.content;
    EXPECT_EQ(d.lb_port, c.port) << c.content;
  }
}

// node_id_text is the first field exactly as written, with leading zeros, spaces and trailing
// letters, unlike the numeric node_id.
TEST(ConfFile, NodeIdTextIsTheFieldAsWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"17|cust|h|1\n", "17"}, {"0017|cust|h|1\n", "0017"}, {" 17x|cust|h|1\n", " 17x"}, {"", ""}};
  for (const auto& [content, text] : cases) EXPECT_EQ(ParseConfData(content).node_id_text, text) << content;
}

TEST(ConfFile, OverlongLineIsBounded) {
  std::string content = "1|" + std::string(5000, 'c') + "|10.0.0.1|80\n";
  ConfData d = ParseConfData(content);
  EXPECT_EQ(d.node_id, 1);
  // The line is cut at 2047 characters. "1|" uses 2 of them, which leaves 2045 for the customer,
  // and the address and port past the cut are lost.
  EXPECT_EQ(d.customer_id.size(), 2045u);  // the line holds 2047 characters
  EXPECT_EQ(d.lb_address, "");
}

TEST(ConfFile, ReadsFromTheConfFolderAndResolvesNames) {
  test::TempDir dir;
  ConfData d;
  // The function returns false when the file is missing.
  EXPECT_FALSE(ReadConfData(dir.path(), &d));
  dir.Write("conf/confData.txt", "3|c|localhost|7000\r\n");
  ASSERT_TRUE(ReadConfData(dir.path(), &d));
  // The name localhost is resolved to 127.0.0.1.
  EXPECT_EQ(d.lb_address, "127.0.0.1");
  EXPECT_EQ(d.lb_port, 7000);
  dir.Write("conf/confData.txt", "3|c|no-such-host.invalid|7000\n");
  ASSERT_TRUE(ReadConfData(dir.path(), &d));
  // A name that cannot be resolved still reads as success but leaves the address empty.
  EXPECT_EQ(d.lb_address, "");
  EXPECT_EQ(ConfDataPath(dir.path()), platform::JoinPath(platform::JoinPath(dir.path(), "conf"), "confData.txt"));
}

}  // namespace
}  // namespace orv
