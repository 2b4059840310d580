#include "player/ComponentFactory.h"

#include <atomic>
#include <new>

#include "receiver/DecoderPorts.h"
#include "receiver/StreamReceiver.h"
#include "video/VideoConverter.h"
#include "video/VideoRenderer.h"

namespace components {

namespace {

std::atomic<CreationFailure> g_failure{CreationFailure::kNone};

}  // namespace

void SetCreationFailureForTest(CreationFailure which) {
  g_failure = which;
}

CStreamReceiver* CreateReceiver() {
  return new (std::nothrow) CStreamReceiver();
}

// Decoders, the converter and the renderers arrive with the video and audio libraries.
CVideoDecoderPort* CreateVideoDecoder() {
  // Defined beside CVideoDecoder (video/VideoDecoder.cpp), so this file needs no video header.
  extern CVideoDecoderPort* NewVideoDecoder();
  return NewVideoDecoder();
}

CVideoConverterPort* CreateVideoConverter() {
  if (g_failure.load() == CreationFailure::kVideoConverter) return nullptr;
  return new (std::nothrow) CVideoConverter();
}

CVideoRendererPort* CreateVideoRenderer() {
  if (g_failure.load() == CreationFailure::kVideoRenderer) return nullptr;
  return new (std::nothrow) CVideoRenderer();
}

// Defined beside CAudioDecoder (audio/AudioDecoder.cpp).
CAudioDecoderPort* CreateAudioDecoder() {
  extern CAudioDecoderPort* NewAudioDecoder();
  return NewAudioDecoder();
}

CMediaComponent* CreateAudioRenderer() {
  extern CMediaComponent* NewAudioRenderer();
  return NewAudioRenderer();
}

}  // namespace components
