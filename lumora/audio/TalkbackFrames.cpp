#include "audio/TalkbackFrames.h"

#include <cstring>

#include "amr_dll.h"
#include "audio/TalkbackLine.h"

namespace talkback {

bool OpenAmrEncoder(void** encoder) {
  // DTX on, as the cameras expect: silence goes as short descriptor frames.
  return AMR_Encode_Init(encoder, 1) == 0;
}

size_t AppendAmrFrames(void* encoder, const uint8_t* pcm, size_t length, size_t maxFrames,
                       std::vector<std::string>* args) {
  size_t appended = 0;
  for (size_t at = 0; at + kAmrBlockBytes <= length && appended < maxFrames; at += kAmrBlockBytes) {
    short samples[AMR_FRAME_SAMPLES];
    std::memcpy(samples, pcm + at, sizeof(samples));
    unsigned char frame[AMR_MAX_FRAME_BYTES];
    const int n = AMR_Encode_Frame(encoder, samples, frame, kAmrMode122, 0);
    // An empty argument would vanish between two separators.
    if (n <= 0) continue;
    args->push_back(EscapeArgument(frame, static_cast<size_t>(n)));
    ++appended;
  }
  return appended;
}

bool AppendG7231Frames(const uint8_t* /*pcm*/, size_t /*length*/, std::vector<std::string>* /*args*/) {
  // The one place a G.723.1 encoder goes: 24 bytes for each whole 480-byte block.
  return false;
}

}  // namespace talkback
