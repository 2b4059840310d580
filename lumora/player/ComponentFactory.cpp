#include "player/ComponentFactory.h"

#include <new>

#include "receiver/DecoderPorts.h"
#include "receiver/StreamReceiver.h"

namespace components {

CStreamReceiver* CreateReceiver() {
  return new (std::nothrow) CStreamReceiver();
}

// Decoders, the converter and the renderers arrive with the video and audio libraries.
CVideoDecoderPort* CreateVideoDecoder() {
  // Defined beside CVideoDecoder (video/VideoDecoder.cpp), so this file needs no video header.
  extern CVideoDecoderPort* NewVideoDecoder();
  return NewVideoDecoder();
}

CMediaComponent* CreateVideoConverter() {
  return nullptr;
}

CMediaComponent* CreateVideoRenderer() {
  return nullptr;
}

CAudioDecoderPort* CreateAudioDecoder() {
  return nullptr;
}

CMediaComponent* CreateAudioRenderer() {
  return nullptr;
}

}  // namespace components
