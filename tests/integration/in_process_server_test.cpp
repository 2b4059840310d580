// The "useqordll" marker beside the server link library makes start-up load the simulator
// library from the same folder and start it in-process; a login then reaches it like any
// server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "testsupport/loopback.h"
#include "vennet/Vennet.h"

namespace {

using testsupport::FreeLoopbackPortWithNeighbour;

// Files beside the library for the length of the start-up; removed on every path.
class FileBesideLibrary {
 public:
  FileBesideLibrary(const std::string& name, const std::string& content)
      : fPath(plat::JoinPath(plat::ModuleDirOf(reinterpret_cast<const void*>(&Vennet::Initialize)), name)) {
    std::ofstream(fPath) << content;
  }
  ~FileBesideLibrary() { std::remove(fPath.c_str()); }

 private:
  std::string fPath;
};

TEST(InProcessServer, MarkerLoadsTheSimulatorLibraryAndALoginReachesIt) {
  const uint16_t control = FreeLoopbackPortWithNeighbour(1);  // the directory port is control + 1
  const uint16_t info = FreeLoopbackPortWithNeighbour(-1);    // the media link port is info - 1
  ASSERT_NE(control, 0);
  ASSERT_NE(info, 0);
  {
    FileBesideLibrary config("qor-server.json", R"({"server": {"name": "In-process Qor", "controlPort": )" +
                                                    std::to_string(control) + R"(, "infoPort": )" +
                                                    std::to_string(info) +
                                                    R"(}, "users": [{"name": "admin", "password": "inproc"}],
                                 "groups": [{"id": 1, "name": "G"}],
                                 "cameras": [{"id": 3, "group": 1, "name": "C"}]})");
    FileBesideLibrary marker("useqordll", "");
    ASSERT_NE(Vennet::GetInstance(), nullptr);
  }
  Vennet* vn = Vennet::GetInstance();
  tagServerInfo info_{};
  ASSERT_EQ(vn->Connect("127.0.0.1", control, "admin", "inproc", &info_, VN_CONNECT_UDP), VN_SUCCESS);
  EXPECT_STREQ(info_.name, "In-process Qor");
  CameraGroupInfoList* groups = vn->GetAllCamerGroupInfoInServer(info_.id);
  ASSERT_NE(groups, nullptr);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_STREQ(groups->front()->name, "G");
  vn->DeleteList(groups);
  EXPECT_EQ(vn->DisconnectServer(info_.id), VN_SUCCESS);
  Vennet::ReleaseInstance();
}

}  // namespace
