// What the receiver's tick asks of the decoders it feeds. The video decoder is the receiver's
// downstream link; the audio decoder has a link of its own. Both are absent in relay mode.
#pragma once

#include "components/MediaComponent.h"

class CVideoDecoderPort : public CMediaComponent {
 public:
  // A new resolution class (1..7) announced by the stream; the receiver resets the decoder
  // (command 5) right after.
  virtual void SetResolution(int resolutionClass) = 0;
  // The codec of the frames that follow (3 = JPEG; the others are recognised from the data).
  virtual void SetCodec(int codec) = 0;
  // Returns once the input queue is empty (the decoder's own worker drains it).
  virtual void WaitIdle() = 0;
};

class CAudioDecoderPort : public CMediaComponent {
 public:
  // Time-word bits 22-23 of the frame about to be handed over.
  virtual void SetCodec(int codec) = 0;
  // Muted: frames are still decoded and reported, nothing is played.
  virtual void SetMute(bool /*mute*/) {}
  // Where decoded frames go back to; the receiver's downstream link is the video decoder.
  void SetReceiver(CMediaComponent* receiver) { m_prev = receiver; }
};
