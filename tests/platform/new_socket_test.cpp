// Windows only: sockets that started programs do not inherit, on systems
// that know WSA_FLAG_NO_HANDLE_INHERIT and on those that refuse it.
#ifdef _WIN32
#include "platform/win32/new_socket.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/net.h"

namespace orv::platform {
namespace {

constexpr SOCKET kMade = 1234;

// Scripted Winsock: each create answers from the script, in order.
struct ScriptedCalls {
  struct Answer {
    SOCKET socket;
    int error;
  };
  std::vector<Answer> answers;
  bool clear_works = true;
  std::vector<DWORD> created;  // the flags of each create
  std::vector<SOCKET> cleared;
  int error = 0;

  SocketCalls Calls() {
    return SocketCalls{
        [this](DWORD flags) {
          const Answer a = answers.at(created.size());
          created.push_back(flags);
          error = a.error;
          return a.socket;
        },
        [this] { return error; },
        [this](SOCKET s) {
          cleared.push_back(s);
          return clear_works;
        },
    };
  }
};

TEST(NewTcpSocket, FallsBackWhenTheNoInheritFlagIsRefused) {
  const DWORD with_flag = WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT;
  const DWORD without = WSA_FLAG_OVERLAPPED;
  struct Case {
    const char* what;
    std::vector<ScriptedCalls::Answer> answers;
    bool clear_works;
    SOCKET result;
    std::vector<DWORD> created;
    std::vector<SOCKET> cleared;
  };
  const std::vector<Case> cases = {
      {"the flag is known", {{kMade, 0}}, true, kMade, {with_flag}, {}},
      {"the flag is refused: made without it, then not inheritable",
       {{INVALID_SOCKET, WSAEINVAL}, {kMade, 0}},
       true,
       kMade,
       {with_flag, without},
       {kMade}},
      {"a mark that fails keeps the socket",
       {{INVALID_SOCKET, WSAEINVAL}, {kMade, 0}},
       false,
       kMade,
       {with_flag, without},
       {kMade}},
      {"refused without the flag too", {{INVALID_SOCKET, WSAEINVAL}, {INVALID_SOCKET, WSAEMFILE}}, true,
       INVALID_SOCKET, {with_flag, without}, {}},
      {"another error is not a refused flag", {{INVALID_SOCKET, WSAENOBUFS}}, true, INVALID_SOCKET, {with_flag}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedCalls host;
    host.answers = c.answers;
    host.clear_works = c.clear_works;
    EXPECT_EQ(NewTcpSocket(host.Calls()), c.result);
    EXPECT_EQ(host.created, c.created);
    EXPECT_EQ(host.cleared, c.cleared);
  }
}

// The host's Winsock as a system before Windows 7 SP1 answers: the flag is
// refused with WSAEINVAL. The socket made anyway is not inheritable.
TEST(NewTcpSocket, OnTheHostNoSocketIsInheritable) {
  NetInit net;
  ASSERT_TRUE(net.ok());
  SocketCalls old_system = HostSocketCalls();
  old_system.create = [](DWORD flags) {
    if (flags & WSA_FLAG_NO_HANDLE_INHERIT) {
      ::WSASetLastError(WSAEINVAL);
      return INVALID_SOCKET;
    }
    return HostSocketCalls().create(flags);
  };
  for (const SocketCalls* calls : {&HostSocketCalls(), static_cast<const SocketCalls*>(&old_system)}) {
    SOCKET s = NewTcpSocket(*calls);
    ASSERT_NE(s, INVALID_SOCKET);
    DWORD info = 0;
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(s), &info));
    EXPECT_EQ(info & HANDLE_FLAG_INHERIT, 0u);
    ::closesocket(s);
  }
}

}  // namespace
}  // namespace orv::platform
#endif  // _WIN32
