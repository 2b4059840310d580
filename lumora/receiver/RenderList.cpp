/*
 * Keeps the queued frames sorted by time and, within one time word, by sequence. Insert and Remove
 * keep the audio and video counts in step with the list, both judging by the audio flag in the
 * time word, so that word must not change while a frame is queued. Insert and NoteVideoReleased
 * each move one end of the span that paced release reads.
 */
#include "receiver/RenderList.h"

#include <cstdlib>

#include "components/ResultCodes.h"
#include "log/PlayerLog.h"
#include "receiver/TimeWord.h"

namespace {

uint32_t Seq16(const MediaBuffer* f) {
  return f->sequenceWord & 0xFFFFu;
}

}  // namespace

int RenderList::Insert(MediaBuffer* frame) {
  PlayerLogWrite(0, "About decode frame, timestamp = %d, len = %d", static_cast<int>(frame->timeWord),
                 static_cast<int>(frame->length));
  // The whole list is searched first, so a duplicate touches neither the counts nor the span.
  for (const MediaBuffer* q : frames_) {
    if (q->timeWord == frame->timeWord && Seq16(q) == Seq16(frame) && q->length == frame->length) {
      PlayerLogWrite(0, "Discard duplicate frame, seq num = %d, len = %d", static_cast<int>(Seq16(frame)),
                     static_cast<int>(frame->length));
      return kMediaDuplicate;
    }
  }

  bool newest = true;
  auto at = frames_.begin();
  for (; at != frames_.end(); ++at) {
    const MediaBuffer* q = *at;
    const int32_t d = timeword::Diff(q->timeWord, frame->timeWord);
    if (d > 0) break;
    // Two different words can lie 0 ms apart; the new frame then goes ahead of the queued one.
    if (d == 0 && q->timeWord != frame->timeWord) break;
    if (d == 0 && Seq16(q) > Seq16(frame)) break;
  }
  if (at != frames_.end()) {
    // Ahead of a later frame it is not the newest, unless that frame is one of its own time.
    newest = (*at)->timeWord == frame->timeWord && Seq16(*at) > Seq16(frame);
  }
  frames_.insert(at, frame);

  if (timeword::IsAudio(frame->timeWord)) {
    ++audio_;
  } else {
    ++video_;
    if (newest) newestVideo_ = frame->timeWord;
    UpdateSpan();
  }
  return kMediaOk;
}

RenderList::Iterator RenderList::Remove(Iterator at) {
  if (timeword::IsAudio((*at)->timeWord)) {
    --audio_;
  } else {
    --video_;
  }
  return frames_.erase(at);
}

void RenderList::NoteVideoReleased(uint32_t timeWord, uint32_t tick) {
  lastReleasedVideo_ = timeWord;
  lastVideoReleaseTick_ = tick;
  if (newestVideo_ != 0) UpdateSpan();
}

void RenderList::UpdateSpan() {
  if (newestVideo_ != 0 && lastReleasedVideo_ != 0)
    span_ = std::abs(timeword::Diff(newestVideo_, lastReleasedVideo_));
}
