#include "platform/shell.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace orv::platform {

namespace {

// The pipe's write end must be inheritable for the child; creations of such
// children are serialised so that no other child of this program inherits
// the write end of a pipe that is not its own (the reader would then wait
// for that child to end before it sees the end of the output).
std::mutex& InheritMutex() {
  static std::mutex m;
  return m;
}

class PipeOutput final : public CommandOutput {
 public:
  PipeOutput(HANDLE read, HANDLE process) : read_(read), process_(process) {}
  ~PipeOutput() override {
    ::CloseHandle(read_);
    ::WaitForSingleObject(process_, INFINITE);
    ::CloseHandle(process_);
  }

  // Text mode: a carriage return that stands before a line feed is dropped.
  bool ReadPiece(std::size_t max, std::string* piece) override {
    piece->clear();
    while (piece->size() < max) {
      int c = Next();
      if (c < 0) break;
      if (c == '\r' && Peek() == '\n') c = Next();
      piece->push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    return !piece->empty();
  }

 private:
  bool Fill() {
    if (eof_) return false;
    DWORD got = 0;
    if (!::ReadFile(read_, buf_, sizeof buf_, &got, nullptr) || got == 0) {
      eof_ = true;
      return false;
    }
    pos_ = 0;
    len_ = got;
    return true;
  }
  int Peek() {
    if (pos_ == len_ && !Fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  int Next() {
    int c = Peek();
    if (c >= 0) ++pos_;
    return c;
  }

  HANDLE read_;
  HANDLE process_;
  char buf_[4096];
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

std::string Interpreter() {
  const char* comspec = std::getenv("COMSPEC");
  return comspec && *comspec ? comspec : "cmd.exe";
}

class HostCommandShell final : public CommandShell {
 public:
  std::unique_ptr<CommandOutput> OpenPipe(const std::string& command) override {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    std::lock_guard<std::mutex> lock(InheritMutex());
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &sa, 0)) return nullptr;
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = write;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    // Built by appends: a chain of + trips a false -Wrestrict in GCC 12.
    std::string line = "\"";
    line += Interpreter();
    line += "\" /c ";
    line += command;
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    PROCESS_INFORMATION pi{};
    BOOL ok = ::CreateProcessA(nullptr, buf.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    ::CloseHandle(write);
    if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
    if (!ok) {
      ::CloseHandle(read);
      return nullptr;
    }
    ::CloseHandle(pi.hThread);
    return std::make_unique<PipeOutput>(read, pi.hProcess);
  }

  int ShellOpen(const std::string& target) override {
    // shell32 is loaded only when the shell is first asked.
    using Fn = HINSTANCE(WINAPI*)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);
    static Fn fn = [] {
      HMODULE shell32 = ::LoadLibraryA("shell32.dll");
      return shell32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(shell32, "ShellExecuteA")))
                     : nullptr;
    }();
    if (!fn) return 31;  // SE_ERR_NOASSOC
    INT_PTR r = reinterpret_cast<INT_PTR>(fn(nullptr, "open", target.c_str(), "", "", SW_SHOW));
    return r > 32 ? static_cast<int>(r > 0x7fffffff ? 33 : r) : static_cast<int>(r);
  }
};

}  // namespace

CommandShell& HostShell() {
  static HostCommandShell shell;
  return shell;
}

}  // namespace orv::platform
