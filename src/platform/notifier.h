// Messages for the operator at fatal start-up errors: a message box in an
// interactive session only (a box in a service session would block for
// ever), and the text on standard error always.
#pragma once

#include <string>

namespace orv::platform {

void ShowMessage(const std::string& text, const std::string& caption);

}  // namespace orv::platform
