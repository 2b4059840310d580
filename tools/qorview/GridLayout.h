// Where the tiles of the viewer's grid go in its window: a square grid of equal tiles, each a
// picture area above a caption strip, or one tile filling the window.
#pragma once

#include <vector>

namespace qorview {

struct TileRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct TileArea {
  TileRect picture;  // the player's window
  TileRect caption;  // name, picture time and status
};

inline constexpr int kCaptionHeight = 20;
inline constexpr int kTileGap = 2;  // between tiles, so the focus frame shows

// Tiles of a side x side grid in a window of width x height, row by row. A tile too small for
// a caption gets none.
std::vector<TileArea> LayoutGrid(int side, int width, int height);
// One tile over the whole window.
TileArea LayoutSingle(int width, int height);

// The tile at client coordinates (x, y), or -1.
int TileAt(const std::vector<TileArea>& tiles, int x, int y);

// Focus moved by an arrow key in a side x side grid: stays inside the grid, no wrap.
int MoveFocus(int focus, int side, int dx, int dy);

}  // namespace qorview
