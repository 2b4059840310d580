// The process-wide directory of the server fetched last in compressed mode, and the
// process-wide choice between the compressed and the per-command directory queries.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "DirectoryText.h"
#include "vennet/VennetTypes.h"

namespace vndir {

// Readers take a snapshot; a fetch builds its entries aside and swaps them in whole, so a
// query never sees a half-filled directory.
class DirectoryCache {
 public:
  static DirectoryCache& Instance();

  void Replace(DirectoryEntries entries);
  void Clear();
  std::shared_ptr<const DirectoryEntries> Snapshot() const;

  // Copy of the group entry with that id, when cached.
  std::optional<GroupEntry> FindGroup(int32_t groupId) const;
  // Channels of every cached camera with that id (ids compared after normalising), in
  // cache order, as records; empty when no cached camera has it.
  std::vector<tagCamChannelInfo> ChannelsOfCamera(int32_t cameraId) const;

 private:
  mutable std::mutex fLock;
  std::shared_ptr<const DirectoryEntries> fEntries = std::make_shared<const DirectoryEntries>();
};

enum class DirectoryMode { kCompressed, kPerCommand };

// Per-command when the marker "vennet.old" is beside the server link library; looked up
// once per process.
DirectoryMode GetDirectoryMode();
// Test-only: forces a mode; std::nullopt returns to the marker's choice.
void SetDirectoryModeForTest(std::optional<DirectoryMode> mode);

}  // namespace vndir
