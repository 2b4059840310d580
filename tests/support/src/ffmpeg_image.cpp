/*
 * Decodes an image file to raw pixels in the requested format by running ffmpeg as a child process
 * and reading back the file it wrote into a temporary directory.
 */
#include "testsupport/ffmpeg_image.h"

#include <chrono>

#include "testsupport/child_process.h"
#include "testsupport/files.h"

namespace testsupport {

bool DecodeImageWithFfmpeg(const std::string& path, const std::string& pixFmt, std::string* pixels,
                           std::string* error) {
  TempDir dir("ffmpeg-image");
  const std::string raw = dir.File("pixels.raw");
  // Declared after dir and so destroyed before it: an ffmpeg that overran its time is stopped
  // before its directory is removed.
  ChildProcess ffmpeg;
  ChildOptions o;
  o.argv = {"ffmpeg", "-loglevel", "error", "-y", "-i", path, "-f", "rawvideo", "-pix_fmt", pixFmt, raw};
  o.outputPath = dir.File("ffmpeg.log");
  if (!ffmpeg.Start(o, error)) return false;
  if (!ffmpeg.WaitForExit(std::chrono::seconds(30)) || ffmpeg.ExitStatus() != 0) {
    *error = "ffmpeg could not read " + path + ": " + ffmpeg.Tail();
    return false;
  }
  *pixels = ReadFile(raw);
  return true;
}

}  // namespace testsupport
