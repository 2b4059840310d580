/*
 * Turns the presence of a marker file into the decoder choice.
 */
#include "video/DecoderChoice.h"

#include "log/PlayerLog.h"
#include "platform/paths.h"

namespace {

DecoderChoice ReadChoice() {
  // Looked up beside this library.
  static const int kAnchor = 0;
  if (plat::MarkerExists(&kAnchor, "\\ffmpeg")) {
    PlayerLogWrite(2, "Hevc Using ffmpeg opensource decoder lib");
    return DecoderChoice::kFfmpeg;
  }
  PlayerLogWrite(2, "Hevc Using hisi decoder lib");
  return DecoderChoice::kHisi;
}

}  // namespace

DecoderChoice ProcessDecoderChoice() {
  // Concurrent first callers wait for one ReadChoice; a marker added or removed later has no
  // effect in this process.
  static const DecoderChoice choice = ReadChoice();
  return choice;
}
