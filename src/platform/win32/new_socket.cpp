/*
 * Makes TCP sockets that started programs do not inherit, through a table of Winsock calls that
 * tests can replace; the host's table is built once, on first use.
 */
#include "platform/win32/new_socket.h"

#include <windows.h>

namespace orv::platform {

const SocketCalls& HostSocketCalls() {
  static const SocketCalls calls{
      [](DWORD flags) { return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, flags); },
      [] { return ::WSAGetLastError(); },
      [](SOCKET s) { return ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0) != FALSE; },
  };
  return calls;
}

SOCKET NewTcpSocket(const SocketCalls& calls) {
  SOCKET s = calls.create(WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  // Only WSAEINVAL, the flag's refusal, leads to a second try; any other failure returns
  // INVALID_SOCKET at once.
  if (s != INVALID_SOCKET || calls.last_error() != WSAEINVAL) return s;
  // A system that does not know the flag.
  s = calls.create(WSA_FLAG_OVERLAPPED);
  if (s != INVALID_SOCKET) calls.clear_inherit(s);
  return s;
}

}  // namespace orv::platform
