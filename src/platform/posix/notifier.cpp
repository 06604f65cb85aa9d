/*
 * Writes "caption: text" to standard error and flushes it at once.
 */
#include "platform/notifier.h"

#include <cstdio>

namespace orv::platform {

void ShowMessage(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace orv::platform
