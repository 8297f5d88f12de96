#include "tarnwick/cli/server/socket_io.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

namespace tarnwick::cli::server::net {

bool wait_socket(socket_t sock, bool for_write, int timeout_ms) {
  WSAPOLLFD p{};
  p.fd = sock;
  p.events = for_write ? POLLWRNORM : POLLRDNORM;
  return WSAPoll(&p, 1, timeout_ms) > 0;
}

long receive_some(socket_t sock, char* buffer, std::size_t size) {
  const int n = ::recv(sock, buffer, static_cast<int>(size > INT_MAX ? INT_MAX : size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long send_some(socket_t sock, const char* data, std::size_t size) {
  const int n = ::send(sock, data, static_cast<int>(size > INT_MAX ? INT_MAX : size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void socket_address(socket_t sock, bool local, std::string& ip, int& port) {
  ip.clear();
  port = 0;
  sockaddr_storage addr{};
  int len = sizeof addr;
  auto* a = reinterpret_cast<sockaddr*>(&addr);
  if ((local ? ::getsockname(sock, a, &len) : ::getpeername(sock, a, &len)) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) ip = text;
    port = ntohs(v4->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) ip = text;
    port = ntohs(v6->sin6_port);
  }
}

void end_writes(socket_t sock) { ::shutdown(sock, SD_SEND); }

void close_socket(socket_t sock) {
  ::shutdown(sock, SD_BOTH);
  ::closesocket(sock);
}

}  // namespace tarnwick::cli::server::net
