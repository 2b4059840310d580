#include "manager/UartPieces.h"

#include <algorithm>

namespace uart {

bool CutEscaped(const std::string& escaped, size_t maxPieces, std::vector<std::string>* pieces) {
  pieces->clear();
  size_t pos = 0;
  while (pos < escaped.size()) {
    if (pieces->size() == maxPieces) {
      pieces->clear();
      return false;
    }
    size_t n = std::min(kMaxPiece, escaped.size() - pos);
    // Every piece starts on a pair boundary, so an odd run of backslashes at its end means the
    // last one opens a pair.
    size_t run = 0;
    while (run < n && escaped[pos + n - 1 - run] == '\\') ++run;
    if (n >= 2 && run % 2 == 1) --n;
    pieces->push_back(escaped.substr(pos, n));
    pos += n;
  }
  return true;
}

}  // namespace uart
