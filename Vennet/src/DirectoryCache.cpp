/*
 * Keeps one immutable entry list per server behind a mutex and decides which directory mode the
 * process uses. Writers exchange a shared pointer in the map, while lookups take a snapshot and
 * scan it after the lock is released, so a concurrent Replace or Forget cannot disturb them. The
 * mode comes from the test override first, else from the marker lookup.
 */
#include "DirectoryCache.h"

#include <atomic>

#include "DirectoryRecords.h"
#include "platform/paths.h"

namespace vndir {

void DirectoryCache::Replace(int32_t serverId, DirectoryEntries entries) {
  auto fresh = std::make_shared<const DirectoryEntries>(std::move(entries));
  std::lock_guard<std::mutex> g(fLock);
  // For a new server, operator[] first creates a null pointer. After the swap `fresh` holds the
  // old list; being declared before the guard, it is destroyed after the unlock.
  fByServer[serverId].swap(fresh);
  // The old entries are freed when the last snapshot of them goes.
}

void DirectoryCache::Forget(int32_t serverId) {
  // Declared before the guard so that a large directory is freed outside the lock.
  std::shared_ptr<const DirectoryEntries> old;
  std::lock_guard<std::mutex> g(fLock);
  auto it = fByServer.find(serverId);
  if (it == fByServer.end()) return;
  old.swap(it->second);
  fByServer.erase(it);
}

std::shared_ptr<const DirectoryEntries> DirectoryCache::Snapshot(int32_t serverId) const {
  // One shared empty list stands for unknown servers, so callers can dereference the result
  // without a null check.
  static const auto kNone = std::make_shared<const DirectoryEntries>();
  std::lock_guard<std::mutex> g(fLock);
  auto it = fByServer.find(serverId);
  return it != fByServer.end() ? it->second : kNone;
}

std::optional<GroupEntry> DirectoryCache::FindGroup(int32_t serverId, int32_t groupId) const {
  const auto entries = Snapshot(serverId);
  for (const GroupEntry& group : *entries) {
    // The first match wins if an id occurs twice; the copy stays valid after the snapshot is gone.
    if (group.id == groupId) return group;
  }
  return std::nullopt;
}

std::vector<tagCamChannelInfo> DirectoryCache::ChannelsOfCamera(int32_t serverId, int32_t cameraId) const {
  std::vector<tagCamChannelInfo> out;
  const int32_t wanted = NormalizeCameraId(cameraId);
  const auto entries = Snapshot(serverId);
  for (const GroupEntry& group : *entries) {
    for (const CameraEntry& camera : group.cameras) {
      // Both sides are normalised, so a cached 0x01000005 answers a query for 5.
      if (NormalizeCameraId(camera.id) != wanted) continue;
      for (const ChannelEntry& channel : camera.channels) {
        tagCamChannelInfo info{};
        info.cameraId = NormalizeCameraId(camera.id);
        info.channelId = channel.id;
        CopyCutText(info.name, sizeof info.name, channel.name.data(), channel.name.size());
        out.push_back(info);
      }
    }
  }
  return out;
}

namespace {

// 0 = no override, 1 = compressed, 2 = per-command.
std::atomic<int> gModeOverride{0};

// An address inside this library, to find the folder of the marker.
void ModeAnchor() {}

}  // namespace

DirectoryMode GetDirectoryMode() {
  const int forced = gModeOverride.load(std::memory_order_acquire);
  if (forced == 1) return DirectoryMode::kCompressed;
  if (forced == 2) return DirectoryMode::kPerCommand;
  // Initialised on the first call without an override; a marker added or removed later has no
  // effect until restart.
  static const DirectoryMode chosen =
      plat::MarkerExists(reinterpret_cast<const void*>(&ModeAnchor), "vennet.old")
          ? DirectoryMode::kPerCommand
          : DirectoryMode::kCompressed;
  return chosen;
}

void SetDirectoryModeForTest(std::optional<DirectoryMode> mode) {
  int v = 0;
  if (mode) v = *mode == DirectoryMode::kCompressed ? 1 : 2;
  gModeOverride.store(v, std::memory_order_release);
}

}  // namespace vndir
