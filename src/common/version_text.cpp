/*
 * Joins two version words, each zero-padded to at least four digits.
 */
#include "common/version_text.h"

#include "common/line.h"

namespace orv {

std::string VersionText(unsigned major, unsigned minor) { return Format("%04u%04u", major & 0xFFFFu, minor & 0xFFFFu); }

}  // namespace orv
