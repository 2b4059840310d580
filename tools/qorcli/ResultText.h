// Clear reasons for the server link's result codes.
#pragma once

#include <string>

namespace qorcli {

// The reason for a result code of the server link facade ("login refused", ...).
const char* VnCodeText(int code);

// The reason for a failed Connect, naming the server and user where it helps.
std::string ConnectFailureText(int code, const std::string& host, int port, const std::string& user);

}  // namespace qorcli
