// Windows only: the TCP sockets of the programs, made so that programs they
// start do not inherit them (an inherited socket would keep a connection or
// a port open after this program closed it).
//
// WSA_FLAG_NO_HANDLE_INHERIT does that in one call, but systems before
// Windows 7 SP1 and Server 2008 R2 SP1 refuse the flag with WSAEINVAL. There
// the socket is made without the flag and its handle is then marked not
// inheritable. Should that mark fail (a layered provider whose sockets are
// not plain handles), the socket is used anyway: a working connection
// matters more than what a started program could inherit.
#pragma once

#include <winsock2.h>

#include <functional>

namespace orv::platform {

// The Winsock calls that socket creation makes; tests replace them.
struct SocketCalls {
  // A TCP socket of the given WSASocket flags, or INVALID_SOCKET.
  std::function<SOCKET(DWORD flags)> create;
  // The error of the failed create (WSAGetLastError).
  std::function<int()> last_error;
  // Marks the socket's handle not inheritable; false when it cannot.
  std::function<bool(SOCKET)> clear_inherit;
};

// The host's calls: WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, ...),
// WSAGetLastError and SetHandleInformation(HANDLE_FLAG_INHERIT, 0).
const SocketCalls& HostSocketCalls();

// An overlapped TCP socket that started programs do not inherit, or
// INVALID_SOCKET when none can be made.
SOCKET NewTcpSocket(const SocketCalls& calls = HostSocketCalls());

}  // namespace orv::platform
