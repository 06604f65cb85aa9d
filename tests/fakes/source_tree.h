// Files of the source tree that tests read (fixtures, the demo's data).
// The build passes the tree's folder to every test program as
// ORV_SOURCE_DIR, as the program sees it (under Wine, through drive Z:).
#pragma once

#include <string>

#ifndef ORV_SOURCE_DIR
#error "ORV_SOURCE_DIR is set by the build for every test program"
#endif

namespace orv::test {

// The path of a file given relative to the source tree's root, with '/'.
inline std::string SourcePath(const std::string& relative) { return std::string(ORV_SOURCE_DIR) + "/" + relative; }

}  // namespace orv::test
