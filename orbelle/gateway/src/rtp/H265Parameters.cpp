/*
 * Collects an H.265 stream's parameter sets and writes them to a file as SDP media text. OnNalUnit
 * expects them in stream order: a VPS starts a fresh profile/tier/level, an SPS is merged into it,
 * and a PPS triggers the write if all three sets are held. A prefix SEI ends the capture until
 * Restart. The sets are kept Base64-encoded, ready for SdpText, while profile, tier and level are
 * read from the raw bytes.
 */
#include "orbelle/gateway/H265Parameters.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

namespace orbelle {

namespace {

constexpr int kNalVps = 32;
constexpr int kNalSps = 33;
constexpr int kNalPps = 34;
constexpr int kNalPrefixSei = 39;

// Bits before general_profile_space, NAL header included: VPS id, base-layer flags, max layers
// (12), max sub-layers (3), temporal nesting and the reserved 0xFFFF (17); SPS: VPS id (4), max
// sub-layers (3), temporal nesting (1).
constexpr size_t kVpsPtlOffsetBits = 16 + 12 + 3 + 17;
constexpr size_t kSpsPtlOffsetBits = 16 + 4 + 3 + 1;
constexpr size_t kPtlBits = 2 + 1 + 5 + 32 + 48 + 8;
// The VPS offset is the larger one: 48 + 96 = 144 bits, so 18 bytes are enough for either type.
constexpr size_t kMaxPtlEndBytes = (kVpsPtlOffsetBits + kPtlBits + 7) / 8;

// The type sits in bits 1 to 6 of the first byte: 0x40 gives 32, a VPS. The unit must not be
// empty.
int NalType(const uint8_t* nal) {
  return (nal[0] >> 1) & 0x3F;
}

// Copies the unit's first bytes without emulation-prevention bytes (00 00 03 -> 00 00).
size_t Unescape(const uint8_t* nal, size_t length, uint8_t* out, size_t capacity) {
  size_t written = 0;
  int zeros = 0;
  for (size_t i = 0; i < length && written < capacity; ++i) {
    // The zero count restarts after a dropped byte, so 00 00 03 00 00 03 loses both 03 bytes. Left
    // in, they would shift the fields behind them, which are read at fixed bit offsets.
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    out[written++] = nal[i];
  }
  return written;
}

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t bytes, size_t bitOffset)
      : m_data(data), m_bits(bytes * 8), m_pos(bitOffset) {}
  // The first test keeps the subtraction from wrapping when the start offset lies past the data,
  // as with a 3-byte VPS: 24 bits, offset 48.
  bool Has(size_t bits) const { return m_pos <= m_bits && m_bits - m_pos >= bits; }
  uint64_t Read(int bits) {  // callers check Has() first
    uint64_t v = 0;
    for (int i = 0; i < bits; ++i, ++m_pos) v = (v << 1) | ((m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1);
    return v;
  }

 private:
  const uint8_t* m_data;
  size_t m_bits;
  size_t m_pos;
};

// The file gets text unless it holds exactly that already. DESCRIBE reads the file from other
// threads: the text is written beside it and renamed over it, so a reader sees one whole version.
void WriteIfChanged(const std::string& path, const std::string& text) {
  // One byte above the limit, so a longer file cannot look equal to a text of the greatest allowed
  // size.
  std::string current(HevcParameterCapture::kMaxSdpFileBytes + 1, '\0');
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    current.resize(std::fread(current.data(), 1, current.size(), file));
    std::fclose(file);
    if (current == text) return;
  }
  const std::string fresh = path + ".new";
  std::FILE* file = std::fopen(fresh.c_str(), "wb");
  if (file == nullptr) return;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose writes out what is still buffered, so its result counts too, and it stands first so
  // that it runs even after a short write. On failure the old file stays in place.
  if (std::fclose(file) == 0 && written) {
    std::rename(fresh.c_str(), path.c_str());
  } else {
    std::remove(fresh.c_str());
  }
}

}  // namespace

// *out is written only on success; a unit of another type or one cut short returns false.
bool ReadProfileTierLevel(const uint8_t* nal, size_t length, ProfileTierLevel* out) {
  if (nal == nullptr || out == nullptr || length < 2) return false;
  const int type = NalType(nal);
  if (type != kNalVps && type != kNalSps) return false;
  uint8_t rbsp[kMaxPtlEndBytes];
  const size_t bytes = Unescape(nal, length, rbsp, sizeof rbsp);
  BitReader reader(rbsp, bytes, type == kNalVps ? kVpsPtlOffsetBits : kSpsPtlOffsetBits);
  if (!reader.Has(kPtlBits)) return false;
  ProfileTierLevel ptl;
  ptl.profileSpace = static_cast<int>(reader.Read(2));
  ptl.tierFlag = static_cast<int>(reader.Read(1));
  ptl.profileId = static_cast<int>(reader.Read(5));
  ptl.compatibilityFlags = static_cast<uint32_t>(reader.Read(32));
  ptl.constraintFlags = reader.Read(48);
  ptl.levelId = static_cast<int>(reader.Read(8));
  *out = ptl;
  return true;
}

void MergeProfileTierLevel(ProfileTierLevel* into, const ProfileTierLevel& newer) {
  into->profileSpace = newer.profileSpace;
  // Must come before tierFlag is updated below. A higher tier brings its own level, even a lower
  // one: tier 0 level 120 merged with tier 1 level 93 gives level 93. Otherwise the higher level
  // wins.
  if (newer.tierFlag > into->tierFlag) {
    into->levelId = newer.levelId;
  } else {
    into->levelId = std::max(into->levelId, newer.levelId);
  }
  into->tierFlag = std::max(into->tierFlag, newer.tierFlag);
  into->profileId = std::max(into->profileId, newer.profileId);
  // Only flags set on both sides survive.
  into->compatibilityFlags &= newer.compatibilityFlags;
  into->constraintFlags &= newer.constraintFlags;
}

HevcParameterCapture::HevcParameterCapture(std::string sdpFilePath) : m_path(std::move(sdpFilePath)) {}

// Also lifts the stop set by a prefix SEI. The file keeps its old text until a PPS completes a new
// set.
void HevcParameterCapture::Restart() {
  m_vps.clear();
  m_sps.clear();
  m_pps.clear();
  m_ptl = ProfileTierLevel{};
  m_stopped = false;
}

void HevcParameterCapture::OnNalUnit(const uint8_t* nal, size_t length) {
  if (m_stopped || nal == nullptr || length == 0) return;
  ProfileTierLevel ptl;
  switch (NalType(nal)) {
    case kNalVps:
      m_vps = Base64Encode(nal, length);
      // Cleared so that maxima from an earlier group of sets do not carry over.
      m_ptl = ProfileTierLevel{};
      if (ReadProfileTierLevel(nal, length, &ptl)) MergeProfileTierLevel(&m_ptl, ptl);
      break;
    case kNalSps:
      m_sps = Base64Encode(nal, length);
      if (ReadProfileTierLevel(nal, length, &ptl)) MergeProfileTierLevel(&m_ptl, ptl);
      break;
    case kNalPps: {
      m_pps = Base64Encode(nal, length);
      const std::string text = SdpText();
      if (!text.empty() && text.size() <= kMaxSdpFileBytes) WriteIfChanged(m_path, text);
      break;
    }
    case kNalPrefixSei:
      m_stopped = true;
      break;
    default:
      break;
  }
}

std::string HevcParameterCapture::SdpText() const {
  if (m_vps.empty() || m_sps.empty() || m_pps.empty()) return {};
  // Holds the longest case: 68 fixed characters, 44 for four 32-bit numbers and 16 hex digits. The
  // parameter sets have no such bound and are appended to the string instead.
  char fmtp[160];
  std::snprintf(fmtp, sizeof fmtp,
                "profile-space=%d;profile-id=%d;tier-flag=%d;level-id=%d;interop-constraints=%" PRIX64,
                m_ptl.profileSpace, m_ptl.profileId, m_ptl.tierFlag, m_ptl.levelId,
                static_cast<uint64_t>(m_ptl.constraintFlags));
  std::string text = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\na=fmtp:96 ";
  text += fmtp;
  text += ";sprop-vps=" + m_vps + ";sprop-sps=" + m_sps + ";sprop-pps=" + m_pps + "\r\n";
  return text;
}

}  // namespace orbelle
