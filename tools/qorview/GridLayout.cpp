/*
 * Computes tile rectangles for the viewer's window and maps clicks and arrow keys to tile indices.
 * Tiles are numbered row by row from 0, and LayoutGrid, TileAt and MoveFocus rely on that same
 * order. The functions keep no state, so a resized window just needs a new layout.
 */
#include "GridLayout.h"

#include <algorithm>

namespace qorview {

namespace {

TileArea SplitTile(int x, int y, int width, int height) {
  TileArea a;
  // The caption needs more than 60 pixels of tile height: 61 gives a picture of 41 above a caption
  // of 20, while 60 is all picture.
  const int caption = height > 3 * kCaptionHeight ? kCaptionHeight : 0;
  a.picture = {x, y, width, height - caption};
  a.caption = {x, y + height - caption, width, caption};
  return a;
}

}  // namespace

std::vector<TileArea> LayoutGrid(int side, int width, int height) {
  std::vector<TileArea> tiles;
  if (side <= 0 || width <= 0 || height <= 0) return tiles;
  // The remainder of an uneven division goes to the last column and row, so the grid fills
  // the window exactly.
  for (int row = 0; row < side; ++row) {
    const int top = row * height / side;
    const int bottom = (row + 1) * height / side;
    for (int col = 0; col < side; ++col) {
      // Edges come from the whole width, so neighbours meet without rounding gaps: width 100 and
      // side 3 give edges 0, 33, 66 and 100. The tile gap is then taken off the right side, except
      // in the last column.
      const int left = col * width / side;
      const int right = (col + 1) * width / side;
      const int gapRight = col + 1 < side ? kTileGap : 0;
      const int gapBottom = row + 1 < side ? kTileGap : 0;
      tiles.push_back(SplitTile(left, top, std::max(right - left - gapRight, 1), std::max(bottom - top - gapBottom, 1)));
    }
  }
  return tiles;
}

TileArea LayoutSingle(int width, int height) {
  return SplitTile(0, 0, std::max(width, 1), std::max(height, 1));
}

int TileAt(const std::vector<TileArea>& tiles, int x, int y) {
  for (size_t i = 0; i < tiles.size(); ++i) {
    const TileRect& p = tiles[i].picture;
    const TileRect& c = tiles[i].caption;
    const int bottom = c.y + c.height;
    // Right and bottom edges are exclusive, so a point in the gap between tiles belongs to none.
    if (x >= p.x && x < p.x + p.width && y >= p.y && y < std::max(bottom, p.y + p.height)) return static_cast<int>(i);
  }
  return -1;
}

int MoveFocus(int focus, int side, int dx, int dy) {
  if (side <= 0) return 0;
  // Row and column are clamped separately: in a 3 x 3 grid, moving right from 2 stays at 2 and
  // moving down goes to 5.
  const int row = std::clamp(focus / side + dy, 0, side - 1);
  const int col = std::clamp(focus % side + dx, 0, side - 1);
  return row * side + col;
}

}  // namespace qorview
