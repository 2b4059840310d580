// Which outside decoders the engine's video decoders use, settled once per process by the
// "\ffmpeg" marker beside the engine library.
#pragma once

enum class DecoderChoice {
  kHisi,    // H.264 through h264dec, H.265 through the HiSilicon-shaped decoder
  kFfmpeg,  // both through the combined decoder (videodec)
};

// The first call reads the marker and logs the choice; later calls return the same.
DecoderChoice ProcessDecoderChoice();
