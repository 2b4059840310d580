/*
 * Translates result codes of the server link into messages for the user. VnCodeText gives a
 * general phrase for any code, while ConnectFailureText words the codes that matter at login more
 * closely and falls back on VnCodeText for the rest.
 */
#include "ResultText.h"

#include "vennet/VennetTypes.h"

namespace qorcli {

// Returns string literals, so the caller must not free them.
const char* VnCodeText(int code) {
  switch (code) {
    case VN_SUCCESS:
      return "success";
    case VN_FAIL:
      return "a session step failed";
    case VN_AUTHFAIL:
      return "login refused";
    case VN_CMDFAIL:
      return "command could not be sent";
    case VN_PARAMETERFAIL:
      return "bad arguments";
    case VN_NOMEMORY:
      return "out of memory";
    case VN_NOTFOUND_CAMERA:
      return "camera or its server not found";
    case VN_DUPLICATE:
      return "server already registered";
    case VN_RECVFAIL:
      return "receive failure";
    case VN_SENDFAIL:
      return "connection or send failure, or server not active";
    case VN_NOTFOUND_SERVER:
      return "server or host not found";
    case VN_REPLYFAIL:
      return "no reply or a malformed reply";
    case VN_CONNECTTYPE:
      return "server registered with another transport";
    default:
      return "unexpected result";
  }
}

// Meant for failures only: VN_SUCCESS has no case here and would read as "cannot log in". VN_FAIL,
// a failed step in general, is worded here as an unreachable server.
std::string ConnectFailureText(int code, const std::string& host, int port, const std::string& user) {
  const std::string where = host + ":" + std::to_string(port);
  switch (code) {
    case VN_AUTHFAIL:
      return "login refused by " + where + " for user " + user + " (wrong user name or password)";
    case VN_FAIL:
      return "cannot reach server " + where + " (connection failed or closed during login)";
    case VN_REPLYFAIL:
      return "server " + where + " did not answer the login in time";
    case VN_NOTFOUND_SERVER:
      // Names the host alone, as the port plays no part in resolving it.
      return "cannot resolve server host " + host;
    case VN_PARAMETERFAIL:
      return "server link refused the connection arguments (address, user or password too long)";
    default:
      // The number is added because codes unknown to VnCodeText all share the text "unexpected
      // result".
      return "cannot log in to " + where + ": " + VnCodeText(code) + " (code " + std::to_string(code) + ")";
  }
}

}  // namespace qorcli
