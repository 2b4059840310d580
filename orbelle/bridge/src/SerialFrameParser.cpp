/*
 * Decodes the serial stream one byte at a time, so a frame may start in one Parse call and end in
 * a later one; state, running checksum and payload are kept in members between calls. A frame with
 * a matching checksum and the bridge type goes to the payload handler. A mismatch is counted,
 * printed and logged with dumps of the current and the previous chunk.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "DiagnosticFiles.h"
#include "orbelle/bridge/SerialFrame.h"

namespace orbelle {

namespace {

enum ParserState { kWaitStart = 0, kWaitType = 1, kWaitLength = 2, kInPayload = 3, kWaitChecksum = 4 };

}  // namespace

SerialFrameParser::SerialFrameParser(SerialDiagnostics diagnostics, PayloadHandler onBridgePayload)
    : m_diagnostics(std::move(diagnostics)), m_onBridgePayload(std::move(onBridgePayload)) {}

void SerialFrameParser::Parse(const uint8_t* data, size_t length) {
  if (data == nullptr) length = 0;
  diag::AppendRotating(m_diagnostics.rawInputPath, data, length, m_diagnostics.rawInputMaxBytes);
  // Borrowed from the caller for the length of this call, so that a checksum error inside the loop
  // can dump the chunk it happened in.
  m_chunk = data;
  m_chunkLength = length;
  for (size_t i = 0; i < length; ++i) TakeByte(data[i]);
  m_chunk = nullptr;
  m_chunkLength = 0;
  // Must come after the loop: an error logged there needs the chunk before this one, not this one
  // again.
  KeepAsPreviousChunk(data, length);
}

void SerialFrameParser::TakeByte(uint8_t byte) {
  switch (m_state) {
    case kWaitStart:
      // Other bytes are skipped until a start byte turns up; the checksum begins anew with it.
      if (byte == kSerialFrameStart) {
        m_checksum = kSerialFrameStart;
        m_state = kWaitType;
      }
      break;
    case kWaitType:
      m_type = byte;
      m_checksum = static_cast<uint8_t>(m_checksum + byte);
      m_state = kWaitLength;
      break;
    case kWaitLength:
      m_length = byte;
      m_checksum = static_cast<uint8_t>(m_checksum + byte);
      m_count = 0;
      m_state = kInPayload;
      break;
    case kInPayload:
      // The count wraps at 256, so a length byte of 0 takes 256 payload bytes.
      m_payload[m_count % sizeof m_payload] = byte;
      m_checksum = static_cast<uint8_t>(m_checksum + byte);
      ++m_count;
      // Tested after the increment: with a length of 3 the third byte makes the count 3 and the
      // checksum comes next.
      if (m_count % 256 == m_length) m_state = kWaitChecksum;
      break;
    // This is kWaitChecksum. The received byte is not added to the sum, and the parser goes back
    // to waiting for a start byte whether or not it matched.
    default:
      EndFrame(byte);
      m_state = kWaitStart;
      break;
  }
}

void SerialFrameParser::EndFrame(uint8_t receivedChecksum) {
  if (receivedChecksum == m_checksum) {
    // Kept only to give a later checksum error some context in its log line.
    m_lastGoodLength = m_length;
    m_lastGoodFirstByte = m_payload[0];
    if (m_type == kSerialTypeBridge && m_onBridgePayload) m_onBridgePayload(m_payload, m_length);
    return;
  }
  ++m_checksumErrors;
  std::printf("Checksum error: %x - %x\n", m_checksum, receivedChecksum);
  LogChecksumError(receivedChecksum);
}

void SerialFrameParser::LogChecksumError(uint8_t receivedChecksum) const {
  if (m_diagnostics.checksumLogPath.empty()) return;
  char line[160];
  std::snprintf(line, sizeof line, "\r\nChecksum error: %x - %x, length = %d - %d - %d, index=%d - %d\r\n",
                m_checksum, receivedChecksum, m_lastGoodLength, static_cast<int>(m_previousChunkLength),
                m_length, m_lastGoodFirstByte, m_payload[0]);
  std::string record = line;
  diag::AppendHexDump(record, m_chunk, m_chunkLength);
  record += "\r\n===\r\n";
  diag::AppendHexDump(record, m_previousChunk.data(), m_previousChunk.size());
  diag::AppendToFile(m_diagnostics.checksumLogPath, record);
}

void SerialFrameParser::KeepAsPreviousChunk(const uint8_t* data, size_t length) {
  m_previousChunk.assign(data, data + std::min(length, kPreviousChunkCapacity));
  // The full length, even when the copy above was cut to kPreviousChunkCapacity, so the log can
  // show a larger size than its dump.
  m_previousChunkLength = length;
}

}  // namespace orbelle
