// The socket layer reports the numbers of its own table (derived from Winsock's).
// errno values are mapped here, once, for the whole project.
#pragma once

namespace plat {

// Winsock error number that corresponds to an errno value (EAGAIN -> 10035, ...); errno
// values without a Winsock counterpart are returned unchanged.
int WinsockErrorFromErrno(int err);

// The socket layer's number for a Winsock (or plain) error: 10035 -> 11, 10036 -> 1007,
// 10054 -> 32, 10057 -> 1002, ...; others unchanged.
int SocketErrorFromWinsock(int winsockErr);

// The two steps together: errno -> socket layer number.
int SocketErrorFromErrno(int err);

// SocketErrorFromErrno(errno).
int LastSocketError();

}  // namespace plat
