// What a camera stream sent, written beside it so tests can compare a receiver's output with it:
// the video elementary stream (Annex B for H.264/H.265, concatenated JPEG images), the raw audio
// frames, and a frame list with sequence numbers, time words and checksums.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "media/EncodedFrame.h"
#include "qorserver/Simulator.h"

namespace qorsim {

class ReferenceRecord {
 public:
  // Files are named base + ".h264" (".h265", ".mjpeg"), base + ".alaw" (".amr", ".aac", ".g723")
  // and base + ".frames.txt".
  ReferenceRecord() = default;
  ~ReferenceRecord();
  ReferenceRecord(const ReferenceRecord&) = delete;
  ReferenceRecord& operator=(const ReferenceRecord&) = delete;

  bool Open(const std::string& base, std::string* error);
  void Close();
  bool IsOpen() const { return list_ != nullptr; }
  std::string Base() const { return base_; }

  // One line per frame in the list:
  //   V <index> <number> <key> <first sequence> <time word hex> <length> <crc32 hex>
  //   A <index> <packet sequence> <time word hex> <length> <crc32 hex>
  void AddVideo(VideoCodec codec, const EncodedFrame& frame, uint16_t firstSequence, uint32_t timeWord);
  void AddAudio(AudioCodec codec, const EncodedFrame& frame, uint16_t packetSequence, uint32_t timeWord);

  static const char* VideoExtension(VideoCodec codec);
  static const char* AudioExtension(AudioCodec codec);

 private:
  FILE* Stream(const char* extension, FILE** slot, const char* header);

  std::string base_;
  FILE* list_ = nullptr;
  FILE* video_ = nullptr;
  FILE* audio_ = nullptr;
  const char* videoExt_ = nullptr;
  const char* audioExt_ = nullptr;
  uint64_t videoIndex_ = 0;
  uint64_t audioIndex_ = 0;
};

}  // namespace qorsim
