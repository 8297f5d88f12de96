#pragma once
// The few socket calls the local server makes itself, one implementation per
// system (socket_io_posix.cpp, socket_io_windows.cpp): waiting for a socket,
// reading and writing some bytes, the peer's address, and closing.
#include <httplib.h>

#include <cstddef>
#include <string>

namespace tarnwick::cli::server::net {

// Waits until the socket can be read (or written, `for_write`); false on
// time-out or error. A negative time-out waits without end.
bool wait_socket(socket_t sock, bool for_write, int timeout_ms);
// Bytes read (0: the peer closed), or -1 on error.
long receive_some(socket_t sock, char* buffer, std::size_t size);
// Bytes written, or -1 on error (a peer gone never raises a signal).
long send_some(socket_t sock, const char* data, std::size_t size);
// The peer's (or the local end's, `local`) address and port; "" and 0 when unknown.
void socket_address(socket_t sock, bool local, std::string& ip, int& port);
// No more writes from this end (the peer reads the end of the reply).
void end_writes(socket_t sock);
// Shuts both directions and closes.
void close_socket(socket_t sock);

}  // namespace tarnwick::cli::server::net
