/*
 * Copies the receiver's counters into the client's struct; they belong to the receiver, so without
 * a loaded player the call returns -3.
 */
#include "lumora/Lumora.h"
#include "receiver/StreamReceiver.h"

int CLumora::GetStreamStats(LumoraStreamStats* out) const {
  if (out == nullptr) return -2;
  const CStreamReceiver* receiver = m_receiver.load();
  if (receiver == nullptr) return -3;
  const CStreamReceiver::Stats s = receiver->GetStats();
  out->videoFrames = s.videoReleased;
  out->audioFrames = s.audioReleased;
  out->xorRepaired = s.xorRepaired;
  out->rsRebuilt = s.rsRebuilt;
  out->lost = s.lost;
  return 0;
}
