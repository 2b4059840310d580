// The --out file of `stream`: each packet as a 4-byte little-endian length, then its bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qorcli {

class PacketFile {
 public:
  PacketFile() = default;
  ~PacketFile();
  PacketFile(const PacketFile&) = delete;
  PacketFile& operator=(const PacketFile&) = delete;

  bool Open(const std::string& path, std::string* error);
  // Appends one record; after a write error every later call is ignored and Close reports it.
  void Write(const uint8_t* packet, uint32_t length);
  // Flushes and closes; false with *error when any write failed.
  bool Close(std::string* error);
  bool IsOpen() const { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  int writeErrno_ = 0;
};

}  // namespace qorcli
