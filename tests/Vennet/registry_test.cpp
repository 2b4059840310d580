/*
 * Checks how cameras, groups, servers and the two pools stay consistent as objects are added,
 * merged, refused and deleted. A camera is held by a group and a group by a server, while the
 * pools give lookup by id beside that tree, so each test looks at both the tree and the pool. Most
 * cases run on local pools with a server whose login state is a plain flag. A successful server
 * lookup raises a reference count that has to be given back through Release. The last test uses
 * the real facade and its timings to watch a session delete itself once its references are gone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CameraResource/Camera.h"
#include "CameraResource/CameraGroup.h"
#include "CameraResource/CameraPool.h"
#include "CameraResource/Server.h"
#include "CameraResource/ServerPool.h"
#include "ServerEngine.h"
#include "Vennet/scripted_peer.h"
#include "platform/assert.h"
#include "vennet/Vennet.h"

namespace {

// The initializer runs before main, which registers the environment in time for the test run. The
// test framework takes ownership of the object, so nothing here deletes it.
const ::testing::Environment* const kReleaseAtExit =
    ::testing::AddGlobalTestEnvironment(new peer::ReleaseAtExit);

// A registry server whose login state the test controls.
class TestServer : public Server {
 public:
  using Server::Server;
  bool IsActive() const override { return active; }
  bool active = true;
};

// The camera belongs to the caller until a group accepts it. Only the id, group id and name vary,
// because the tests look at nothing else.
Camera* NewCamera(int32_t id, int32_t groupId, const char* name = "cam") {
  return new Camera(id, groupId, "10.0.0.1", 7, name, "desc", 0);
}

// Adds a camera to a group and to the pool, as a directory fetch does.
Camera* AddPooled(CameraGroup* group, CameraPool& pool, int32_t id, const char* name = "cam") {
  Camera* c = NewCamera(id, group->GetId(), name);
  // A non-fatal check is used because the fatal ASSERT macros return without a value, which a
  // function returning a pointer can't do.
  EXPECT_EQ(group->AddCamera(c), 0);
  pool.Add(c);
  return c;
}

TEST(ServerMerge, KeepsListedGroupsDropsUnlistedAdoptsNew) {
  // Locals are destroyed in reverse order, so declaring the pool first lets it outlive the
  // servers, whose cameras take themselves out of it when they are deleted.
  CameraPool pool;
  TestServer server(10000, "127.0.0.1", 8310, "u", "p");
  auto* g5 = new CameraGroup(5, 10000, "five", "old desc", 0);
  auto* g7 = new CameraGroup(7, 10000, "seven", "", 0);
  ASSERT_EQ(server.AddGroup(g5), 0);
  ASSERT_EQ(server.AddGroup(g7), 0);
  Camera* cam50 = AddPooled(g5, pool, 50, "kept");
  AddPooled(g7, pool, 70);
  AddPooled(g7, pool, 71);

  // Plays the part of a freshly fetched list for the same server id. It names groups 5 and 9, so
  // against the existing 5 and 7 the merge has one group to keep, one to drop and one to adopt.
  TestServer fetched(10000, "127.0.0.1", 8310, "u", "p");
  auto* f5 = new CameraGroup(5, 10000, "five renamed", "new desc", 0);
  auto* f9 = new CameraGroup(9, 10000, "nine", "", 0);
  fetched.AddGroup(f5);
  fetched.AddGroup(f9);
  AddPooled(f5, pool, 51);  // a camera the existing group 5 does not have
  AddPooled(f9, pool, 90);

  server.Merge(&fetched);

  // Group 5: the same object, its name and cameras unchanged.
  EXPECT_EQ(server.FindGroup(5), g5);
  EXPECT_STREQ(g5->GetInfo().name, "five");
  EXPECT_STREQ(g5->GetInfo().desc, "old desc");
  EXPECT_EQ(g5->FindCamera(50), cam50);
  EXPECT_EQ(g5->FindCamera(51), nullptr);
  EXPECT_EQ(pool.Find(51), nullptr) << "the discarded copy's cameras leave the pool";
  // Group 7 and its cameras are gone everywhere.
  EXPECT_EQ(server.FindGroup(7), nullptr);
  EXPECT_EQ(pool.Find(70), nullptr);
  EXPECT_EQ(pool.Find(71), nullptr);
  // Group 9 moved over with its camera and now names this server as its owner.
  CameraGroup* g9 = server.FindGroup(9);
  // Fatal, because g9 is dereferenced next. Comparing with f9 also shows that the group object
  // itself moved and was not copied.
  ASSERT_EQ(g9, f9);
  EXPECT_EQ(g9->GetServer(), &server);
  EXPECT_NE(pool.Find(90), nullptr);
  EXPECT_EQ(server.FindCamera(90), pool.Find(90));
  EXPECT_EQ(fetched.FindGroup(9), nullptr);

  CameraGroupInfoList infos;
  server.GetGroupInfos(infos);
  ASSERT_EQ(infos.size(), 2u);
  // The kept group comes before the adopted one. The entries are heap objects that the caller has
  // to delete.
  EXPECT_EQ(infos.front()->id, 5);
  EXPECT_EQ(infos.back()->id, 9);
  for (auto* i : infos) delete i;
}

TEST(GroupMerge, KeepsExistingCameraObjectsAndPoolEntries) {
  CameraPool pool;
  CameraGroup group(3, 10000, "g", "", 0);
  Camera* c1 = AddPooled(&group, pool, 1);
  Camera* c2 = AddPooled(&group, pool, 2, "original");
  (void)c1;

  CameraGroup fetched(3, 10000, "g", "", 0);
  Camera* copy2 = NewCamera(2, 3, "refetched");
  fetched.AddCamera(copy2);
  // Ids are unique per group and also per pool, so the copy gets into its group but not into the
  // pool. That leaves a camera without a pool entry for the merge to discard.
  EXPECT_EQ(pool.Add(copy2), -1) << "the id is pooled already";
  AddPooled(&fetched, pool, 3);

  group.Merge(&fetched);

  EXPECT_EQ(group.FindCamera(1), nullptr);
  EXPECT_EQ(pool.Find(1), nullptr);
  EXPECT_EQ(group.FindCamera(2), c2);
  EXPECT_STREQ(c2->GetInfo().name, "original");
  // Deleting the refused copy must not have taken the existing camera's pool entry.
  EXPECT_EQ(pool.Find(2), c2);
  ASSERT_NE(group.FindCamera(3), nullptr);
  EXPECT_EQ(group.FindCamera(3)->GetGroup(), &group);
  EXPECT_EQ(pool.Find(3), group.FindCamera(3));
  EXPECT_FALSE(fetched.HasCamera(3));
}

TEST(CameraIds, TopByteIdIsStoredAndFoundByLow16Bits) {
  CameraPool pool;
  CameraGroup group(1, 10000, "g", "", 0);
  // 0x0100000A has a bit set in its top byte, so only the low 16 bits, 0x000A, are kept and the id
  // becomes 10.
  Camera* c = AddPooled(&group, pool, 0x0100000A);
  EXPECT_EQ(c->GetId(), 10);
  EXPECT_EQ(pool.Find(10), c);
  // 65536 + 10 is 0x0001000A, whose low 16 bits are again 10. The pool lookup reduces the id even
  // though NormalizeId would leave this one whole.
  EXPECT_EQ(pool.Find(65536 + 10), c);
  EXPECT_EQ(group.FindCamera(10), c);
  // An id without top-byte bits is kept whole.
  EXPECT_EQ(Camera::NormalizeId(0x0001000A), 0x0001000A);
}

TEST(CameraPoolDuplicates, SecondGroupsCameraIsNotPooledAndItsDeletionKeepsTheFirst) {
  CameraPool pool;
  CameraGroup a(1, 10000, "a", "", 0);
  CameraGroup b(2, 10000, "b", "", 0);
  Camera* first = AddPooled(&a, pool, 10);
  Camera* second = NewCamera(10, 2);
  EXPECT_EQ(b.AddCamera(second), 0);
  EXPECT_EQ(pool.Add(second), -1);
  EXPECT_EQ(second->GetPool(), nullptr);
  // Removing the second camera must not clear the pool entry by id alone, since id 10 there
  // belongs to the first camera.
  EXPECT_EQ(b.RemoveCamera(10), 0);
  EXPECT_EQ(pool.Find(10), first);
  Camera* refused = NewCamera(10, 1);
  EXPECT_EQ(a.AddCamera(refused), -1) << "ids are unique within a group";
  EXPECT_EQ(refused->GetGroup(), nullptr);
  delete refused;  // the caller deletes what was refused
  EXPECT_EQ(pool.Find(10), first);
}

TEST(CameraPoolDeletion, CameraLeavesPoolWithItsGroupAndDeleteForgets) {
  CameraPool pool;
  auto* group = new CameraGroup(1, 10000, "g", "", 0);
  AddPooled(group, pool, 4);
  Camera* c5 = AddPooled(group, pool, 5);
  // This drops only the pool entry. The camera lives on in its group, so c5 can still be read, and
  // the group's later deletion has to cope with a camera that is no longer pooled.
  EXPECT_EQ(pool.Delete(5), 0);
  EXPECT_EQ(c5->GetPool(), nullptr);
  EXPECT_EQ(pool.Delete(5), -1);
  delete group;  // its cameras go, and with them the pool entry of camera 4
  EXPECT_EQ(pool.Find(4), nullptr);
}

TEST(ServerPoolLookups, ResolveSeesOnlyActiveServersAndCountsReferences) {
  ServerPool pool;
  auto* s = new TestServer(10000, "127.0.0.1", 8310, "u", "p");
  s->active = false;
  ASSERT_EQ(pool.Add(s), 0);
  {
    // The capture has to exist before the lookup, as it sends the log to a fresh folder and lowers
    // the threshold so that the message is written.
    peer::LogCapture log;
    EXPECT_EQ(pool.Resolve(10000), nullptr);
    EXPECT_TRUE(log.Contains("ServerPool::Resolve server is not inactive."));
  }
  EXPECT_EQ(s->GetRefCount(), 0u);

  s->active = true;
  EXPECT_EQ(pool.Resolve(10000), s);
  EXPECT_EQ(s->GetRefCount(), 1u);
  // Lookups by address and host name ignore the login state.
  s->active = false;
  EXPECT_EQ(pool.FindByAddress("127.0.0.1", 8310), s);
  EXPECT_EQ(pool.FindByAddress("127.0.0.1", 8311), nullptr);
  EXPECT_EQ(pool.FindByHostName("qor.local", 8310), nullptr);
  s->SetHostName("qor.local");
  EXPECT_EQ(pool.FindByHostName("qor.local", 8310), s);
  // A name that is only a prefix of the registered one must not match.
  EXPECT_EQ(pool.FindByHostName("qor.loca", 8310), nullptr);
  EXPECT_EQ(pool.FindByHostName("qor.local", 8311), nullptr)
      << "the same host on another port is another server";
  // One reference each from Resolve, FindByAddress and FindByHostName makes three. The lookups
  // that returned null added none.
  EXPECT_EQ(s->GetRefCount(), 3u);
  pool.Release(s);
  pool.Release(s);
  pool.Release(s);
  EXPECT_EQ(s->GetRefCount(), 0u);
  pool.DeleteAll();
  EXPECT_EQ(pool.FindByAddress("127.0.0.1", 8310), nullptr);
}

// What a connect finds registered: two servers, one known by address only (10.0.0.1:8310),
// one under the name "cam.site" at 10.0.0.2:8310.
TEST(ServerPoolReconcile, TellsDuplicatesFromStaleRegistrations) {
  using Known = ServerPool::Known;
  // One connect attempt and the expected verdict. A null hostName means that only the address is
  // known, and stale lists the ids of registrations the attempt has shown to be outdated.
  struct Case {
    const char* name;
    const char* hostName;
    const char* ip;
    int32_t port;
    Known kind;
    int32_t found;  // id of the registration reported, 0 for none
    std::vector<int32_t> stale;
  };
  const Case cases[] = {
      {"DottedUnknown", nullptr, "10.0.0.9", 8310, Known::kNone, 0, {}},
      {"DottedKnown", nullptr, "10.0.0.1", 8310, Known::kRegistered, 1, {}},
      {"NameOfAnAddressKnownWithoutOne", "cam.lobby", "10.0.0.1", 8310, Known::kAdoptedName, 1, {}},
      {"SameNameSameAddress", "cam.site", "10.0.0.2", 8310, Known::kSameName, 2, {}},
      {"SameNameOtherPort", "cam.site", "10.0.0.2", 8311, Known::kNone, 0, {}},
      {"NameMovedToANewAddress", "cam.site", "10.0.0.7", 8310, Known::kNone, 0, {2}},
      {"AddressKnownUnderAnotherName", "cam.other", "10.0.0.2", 8310, Known::kNone, 0, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own pool, because adopting a name changes the registered server.
    ServerPool pool;
    auto* byAddress = new TestServer(1, "10.0.0.1", 8310, "u", "p");
    auto* named = new TestServer(2, "10.0.0.2", 8310, "u", "p");
    named->SetHostName("cam.site");
    ASSERT_EQ(pool.Add(byAddress), 0);
    ASSERT_EQ(pool.Add(named), 0);

    ServerPool::KnownServer known = pool.Reconcile(c.hostName, c.ip, c.port);
    EXPECT_EQ(known.kind, c.kind);
    EXPECT_EQ(known.server != nullptr ? known.server->GetId() : 0, c.found);
    EXPECT_EQ(known.stale, c.stale);
    // Also reached when nothing was found, so Release has to accept a null server.
    pool.Release(known.server);
    EXPECT_EQ(byAddress->GetRefCount() + named->GetRefCount(), 0u) << "every reference is given back";
    if (c.kind == Known::kAdoptedName) {
      EXPECT_EQ(byAddress->GetHostName(), c.hostName);
    }
    pool.DeleteAll();
  }
}

TEST(ServerPoolAdd, RefusesAnActiveDuplicateOnly) {
  ServerPool pool;
  auto* first = new TestServer(10000, "127.0.0.1", 8310, "u", "p");
  ASSERT_EQ(pool.Add(first), 0);
  // The address differs, so the refusal rests on the id alone. The object can live on the stack
  // because the pool does not take it.
  TestServer duplicate(10000, "127.0.0.2", 8310, "u", "p");
  EXPECT_EQ(pool.Add(&duplicate), -1);
  EXPECT_EQ(duplicate.GetPool(), nullptr);
  EXPECT_EQ(first->GetRefCount(), 0u) << "the check's reference is given back";

  first->active = false;
  auto* second = new TestServer(10000, "127.0.0.3", 8310, "u", "p");
  EXPECT_EQ(pool.Add(second), 0) << "an inactive holder of the id does not block it";
  pool.DeleteAll();
}

TEST(ServerPoolDelete, DestroyedServerLeavesItsPoolAndDeleteAfterwardsFails) {
  ServerPool pool;
  auto* s = new TestServer(20000, "127.0.0.1", 9000, "u", "p");
  ASSERT_EQ(pool.Add(s), 0);
  delete s;
  EXPECT_EQ(pool.Delete(20000, true), -1);
  ServerInfoList infos;
  pool.GetAllServerInfos(infos);
  EXPECT_TRUE(infos.empty());

  auto* t = new TestServer(30000, "127.0.0.1", 9000, "a-user", "pw");
  pool.Add(t);
  pool.GetAllServerInfos(infos);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos.front()->id, 30000);
  EXPECT_STREQ(infos.front()->name, "Unknown Server");
  EXPECT_STREQ(infos.front()->user, "a-user");
  for (auto* i : infos) delete i;
  // With true the server is only unregistered and stays alive, which is why t can still be read
  // and must be deleted here.
  EXPECT_EQ(pool.Delete(30000, true), 0);
  EXPECT_EQ(t->GetPool(), nullptr);
  delete t;
}

TEST(ServerDeletion, ClearsGroupBackPointersAndRemovesCamerasFromPool) {
  CameraPool pool;
  auto* server = new TestServer(10000, "127.0.0.1", 8310, "u", "p");
  auto* g = new CameraGroup(1, 10000, "g", "", 0);
  server->AddGroup(g);
  Camera* c = AddPooled(g, pool, 33);
  EXPECT_EQ(server->FindGroupOfCamera(33), g);
  EXPECT_EQ(c->GetHostServer(), server);
  server->DecrRefCount();
  delete server;
  EXPECT_EQ(pool.Find(33), nullptr);
}

// The assert handler below captures nothing, so it reaches the collected messages through this
// function.
std::vector<std::string>& Asserts() {
  static std::vector<std::string> v;
  return v;
}

TEST(ReferenceCount, DecrementingZeroIsReportedAndDoesNotWrap) {
  plat::SetAssertHandler([](const char* m) { Asserts().push_back(m); });
  TestServer s(10000, "127.0.0.1", 8310, "u", "p");
  EXPECT_EQ(s.IncrRefCount(), 1u);
  EXPECT_EQ(s.DecrRefCount(), 0u);
  EXPECT_EQ(s.DecrRefCount(), 0u);
  // The handler is reset before the fatal check, which could otherwise leave the test with it
  // still installed.
  plat::SetAssertHandler(nullptr);
  // The count goes 1, 0, 0, and only the second decrement, made at zero, is reported.
  ASSERT_EQ(Asserts().size(), 1u);
  EXPECT_NE(Asserts()[0].find("_Assert: "), std::string::npos);
  EXPECT_EQ(s.GetRefCount(), 0u);
}

// A session disconnected while two callers hold it stays alive until both give their
// references back, then deletes itself.
TEST(DeferredDeletion, KilledSessionWaitsForItsReferences) {
  VennetTimings t;
  t.startupSettleMsec = 20;
  t.retryMsec = 50;
  // The shortened timings are set before GetInstance and before the session is created.
  Vennet::SetTimingsForTest(t);
  Vennet* facade = Vennet::GetInstance();
  ServerPool* pool = facade->GetServerPool();
  CameraPool* cameras = facade->GetCameraPool();

  // Allocated on the heap because the session ends by deleting itself.
  auto* engine = new ServerEngine(facade, 10000, "127.0.0.1", 1, "u", "p");
  // The camera's pool entry shows whether the session still exists.
  auto* g = new CameraGroup(1, 10000, "g", "", 0);
  engine->AddGroup(g);
  AddPooled(g, *cameras, 77);
  // Resolve returns active servers only, so the flag is set by hand to let the two lookups below
  // succeed.
  engine->bIsActive = 1;
  ASSERT_EQ(pool->Add(engine), 0);
  Server* a = pool->Resolve(10000);
  Server* b = pool->Resolve(10000);
  ASSERT_EQ(a, engine);
  ASSERT_EQ(b, engine);

  // With false the session is told to end, but the two references taken above keep the object
  // valid, so engine may still be read below.
  ASSERT_EQ(pool->Delete(10000, false), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(cameras->Find(77), nullptr) << "deleted while referenced";
  EXPECT_FALSE(engine->IsActive());
  pool->Release(a);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(cameras->Find(77), nullptr) << "deleted while referenced";
  // This gives back the last reference, so engine, a and b must not be touched afterwards. From
  // here on only the camera's pool entry is examined.
  pool->Release(b);
  bool gone = false;
  // Polls for up to 200 times 20 ms, about 4 seconds, and stops as soon as the entry is gone,
  // since the deletion happens on its own time.
  for (int i = 0; i < 200 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gone = cameras->Find(77) == nullptr;
  }
  EXPECT_TRUE(gone) << "the session did not delete itself after the last release";
  Vennet::ReleaseInstance();
}

}  // namespace
