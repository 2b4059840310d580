// The jitter buffer: assembled frames in stream-time order, with the counts and the pacing
// state (newest queued and last released video times, their span) that release decisions
// read. Not locked: the receiver holds its render lock around every call.
#pragma once

#include <cstdint>
#include <list>

#include "components/MediaBuffer.h"

class RenderList {
 public:
  using Iterator = std::list<MediaBuffer*>::iterator;

  static constexpr int kHighVideo = 24;  // more than this many video frames: queue high
  static constexpr int kHighAudio = 50;  // at least this many audio frames: queue high

  // Files the frame by time. kMediaOk, or kMediaDuplicate (same time word, sequence and
  // length as a queued frame; the list is unchanged and the frame stays the caller's).
  int Insert(MediaBuffer* frame);

  bool QueueHigh() const { return video_ > kHighVideo || audio_ >= kHighAudio; }

  Iterator begin() { return frames_.begin(); }
  Iterator end() { return frames_.end(); }
  // Takes the frame out of the list and its count; the frame stays the caller's.
  Iterator Remove(Iterator at);

  // A video frame was released at tick.
  void NoteVideoReleased(uint32_t timeWord, uint32_t tick);

  // Hands every queued frame to release and forgets all pacing state.
  template <class Release>
  void Clear(Release release) {
    for (MediaBuffer* f : frames_) release(f);
    frames_.clear();
    audio_ = video_ = 0;
    span_ = 0;
    newestVideo_ = lastReleasedVideo_ = 0;
    lastVideoReleaseTick_ = 0;
  }

  int Length() const { return static_cast<int>(frames_.size()); }
  int AudioCount() const { return audio_; }
  int VideoCount() const { return video_; }
  int32_t Span() const { return span_; }
  uint32_t NewestVideo() const { return newestVideo_; }
  uint32_t LastReleasedVideo() const { return lastReleasedVideo_; }
  uint32_t LastVideoReleaseTick() const { return lastVideoReleaseTick_; }

 private:
  void UpdateSpan();

  std::list<MediaBuffer*> frames_;
  int audio_ = 0;
  int video_ = 0;
  uint32_t newestVideo_ = 0;
  uint32_t lastReleasedVideo_ = 0;
  int32_t span_ = 0;  // |D(newest queued, last released)| in ms
  uint32_t lastVideoReleaseTick_ = 0;
};
