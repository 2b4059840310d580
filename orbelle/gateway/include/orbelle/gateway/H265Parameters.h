// H.265 parameter capture for the SDP: the last VPS, SPS and PPS as Base64 text and their merged
// profile/tier/level; written to the SDP file when a PPS completes a set that the file does not
// already describe, so a later camera never inherits an earlier camera's description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orbelle {

struct ProfileTierLevel {
  int profileSpace = 0;
  int tierFlag = 0;
  int profileId = 0;
  uint32_t compatibilityFlags = 0xFFFFFFFFu;
  uint64_t constraintFlags = 0xFFFFFFFFFFFFull;  // 48 bits
  int levelId = 0;
};

// Reads general_profile_tier_level of a VPS (NAL type 32) or SPS (33) NAL unit, header included,
// after removing emulation-prevention bytes. False when the unit is too short or not a VPS/SPS.
bool ReadProfileTierLevel(const uint8_t* nal, size_t length, ProfileTierLevel* out);

// Space from the newer; tier the larger; level the newer's when its tier is larger, else the
// larger; profile id the larger; flags ANDed.
void MergeProfileTierLevel(ProfileTierLevel* into, const ProfileTierLevel& newer);

std::string Base64Encode(const uint8_t* data, size_t length);  // standard alphabet, '=' padding

class HevcParameterCapture {
 public:
  static constexpr size_t kMaxSdpFileBytes = 400;  // larger descriptions would not fit the SDP

  explicit HevcParameterCapture(std::string sdpFilePath);

  // Every NAL unit of a served H.265 frame (header included, no start code).
  void OnNalUnit(const uint8_t* nal, size_t length);

  bool Stopped() const { return m_stopped; }  // a prefix SEI was seen
  // Collects anew (another camera is served).
  void Restart();
  // The text the file gets (or got) from the current parameter sets; empty before a full set.
  std::string SdpText() const;

 private:
  std::string m_path;
  std::string m_vps, m_sps, m_pps;  // Base64
  ProfileTierLevel m_ptl;
  bool m_stopped = false;
};

}  // namespace orbelle
