/*
 * Checks user input and builds the command lines sent to a camera. BuildCameraCommandLine vets the
 * words, looks up the keyword, assembles the line in one of two forms and then runs the result
 * through the protocol's own parser. Failures return false with a message in *error.
 */
#include "ProtocolText.h"

#include <strings.h>

#include "protocol/VennetProto.h"

namespace qorcli {

namespace P = VennetProto;

namespace {

bool HasControlChar(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// "12" or "12,": the sequence-number field of a whole line.
bool IsSeqField(const std::string& word) {
  size_t digits = 0;
  while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9') ++digits;
  // One to five digits: "12" and "12," pass, while "12x", "," and "123456" do not.
  if (digits == 0 || digits > 5) return false;
  return digits == word.size() || (digits + 1 == word.size() && word[digits] == ',');
}

// The table index doubles as the PROTO_CMD value, which the caller casts back. Case is ignored,
// and INVALID marks the end of the search.
int FindKeyword(const std::string& word) {
  for (int i = 0; i < P::INVALID; ++i) {
    if (strcasecmp(word.c_str(), P::PROTO_CMD_STR[i]) == 0) return i;
  }
  return -1;
}

}  // namespace

bool CheckParameter(const std::string& what, const std::string& text, std::string* error) {
  // The size counts bytes, so a UTF-8 character outside ASCII uses up more than one of the 63.
  if (text.empty() || text.size() > 63) {
    *error = what + " must be 1 to 63 characters";
    return false;
  }
  if (HasControlChar(text) || text.find_first_of(" ,") != std::string::npos) {
    *error = what + " must not contain spaces, commas or control characters";
    return false;
  }
  return true;
}

bool BuildCameraCommandLine(int camera, const std::vector<std::string>& words, int seq, std::string* line,
                            std::string* error) {
  if (words.empty()) {
    *error = "send needs a command after the camera id";
    return false;
  }
  for (const std::string& w : words) {
    if (HasControlChar(w)) {
      *error = "the command line must not contain control characters";
      return false;
    }
    // The receiving parser keeps 63 characters of a parameter; never send one it would cut.
    if (w.size() > 63) {
      *error = "a command word is longer than 63 characters";
      return false;
    }
  }
  const int cmd = FindKeyword(words[0]);
  if (cmd < 0) {
    *error = "unknown command keyword \"" + words[0] + "\"";
    return false;
  }
  std::string text;
  // A number right after the keyword selects the as-given form, in which camera and seq are not
  // used. A purely numeric first parameter of up to five digits is therefore read as a sequence
  // number.
  if (words.size() >= 2 && IsSeqField(words[1])) {
    for (size_t i = 0; i < words.size(); ++i) {
      if (i > 0) text += ' ';
      text += words[i];
    }
    text += "\r\n";
  } else {
    // The camera id goes first: camera 7 with the extra word "on" gives "7 on".
    std::string params = std::to_string(camera);
    for (size_t i = 1; i < words.size(); ++i) params += " " + words[i];
    char out[P::PROTO_MAX_LINE];
    // The parameters go in through "%s", so a percent sign typed by the user is not taken as a
    // format.
    const int n =
        P::ProtoFormatCmdN(out, sizeof(out), static_cast<P::PROTO_CMD>(cmd), seq, "%s", params.c_str());
    if (n <= 0) {
      *error = "the command line is too long";
      return false;
    }
    text.assign(out, static_cast<size_t>(n));
  }
  // The server link registers the line by parsing it; refuse what it would not understand.
  if (text.size() >= static_cast<size_t>(P::PROTO_MAX_LINE)) {
    *error = "the command line is too long";
    return false;
  }
  P::PROTO_BUF parsed{};
  const int used = P::ProtoParseLine(text.data(), static_cast<int>(text.size()), &parsed);
  // The parser must use up the whole text; a smaller count means it saw the line end elsewhere.
  if (used != static_cast<int>(text.size()) || parsed.type != 0 || parsed.cmd == P::INVALID) {
    *error = "not a valid command line: \"" + text.substr(0, text.size() - 2) + "\"";
    return false;
  }
  *line = text;
  return true;
}

}  // namespace qorcli
