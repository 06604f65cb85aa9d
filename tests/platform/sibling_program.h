// Programs that the build puts next to the test program (helpers, ORVAgent).
#pragma once

#include <string>

#include "platform/files.h"

namespace orv::test {

inline std::string SiblingProgram(const std::string& name) {
#ifdef _WIN32
  return platform::JoinPath(platform::ProgramFolder(), name + ".exe");
#else
  return platform::JoinPath(platform::ProgramFolder(), name);
#endif
}

}  // namespace orv::test
