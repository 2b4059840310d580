// The serial frame that carries bridge data (type 0) and PTZ commands (type 1) to and from a
// camera's serial port: A5, type, length L, L payload bytes, checksum (sum of the others mod 256).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orbelle {

constexpr uint8_t kSerialFrameStart = 0xA5;
constexpr int kSerialTypeBridge = 0;
constexpr int kSerialTypePtz = 1;
constexpr size_t kSerialMaxPayload = 255;

// The L + 4 bytes of one frame; length must be at most 255.
std::vector<uint8_t> BuildSerialFrame(int type, const uint8_t* payload, size_t length);

// Cuts data into type-0 frames of at most 255 payload bytes (600 -> 255, 255, 90) and hands each
// frame to send in order.
void SendAsBridgeFrames(const uint8_t* data, size_t length,
                        const std::function<void(const uint8_t* frame, size_t length)>& send);

// Where the parser's diagnostics go ("d:\parse2.bin", "d:\parse1.txt" through the drive
// mapping by default); an empty path turns that file off. A file that cannot be written is
// skipped silently.
struct SerialDiagnostics {
  static constexpr size_t kDefaultRawInputMaxBytes = size_t{16} * 1024 * 1024;

  std::string rawInputPath;     // every input chunk
  std::string checksumLogPath;  // checksum errors with hex dumps
  // Before the raw input file would grow past this it becomes "<path>.1" (replacing the one
  // before) and a new file starts; 0 lets it grow.
  size_t rawInputMaxBytes = kDefaultRawInputMaxBytes;
  static SerialDiagnostics Defaults();
};

// The byte-wise de-framer; its state survives between calls, so a frame may arrive in pieces.
class SerialFrameParser {
 public:
  using PayloadHandler = std::function<void(const uint8_t* payload, size_t length)>;

  SerialFrameParser(SerialDiagnostics diagnostics, PayloadHandler onBridgePayload);

  // One chunk of camera serial data. Good type-0 payloads go to the handler; good type-1 frames
  // are checked and dropped; frames with a bad checksum are dropped and logged.
  void Parse(const uint8_t* data, size_t length);

  uint64_t ChecksumErrors() const { return m_checksumErrors; }

 private:
  void TakeByte(uint8_t byte);
  void EndFrame(uint8_t receivedChecksum);
  void LogChecksumError(uint8_t receivedChecksum) const;
  void KeepAsPreviousChunk(const uint8_t* data, size_t length);

  static constexpr size_t kPreviousChunkCapacity = 1024;

  SerialDiagnostics m_diagnostics;
  PayloadHandler m_onBridgePayload;
  uint64_t m_checksumErrors = 0;

  int m_state = 0;  // 0 start byte, 1 type, 2 length, 3 payload, 4 checksum
  uint8_t m_checksum = 0;
  uint8_t m_type = 0;
  uint8_t m_length = 0;  // 0 stands for 256 payload bytes
  size_t m_count = 0;
  uint8_t m_payload[256] = {};

  // For the checksum error report.
  const uint8_t* m_chunk = nullptr;  // the chunk being parsed
  size_t m_chunkLength = 0;
  std::vector<uint8_t> m_previousChunk;  // its first kPreviousChunkCapacity bytes
  size_t m_previousChunkLength = 0;      // its full length
  int m_lastGoodLength = 0;
  int m_lastGoodFirstByte = 0;
};

}  // namespace orbelle
