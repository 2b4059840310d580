/*
 * Translates errno values into the socket error numbers reported to callers, going through Winsock
 * codes on the way. The first table turns errno into a Winsock code and the second turns that into
 * the final number, so code holding either kind of error ends up with the same result. Both tables
 * are pure switches without state, and both hand back a value they do not list unchanged.
 */
#include "platform/socket_errors.h"

#include <cerrno>

namespace plat {

namespace {
// Winsock numbers the socket layer knows by name.
constexpr int kWsaEintr = 10004;
constexpr int kWsaEmfile = 10024;
constexpr int kWsaEwouldblock = 10035;
constexpr int kWsaEinprogress = 10036;
constexpr int kWsaEalready = 10037;
constexpr int kWsaEaddrinuse = 10048;
constexpr int kWsaEaddrnotavail = 10049;
constexpr int kWsaEnetreset = 10052;
constexpr int kWsaEconnaborted = 10053;
constexpr int kWsaEconnreset = 10054;
constexpr int kWsaEnotconn = 10057;
constexpr int kWsaEtimedout = 10060;
constexpr int kWsaEconnrefused = 10061;
constexpr int kWsaEhostunreach = 10065;
constexpr int kWsaEnetunreach = 10051;
constexpr int kWsaEnetdown = 10050;
constexpr int kWsaEmsgsize = 10040;
constexpr int kWsaEnobufs = 10055;
constexpr int kWsaEisconn = 10056;
constexpr int kWsaEshutdown = 10058;
constexpr int kWsaEinval = 10022;
constexpr int kWsaEbadf = 10009;
constexpr int kWsaEnotsock = 10038;
constexpr int kWsaEacces = 10013;
constexpr int kWsaEfault = 10014;
}  // namespace

// Several errno values may share one code: EPIPE and ECONNRESET both give 10054, so the original
// errno cannot be recovered from the result.
int WinsockErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return 0;
    case EINTR:
      return kWsaEintr;
    case EMFILE:
      return kWsaEmfile;
    case EAGAIN:
      return kWsaEwouldblock;
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ; where they are equal, a second case label with
    // the same value would not build.
    case EWOULDBLOCK:
      return kWsaEwouldblock;
#endif
    case EINPROGRESS:
      return kWsaEinprogress;
    case EALREADY:
      return kWsaEalready;
    case EADDRINUSE:
      return kWsaEaddrinuse;
    case EADDRNOTAVAIL:
      return kWsaEaddrnotavail;
    case ENETRESET:
      return kWsaEnetreset;
    case ECONNABORTED:
      return kWsaEconnaborted;
    case ECONNRESET:
      return kWsaEconnreset;
    case EPIPE:
      return kWsaEconnreset;  // a write after the peer reset
    case ENOTCONN:
      return kWsaEnotconn;
    case ETIMEDOUT:
      return kWsaEtimedout;
    case ECONNREFUSED:
      return kWsaEconnrefused;
    case EHOSTUNREACH:
      return kWsaEhostunreach;
    case ENETUNREACH:
      return kWsaEnetunreach;
    case ENETDOWN:
      return kWsaEnetdown;
    case EMSGSIZE:
      return kWsaEmsgsize;
    case ENOBUFS:
      return kWsaEnobufs;
    case EISCONN:
      return kWsaEisconn;
    case ESHUTDOWN:
      return kWsaEshutdown;
    case EINVAL:
      return kWsaEinval;
    case EBADF:
      return kWsaEbadf;
    case ENOTSOCK:
      return kWsaEnotsock;
    case EACCES:
      return kWsaEacces;
    case EFAULT:
      return kWsaEfault;
    default:
      // An unlisted errno keeps its own small number, which the second table then sees as if it
      // were a Winsock code.
      return err;
  }
}

// Expects a Winsock code, not an errno: EAGAIN must first become 10035 to come out as 11.
int SocketErrorFromWinsock(int winsockErr) {
  switch (winsockErr) {
    case 0:
      return 0;
    case 2:
    case 3:
      return 2;
    case kWsaEintr:
      return 4;
    case kWsaEmfile:
      return 24;
    case kWsaEwouldblock:
      return 11;
    case kWsaEinprogress:
      return 1007;
    case kWsaEaddrinuse:
      return 1004;
    case kWsaEaddrnotavail:
      return 1009;
    // All three ways of losing a connection fold into one number, so a broken pipe arrives here as
    // 10054 and leaves as 32.
    case kWsaEnetreset:
    case kWsaEconnaborted:
    case kWsaEconnreset:
      return 32;
    case kWsaEnotconn:
      return 1002;
    default:
      // Codes with a Winsock name but no entry above pass through as well: ECONNREFUSED becomes
      // 10061 and stays 10061.
      return winsockErr;
  }
}

int SocketErrorFromErrno(int err) {
  // ENOENT has no Winsock number; the table maps "file not found" to 2 as well.
  if (err == ENOENT) return 2;
  return SocketErrorFromWinsock(WinsockErrorFromErrno(err));
}

int LastSocketError() {
  // errno belongs to the calling thread and later calls may overwrite it, so call this directly
  // after the socket call that failed.
  return SocketErrorFromErrno(errno);
}

}  // namespace plat
