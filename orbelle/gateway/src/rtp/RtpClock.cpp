#include "orbelle/gateway/RtpClock.h"

#include <cmath>

namespace orbelle {

namespace {

constexpr int64_t kDayMs = 24 * 3600 * 1000;

}  // namespace

uint64_t RtpClock::ContinuousMillis(uint32_t msOfDay) {
  if (m_started) {
    // A step back by more than half a day is the next day; forward by more than half a day is a
    // late frame from the day before.
    const int64_t step = static_cast<int64_t>(msOfDay) - static_cast<int64_t>(m_lastMsOfDay);
    if (step < -kDayMs / 2) {
      m_dayStartMs += kDayMs;
    } else if (step > kDayMs / 2 && m_dayStartMs >= static_cast<uint64_t>(kDayMs)) {
      m_dayStartMs -= kDayMs;
    }
  }
  m_started = true;
  m_lastMsOfDay = msOfDay;
  return m_dayStartMs + msOfDay;
}

uint32_t RtpClock::AtRate(uint32_t msOfDay, uint32_t hz) {
  return static_cast<uint32_t>(ContinuousMillis(msOfDay) * hz / 1000);
}

uint32_t RtpClock::AacFrame(uint32_t msOfDay, uint32_t hz) {
  const uint64_t ms = ContinuousMillis(msOfDay);
  if (!m_aacStarted) {
    m_aacStarted = true;
    m_aacTimestamp = static_cast<uint32_t>(ms * hz / 1000);
  } else {
    const double frames = static_cast<double>(static_cast<int64_t>(ms - m_aacLastMs)) * hz / (1000.0 * kAacFrameSamples);
    const int64_t whole = std::llround(frames);
    m_aacTimestamp += static_cast<uint32_t>((whole < 1 ? 1 : whole) * kAacFrameSamples);
  }
  m_aacLastMs = ms;
  return m_aacTimestamp;
}

}  // namespace orbelle
