// Cuts escaped serial data into protocol parameters without splitting an escape pair.
#pragma once

#include <string>
#include <vector>

namespace uart {

inline constexpr size_t kMaxPiece = 63;

// Pieces of at most kMaxPiece characters; a piece never ends in the first character of an
// escape pair ("\" and the character after it). False (pieces empty) when the text needs more
// than maxPieces.
bool CutEscaped(const std::string& escaped, size_t maxPieces, std::vector<std::string>* pieces);

}  // namespace uart
