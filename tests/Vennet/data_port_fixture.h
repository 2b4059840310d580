// The fixture of the information-port tests: a registered server per test whose port is
// pointed at the test's scripted peer.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "data_peer.h"

namespace datapeer {

class DataPortTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseShortTimings(800);
    Vennet::GetInstance();
  }
  void SetUp() override {
    vn = Vennet::GetInstance();
    id = NextTestServerId();
    server = std::make_unique<RegisteredServer>(id, "operator", 0);
    ASSERT_TRUE(server->ok());
  }
  void TearDown() override {
    // Every exchange gives its server reference back, whatever happened.
    EXPECT_EQ((*server)->GetRefCount(), 0u);
    server.reset();
  }
  void UsePeer(const ScriptedPeer& peer) { (*server)->infoPort = peer.port(); }

  Vennet* vn = nullptr;
  int32_t id = 0;
  std::unique_ptr<RegisteredServer> server;
};

}  // namespace datapeer
