/*
 * Pins the numbers that callers see for socket failures: errno values and Winsock codes are
 * remapped to a small table, and the rest keep their Winsock number.
 */
#include "platform/socket_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct Case {
  int err;
  int expected;
};

TEST(SocketErrors, ErrnoMapsToTheSocketLayerTable) {
  const Case cases[] = {
      {0, 0},
      {ENOENT, 2},
      {EINTR, 4},
      {EMFILE, 24},
      {EAGAIN, 11},
      {EWOULDBLOCK, 11},
      {EINPROGRESS, 1007},
      {EADDRINUSE, 1004},
      {EADDRNOTAVAIL, 1009},
      {ENETRESET, 32},
      {ECONNABORTED, 32},
      {ECONNRESET, 32},
      {EPIPE, 32},
      {ENOTCONN, 1002},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::SocketErrorFromErrno(c.err), c.expected) << "errno " << c.err;
  }
}

TEST(SocketErrors, OtherErrorsKeepTheirWinsockNumber) {
  // Log lines and message boxes show the Winsock number, as users of the system expect.
  EXPECT_EQ(plat::WinsockErrorFromErrno(ECONNREFUSED), 10061);
  EXPECT_EQ(plat::SocketErrorFromErrno(ECONNREFUSED), 10061);
  EXPECT_EQ(plat::WinsockErrorFromErrno(EAGAIN), 10035);
  // 10035 lands on the same 11 that EAGAIN gives through errno, so both routes agree.
  EXPECT_EQ(plat::SocketErrorFromWinsock(10035), 11);
  EXPECT_EQ(plat::SocketErrorFromWinsock(10053), 32);
  EXPECT_EQ(plat::SocketErrorFromWinsock(3), 2);
  // A code with no mapping comes back unchanged.
  EXPECT_EQ(plat::SocketErrorFromWinsock(12345), 12345);
}

TEST(SocketErrors, LastSocketErrorReadsErrno) {
  // Set directly before the call, since a library call in between may overwrite errno.
  errno = EAGAIN;
  EXPECT_EQ(plat::LastSocketError(), 11);
}

}  // namespace
