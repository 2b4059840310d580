// The directories of the compressed fetches, and the process-wide choice between the
// compressed and the per-command directory queries.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "DirectoryText.h"
#include "vennet/VennetTypes.h"

namespace vndir {

// The directory of each server's last compressed fetch. Readers take a snapshot; a fetch
// builds its entries aside and swaps them in whole, so a query never sees a half-filled
// directory, and one server's directory never stands in for another's.
class DirectoryCache {
 public:
  void Replace(int32_t serverId, DirectoryEntries entries);
  void Forget(int32_t serverId);
  // The server's entries; empty when it has none.
  std::shared_ptr<const DirectoryEntries> Snapshot(int32_t serverId) const;

  // Copy of the server's group entry with that id, when cached.
  std::optional<GroupEntry> FindGroup(int32_t serverId, int32_t groupId) const;
  // Channels of every camera of the server's entries with that id (ids compared after
  // normalising), in cache order, as records; empty when no cached camera has it.
  std::vector<tagCamChannelInfo> ChannelsOfCamera(int32_t serverId, int32_t cameraId) const;

 private:
  mutable std::mutex fLock;
  std::unordered_map<int32_t, std::shared_ptr<const DirectoryEntries>> fByServer;
};

enum class DirectoryMode { kCompressed, kPerCommand };

// Per-command when the marker "vennet.old" is beside the server link library; looked up
// once per process.
DirectoryMode GetDirectoryMode();
// Test-only: forces a mode; std::nullopt returns to the marker's choice.
void SetDirectoryModeForTest(std::optional<DirectoryMode> mode);

}  // namespace vndir
