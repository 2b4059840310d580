/*
 * Writes the frames of one stream to elementary stream files and one line per frame to a list.
 * Open creates only the list; AddVideo and AddAudio open a stream file at the first frame of a
 * codec and again when the codec changes. The list doubles as the open flag: while it is null,
 * adding does nothing. There is no lock here, so the caller must keep calls apart, as CameraStream
 * does with its mu_.
 */
#include "camera/ReferenceRecord.h"

#include <zlib.h>

#include <cinttypes>
#include <cstring>

namespace qorsim {

ReferenceRecord::~ReferenceRecord() {
  Close();
}

bool ReferenceRecord::Open(const std::string& base, std::string* error) {
  // Opening over a running record ends that one first; if the list then cannot be created, the
  // record stays closed.
  Close();
  // Streams of an earlier record of the same name would otherwise be appended to.
  for (const char* ext : {".h264", ".h265", ".mjpeg", ".alaw", ".amr", ".aac", ".g723"}) {
    std::remove((base + ext).c_str());
  }
  list_ = std::fopen((base + ".frames.txt").c_str(), "wb");
  if (list_ == nullptr) {
    *error = base + ".frames.txt: " + std::strerror(errno);
    return false;
  }
  base_ = base;
  videoIndex_ = audioIndex_ = 0;
  std::fputs(
      "# V index number key first-sequence time-word length crc32\n"
      "# A index packet-sequence time-word length crc32\n",
      list_);
  return true;
}

void ReferenceRecord::Close() {
  for (FILE** f : {&list_, &video_, &audio_}) {
    if (*f != nullptr) std::fclose(*f);
    *f = nullptr;
  }
  // Forgetting the extensions makes the first frame of the next record open its stream file.
  videoExt_ = audioExt_ = nullptr;
}

const char* ReferenceRecord::VideoExtension(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::kH265:
      return ".h265";
    case VideoCodec::kJpeg:
      return ".mjpeg";
    case VideoCodec::kH264:
      break;
  }
  return ".h264";
}

const char* ReferenceRecord::AudioExtension(AudioCodec codec) {
  switch (codec) {
    case AudioCodec::kAmr:
      return ".amr";
    case AudioCodec::kAac:
      return ".aac";
    case AudioCodec::kG7231:
      return ".g723";
    default:
      return ".alaw";
  }
}

// A codec switch starts a file of the new codec; switching back appends to the earlier one.
FILE* ReferenceRecord::Stream(const char* extension, FILE** slot, const char* header) {
  const std::string path = base_ + extension;
  if (*slot != nullptr) std::fclose(*slot);
  *slot = std::fopen(path.c_str(), "ab");
  // Only at position 0, so going from AMR to AAC and back does not put a second header among the
  // frames.
  if (*slot != nullptr && header != nullptr && std::ftell(*slot) == 0) std::fputs(header, *slot);
  return *slot;
}

namespace {
uint32_t Crc(const EncodedFrame& f) {
  return static_cast<uint32_t>(crc32(0, f.bytes.data(), static_cast<uInt>(f.bytes.size())));
}
}  // namespace

void ReferenceRecord::AddVideo(VideoCodec codec, const EncodedFrame& frame, uint16_t firstSequence,
                               uint32_t timeWord) {
  if (list_ == nullptr) return;
  const char* ext = VideoExtension(codec);
  // Comparing pointers is enough, as each extension comes from a single return statement. It is
  // noted before the file is opened, so a failed open is not tried again for each frame; the list
  // still gets its lines.
  if (ext != videoExt_) {
    videoExt_ = ext;
    Stream(ext, &video_, nullptr);
  }
  if (video_ != nullptr) {
    std::fwrite(frame.bytes.data(), 1, frame.bytes.size(), video_);
    // Flushed per frame so a reader can follow the files while the stream runs.
    std::fflush(video_);
  }
  // The index counts from 0 in each record while the number comes from the source: a record begun
  // at frame 50 starts with "V 0 50".
  std::fprintf(list_, "V %" PRIu64 " %u %d %u %08x %zu %08x\n", videoIndex_++, frame.number,
               frame.key ? 1 : 0, firstSequence, timeWord, frame.bytes.size(), Crc(frame));
  std::fflush(list_);
}

void ReferenceRecord::AddAudio(AudioCodec codec, const EncodedFrame& frame, uint16_t packetSequence,
                               uint32_t timeWord) {
  if (list_ == nullptr) return;
  const char* ext = AudioExtension(codec);
  if (ext != audioExt_) {
    audioExt_ = ext;
    // The AMR storage format opens with its magic line; frames follow with their header bytes.
    Stream(ext, &audio_, codec == AudioCodec::kAmr ? "#!AMR\n" : nullptr);
  }
  if (audio_ != nullptr) {
    std::fwrite(frame.bytes.data(), 1, frame.bytes.size(), audio_);
    std::fflush(audio_);
  }
  std::fprintf(list_, "A %" PRIu64 " %u %08x %zu %08x\n", audioIndex_++, packetSequence, timeWord,
               frame.bytes.size(), Crc(frame));
  std::fflush(list_);
}

}  // namespace qorsim
