/*
 * Turns the command line into a ViewerArgs, and holds the usage text and the naming of numbered
 * screenshots. ParseViewerArgs reads the options one by one into a local copy, using the small
 * parsers for grid, camera list and size. Once all are read it fills in defaults and checks the
 * options that depend on each other, so their order does not matter. The caller's struct is
 * written only on success.
 */
#include "ViewerArgs.h"

#include <cstdio>

namespace qorview {

namespace {

// Compares with the four exact spellings, so "2x3", "2X2" and "02x2" all fail and leave *side
// alone.
bool ParseGrid(const std::string& text, int* side) {
  for (int s = 1; s <= 4; ++s) {
    if (text == std::to_string(s) + "x" + std::to_string(s)) {
      *side = s;
      return true;
    }
  }
  return false;
}

bool ParseCameraList(const std::string& text, std::vector<qorcli::ChannelRef>* out, std::string* error) {
  out->clear();
  size_t start = 0;
  // The "<=" lets the loop run for an empty text and after a trailing comma; both hand an empty
  // item to ParseChannel, which decides on it. "1,4:1" gives the items "1" and "4:1".
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    qorcli::ChannelRef ref;
    if (!qorcli::ParseChannel(item, &ref, error)) return false;
    // Repeats are kept, so naming a camera twice takes two tiles.
    out->push_back(ref);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !out->empty();
}

bool ParseSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  int64_t w = 0, h = 0;
  // "1280x720" splits at index 4 into "1280" and "720". The outputs are written only when both
  // halves are in range, so a failure cannot leave half a size.
  if (!qorcli::ParseInt(text.substr(0, x), 160, 7680, &w) || !qorcli::ParseInt(text.substr(x + 1), 120, 4320, &h))
    return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace

bool ParseViewerArgs(const std::vector<std::string>& argv, ViewerArgs* out, std::string* error) {
  // Filled in place of *out, which stays untouched when an option is refused.
  ViewerArgs a;
  bool gridGiven = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    std::string v;
    // Takes the next argument and moves i on, so the loop does not read it as an option: for
    // "--user bob" at 0 and 1, reading goes on at 2. The argument is taken whatever it looks like,
    // even with leading dashes. It may be called once per option, and arg still names the option
    // afterwards.
    auto value = [&]() {
      if (i + 1 >= argv.size()) {
        *error = arg + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    int64_t n = 0;
    if (arg == "--help" || arg == "-h") {
      // Reading goes on, so a bad option after --help is still an error.
      a.help = true;
    } else if (arg == "--password" || arg.rfind("--password=", 0) == 0) {
      *error = "--password is not accepted (command lines are visible to other users); "
               "set QOR_PASSWORD or use --password-file FILE";
      // Refused with or without a value attached. The test for the attached form includes the "=",
      // which keeps --password-file out of this branch.
      return false;
    } else if (arg == "--server") {
      if (!value() || !qorcli::ParseServer(v, &a.host, &a.port, error)) return false;
    } else if (arg == "--user") {
      if (!value()) return false;
      if (v.empty() || v.size() > static_cast<size_t>(qorcli::kMaxUserName)) {
        *error = "--user must be 1..32 characters";
        return false;
      }
      a.user = v;
    } else if (arg == "--password-file") {
      if (!value()) return false;
      a.passwordFile = v;
    } else if (arg == "--tcp") {
      a.connectType = 2;
    } else if (arg == "--grid") {
      if (!value() || !ParseGrid(v, &a.side)) {
        *error = "--grid must be 1x1, 2x2, 3x3 or 4x4";
        // A missing value ends here too, and this text replaces the one set by value.
        return false;
      }
      gridGiven = true;
    } else if (arg == "--cameras") {
      if (!value() || !ParseCameraList(v, &a.cameras, error)) {
        // Keeps a more exact message when value or ParseCameraList has set one.
        if (error->empty()) *error = "--cameras needs CAMERA[:CHANNEL],...";
        return false;
      }
    } else if (arg == "--size") {
      if (!value() || !ParseSize(v, &a.width, &a.height)) {
        *error = "--size must be WIDTHxHEIGHT (160x120 .. 7680x4320)";
        return false;
      }
    } else if (arg == "--gdi") {
      a.gdi = true;
    } else if (arg == "--headless") {
      a.headless = true;
    } else if (arg == "--latency") {
      if (!value() || !qorcli::ParseInt(v, 0, 60000, &n)) {
        *error = "--latency must be 0..60000 ms";
        return false;
      }
      a.latency = static_cast<int>(n);
    } else if (arg == "--seconds") {
      if (!value() || !qorcli::ParseInt(v, 1, 86400, &n)) {
        *error = "--seconds must be 1..86400";
        return false;
      }
      a.seconds = static_cast<int>(n);
    } else if (arg == "--screenshot") {
      if (!value() || v.empty()) return false;
      a.screenshot = v;
    } else if (arg == "--screenshot-every") {
      if (!value() || !qorcli::ParseInt(v, 1, 3600, &n)) {
        *error = "--screenshot-every must be 1..3600 seconds";
        return false;
      }
      a.screenshotEvery = static_cast<int>(n);
    } else {
      *error = "unknown option " + arg + " (see --help)";
      return false;
    }
  }
  // Comes before the checks between options, so --help works even beside a set that would be
  // refused.
  if (a.help) {
    *out = a;
    return true;
  }
  // Done before the grid is sized, so there is at least one camera to size it for.
  if (a.cameras.empty()) a.cameras.push_back(qorcli::ChannelRef{1, 0});
  // Five cameras step the side from 1 to 2 to 3, as 4 cells are too few and 9 are enough. The side
  // stops at 4, so 17 cameras fall through to the error below.
  if (!gridGiven) {
    // The smallest grid that holds every camera.
    a.side = 1;
    while (a.side < 4 && a.side * a.side < static_cast<int>(a.cameras.size())) ++a.side;
  }
  // Viewer::Layout counts on this limit when it picks a grid cell for each tile.
  if (static_cast<int>(a.cameras.size()) > a.side * a.side) {
    *error = "more cameras than tiles in the grid";
    return false;
  }
  if (!a.screenshot.empty() && a.seconds == 0) {
    *error = "--screenshot needs --seconds N";
    return false;
  }
  // With the check above, this means periodic screenshots need --seconds as well.
  if (a.screenshotEvery > 0 && a.screenshot.empty()) {
    *error = "--screenshot-every needs --screenshot FILE.png";
    return false;
  }
  *out = a;
  return true;
}

std::string NumberedPath(const std::string& path, int number) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot counts only after the last slash: "out.d/shot" with 2 becomes "out.d/shot-2", not
  // "out-2.d/shot". Without a slash any dot will do, so ".png" becomes "-2.png".
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExt ? path.substr(0, dot) : path;
  const std::string ext = hasExt ? path.substr(dot) : "";
  return stem + "-" + std::to_string(number) + ext;
}

// The text is a literal that lives as long as the program, so callers must not free it. Options
// and keys are listed by hand here and have to follow ParseViewerArgs and Viewer::OnEvent.
const char* ViewerUsage() {
  return "usage: qorview [--server HOST[:PORT]] [--user NAME] [--password-file FILE] [--tcp]\n"
         "               [--grid 1x1|2x2|3x3|4x4] [--cameras CAMERA[:CHANNEL],...] [--size WxH]\n"
         "               [--gdi] [--latency MS] [--seconds N [--screenshot FILE.png\n"
         "               [--screenshot-every S]]] [--headless]\n"
         "Shows live cameras of a Qor server in a grid of tiles, each with the camera's name, the\n"
         "picture time and its figures: frames/s, kbit/s, frames lost and repaired.\n"
         "The password comes from QOR_PASSWORD or the first line of --password-file FILE.\n"
         "  --cameras      cameras to show, tile by tile (default 1); CAMERA:CHANNEL picks a channel\n"
         "  --grid         tiles (default: the smallest grid that holds the cameras)\n"
         "  --gdi          draw pictures with GDI (RGB) instead of the display library (YUV)\n"
         "  --seconds N    end after N seconds; --screenshot writes the whole window as PNG then,\n"
         "                 --screenshot-every S also every S seconds as FILE-1.png, FILE-2.png, ...\n"
         "  --headless     no display: the window stays in memory (for screenshots)\n"
         "Keys: double-click or Enter: focused tile full window and back; arrows: move the focus;\n"
         "F: full screen; S: snapshot of the focused tile (PNG in the current folder); Q: quit.\n"
         "The focused tile plays its camera's sound; M: mute and unmute it. Hold T: talk to the\n"
         "focused camera (AMR from the microphone); the tile says \"talking\", or why it cannot.\n"
         "A camera that goes offline shows \"offline\" and comes back by itself when the server\n"
         "lists it again.\n";
}

}  // namespace qorview
