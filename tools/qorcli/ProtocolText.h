// Building and checking the protocol text that qorcli sends on the user's behalf.
#pragma once

#include <string>
#include <vector>

namespace qorcli {

// One protocol parameter from the user: 1..63 printable characters without space or comma
// (a space would split it, a line break would start a new command).
bool CheckParameter(const std::string& what, const std::string& text, std::string* error);

// The complete command line (CR LF included) for `send CAMERA WORDS...`:
//  - "KEYWORD [PARAM...]": the line KEYWORD SEQ, CAMERA PARAM... with seq as its number;
//  - "KEYWORD SEQ, PARAM...": the words as given (the user chose the number and parameters).
// The keyword must be in the command table; no control characters are allowed.
bool BuildCameraCommandLine(int camera, const std::vector<std::string>& words, int seq, std::string* line,
                            std::string* error);

}  // namespace qorcli
