// A picture file (PNG, BMP, JPEG) decoded by ffmpeg, a reader nobody here wrote.
#pragma once

#include <string>

namespace testsupport {

// The picture's pixels in ffmpeg's pixel format pixFmt ("gray", "rgb24", ...), row by row. False,
// with *error, when ffmpeg cannot read it.
bool DecodeImageWithFfmpeg(const std::string& path, const std::string& pixFmt, std::string* pixels,
                           std::string* error);

}  // namespace testsupport
