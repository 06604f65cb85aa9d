// The messages of the daily log files in a folder, in order, without their
// time stamps and line ends.
#pragma once

#include <string>
#include <vector>

namespace orv::test {

std::vector<std::string> LogMessages(const std::string& folder);
// True when the messages hold the wanted ones in this order (others may
// stand between them).
bool ContainsInOrder(const std::vector<std::string>& messages, const std::vector<std::string>& wanted);
// How many messages equal text.
int CountOf(const std::vector<std::string>& messages, const std::string& text);

}  // namespace orv::test
