#pragma once

#include <string>

namespace orv {

// "%04u%04u" of a program file's major and minor version words.
std::string VersionText(unsigned major, unsigned minor);

}  // namespace orv
