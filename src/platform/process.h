// Starting programs.
#pragma once

#include <string>

namespace orv::platform {

// How a program is started.
enum class StartWindow {
  kDefault,   // as the program asks (a console program gets a console window)
  kNoWindow,  // no console window (Windows); the same as kDefault elsewhere
};
// Starts a command line (program path first, quoted when it holds blanks)
// and waits for it to end. False when it could not be started.
bool RunAndWait(const std::string& command_line, int* exit_code = nullptr,
                StartWindow window = StartWindow::kDefault);
// Starts a command line without waiting. False when it could not be started.
bool StartDetached(const std::string& command_line, StartWindow window = StartWindow::kDefault);
// Quotes a path for a command line.
std::string QuoteArg(const std::string& path);
// The number of threads this process runs now; -1 when it cannot be read.
int CurrentThreadCount();

}  // namespace orv::platform
