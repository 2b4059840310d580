// Configuration parsing and validation, and the password transform.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>

#include "qorserver/Simulator.h"

namespace {

using qorsim::SimConfig;

// Checks that configuration text turns into the expected SimConfig, that bad input is refused with
// a message naming the field, and that the password transform gives known digests. Text goes
// through ParseConfig, or through LoadConfigFile when it comes from disk, while a struct filled in
// by hand goes to ValidateConfig and to Simulator::Start. Good input is compared value by value.
// Bad input is matched on a part of the error message, so wording outside that part can change
// without breaking a test, but field paths such as users[0].password cannot.
TEST(SimConfig, DemoTextParsesToTheDemoConfiguration) {
  SimConfig parsed;
  std::string error;
  ASSERT_TRUE(qorsim::ParseConfig(qorsim::DemoConfigJson(), &parsed, &error)) << error;
  const SimConfig demo = qorsim::DemoConfig();
  ASSERT_EQ(demo.users.size(), parsed.users.size());
  EXPECT_EQ("admin", demo.users[0].name);
  EXPECT_FALSE(demo.users[0].password.empty());
  EXPECT_EQ(2u, demo.groups.size());
  ASSERT_GE(demo.cameras.size(), 3u);
  // The camera name is streamed into both checks so that a failure inside the loop tells which
  // camera caused it.
  for (const auto& cam : demo.cameras) {
    EXPECT_GE(cam.channels.size(), 1u) << cam.name;
    EXPECT_LE(cam.channels.size(), 2u) << cam.name;
  }
  EXPECT_EQ(8310, demo.controlPort);
  // Resolution given as a size maps to its class; codec names map to the time-word codes.
  EXPECT_EQ(6, demo.cameras[0].channels[0].resolution);
  EXPECT_EQ(qorsim::VideoCodec::kH265, demo.cameras[1].channels[0].codec);
  EXPECT_EQ(7, demo.cameras[1].channels[0].resolution);
  EXPECT_EQ(1, demo.cameras[3].state);
  EXPECT_FALSE(demo.cameras[0].channels[0].padShortPackets) << "frames go as made unless padding is asked for";
}

// Distinct numbers such as 9000, 9100 and 1500 make a value stored in the wrong field show up. The
// text must also pass validation: control port 9000 and info port 9100 give derived ports 9001 and
// 9099, so all four differ. Camera id 65535 and fps 60 sit at the top of their allowed ranges, and
// the camera's group 4 is present in the groups list.
TEST(SimConfig, FullExampleReadsEveryField) {
  const char* text = R"({
    "server": {"name": "S1", "state": 2, "bind": "127.0.0.2", "controlPort": 9000, "infoPort": 9100},
    "keepAliveTimeoutMs": 1500, "markerMode": "every",
    "users": [{"name": "u", "password": "p"}],
    "groups": [{"id": 4, "name": "G", "desc": "D", "state": 1}],
    "cameras": [{"id": 65535, "group": 4, "ip": "1.2.3.4", "name": "C", "desc": "CD", "extInfo": 9, "state": 1,
                 "channels": [{"id": 3, "name": "N", "codec": "jpeg", "resolution": 1, "fps": 60,
                               "bitrateKbps": 100, "keyFrameInterval": 4, "videoType": 8, "padShortPackets": true,
                               "source": "loop", "loopSeconds": 2, "latencyClass": 3, "reference": "/tmp/ref",
                               "faults": {"lossPercent": 2.5, "reorderWindowMs": 40},
                               "audio": {"codec": "aac", "sampleRate": 16000, "channels": 2, "signal": "speech",
                                         "unitsPerPacket": 3}}]}]})";
  SimConfig c;
  std::string error;
  ASSERT_TRUE(qorsim::ParseConfig(text, &c, &error)) << error;
  EXPECT_EQ("S1", c.serverName);
  EXPECT_EQ(2, c.serverState);
  EXPECT_EQ("127.0.0.2", c.bindAddress);
  EXPECT_EQ(9000, c.controlPort);
  EXPECT_EQ(9100, c.infoPort);
  EXPECT_EQ(1500, c.keepAliveTimeoutMs);
  // Settings with a fixed set of choices are words in the text. A word outside the set is refused,
  // as the "sometimes" row of the error table shows.
  EXPECT_EQ(qorsim::MarkerMode::kEveryFrame, c.markerMode);
  // Fatal on purpose: the next line indexes cameras[0], which must not happen on an empty vector.
  // The channel count is guarded in the same way.
  ASSERT_EQ(1u, c.cameras.size());
  const auto& cam = c.cameras[0];
  EXPECT_EQ(65535, cam.id);
  EXPECT_EQ(4, cam.groupId);
  EXPECT_EQ("1.2.3.4", cam.ip);
  EXPECT_EQ(9, cam.extInfo);
  ASSERT_EQ(1u, cam.channels.size());
  EXPECT_EQ(3, cam.channels[0].id);
  EXPECT_EQ(qorsim::VideoCodec::kJpeg, cam.channels[0].codec);
  EXPECT_EQ(1, cam.channels[0].resolution);
  // The text gives only resolution class 1; the width and height are filled in from that class,
  // here 176 by 144.
  EXPECT_EQ(176, cam.channels[0].width);
  EXPECT_EQ(144, cam.channels[0].height);
  EXPECT_EQ(qorsim::VideoSource::kLoop, cam.channels[0].source);
  EXPECT_EQ(2, cam.channels[0].loopSeconds);
  EXPECT_EQ(3, cam.channels[0].latencyClass);
  EXPECT_EQ("/tmp/ref", cam.channels[0].referenceDir);
  // 2.5 has an exact binary representation, so comparing with == is reliable here.
  EXPECT_EQ(2.5, cam.channels[0].faults.lossPercent);
  EXPECT_EQ(40, cam.channels[0].faults.reorderWindowMs);
  EXPECT_EQ(60, cam.channels[0].fps);
  EXPECT_EQ(100, cam.channels[0].bitrateKbps);
  EXPECT_EQ(4, cam.channels[0].keyFrameInterval);
  EXPECT_EQ(8, cam.channels[0].videoType);
  EXPECT_TRUE(cam.channels[0].padShortPackets);
  // The nested "audio" object has no struct of its own here: its codec, sampleRate and channels
  // land in audio-prefixed fields of the channel.
  EXPECT_EQ(qorsim::AudioCodec::kAac, cam.channels[0].audioCodec);
  EXPECT_EQ(16000, cam.channels[0].audioSampleRate);
  EXPECT_EQ(2, cam.channels[0].audioChannels);
  EXPECT_EQ(qorsim::AudioSignal::kSpeech, cam.channels[0].audioSignal);
  EXPECT_EQ(3, cam.channels[0].audioUnitsPerPacket);
}

// Both pointers refer to string literals, which live for the whole program, so GoogleTest can copy
// the rows freely.
struct BadCase {
  const char* json;
  const char* expected;  // part of the error message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// BadCase. Without it a failing row would be shown as raw bytes instead of its JSON.
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.json;
}

class SimConfigErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(SimConfigErrors, AreRefusedWithAMessageNamingTheField) {
  SimConfig c;
  // Set before the call so that the last check can tell whether a refused text wrote anything into
  // the struct.
  c.serverName = "untouched";
  std::string error;
  EXPECT_FALSE(qorsim::ParseConfig(GetParam().json, &c, &error));
  EXPECT_NE(std::string::npos, error.find(GetParam().expected)) << error;
  EXPECT_EQ("untouched", c.serverName);  // output left alone on failure
}

// Builds a document with one valid group, camera and channel, and splices extra in after the
// channel's name by joining adjacent literals. So extra must be a string literal and start with a
// comma: ,"fps":0 yields "name":"n","fps":0}]}]}. The rest of the document is kept valid so that
// the spliced field is what gets refused.
#define CAM(extra)                                                                                           \
  R"({"groups":[{"id":1,"name":"g"}],"cameras":[{"id":1,"group":1,"name":"c","channels":[{"name":"n")" extra \
  "}]}]}"

// Several port rows depend on derived ports: the directory port is the control port plus 1 and the
// media link port is the info port minus 1. Control port 65535 would therefore need 65536, info
// port 1 would leave 0, and 9000 with 9002 makes both derived ports 9001. The long password has 33
// characters, one over the limit. Rows that test a reference or a duplicate keep the other entries
// valid, so the expected message is the one that comes out.
INSTANTIATE_TEST_SUITE_P(
    Table, SimConfigErrors,
    ::testing::Values(
        BadCase{"{not json", "JSON"}, BadCase{R"({"users":[{"name":"a"}]})", "users[0].password: missing"},
        BadCase{R"({"usres":[]})", "config.usres: unknown field"},
        BadCase{R"({"server":{"controlPort":70000}})", "server.controlPort"},
        BadCase{R"({"server":{"controlPort":65535}})", "directory port"},
        BadCase{R"({"server":{"infoPort":1}})", "server.infoPort"},
        BadCase{R"({"server":{"controlPort":9000,"infoPort":9002}})", "must all differ"},
        BadCase{R"({"users":[{"name":"a","password":"x"},{"name":"a","password":"y"}]})", "duplicate user"},
        BadCase{R"({"users":[{"name":"a b","password":"x"}]})", "users[0].name"},
        BadCase{R"({"users":[{"name":"a","password":"123456789012345678901234567890123"}]})",
                "users[0].password: at most 32"},
        BadCase{R"({"groups":[{"id":1,"name":"g"},{"id":1,"name":"h"}]})", "duplicate group id 1"},
        BadCase{R"({"groups":[{"id":1,"name":"g"}],"cameras":[{"id":1,"group":2,"name":"c"}]})",
                "cameras[0].group: no group with id 2"},
        BadCase{R"({"groups":[{"id":1,"name":"g"}],"cameras":[{"id":70000,"group":1,"name":"c"}]})",
                "cameras[0].id: must be 1..65535"},
        BadCase{R"({"groups":[{"id":1,"name":"g"}],"cameras":[{"id":1,"group":1,"name":"c"},)"
                R"({"id":1,"group":1,"name":"d"}]})",
                "cameras[1].id: duplicate camera id 1"},
        BadCase{CAM(R"(,"fps":0)"), "cameras[0].channels[0].fps: must be 1..60"},
        BadCase{CAM(R"(,"codec":"vp9")"), "unknown codec"},
        BadCase{CAM(R"(,"resolution":"800by600")"), "unknown resolution"},
        BadCase{CAM(R"(,"resolution":"8192x8192")"), "cameras[0].channels[0]: resolution 8192x8192"},
        BadCase{CAM(R"(,"resolution":"641x480")"), "cameras[0].channels[0]: "},
        BadCase{CAM(R"(,"resolution":9)"), "class must be 0..7"}, BadCase{CAM(R"(,"id":4)"), "must be 0..3"},
        BadCase{CAM(R"(,"videoType":3)"), "videoType"}, BadCase{CAM(R"(,"bitrateKbps":0)"), "bitrateKbps"},
        BadCase{CAM(R"(,"rsParity":6)"), "rsParity: must be 0..5"},
        BadCase{CAM(R"(,"source":"camera")"), "channels[0].source"},
        BadCase{CAM(R"(,"latencyClass":8)"), "latencyClass: must be 0..7"},
        BadCase{CAM(R"(,"faults":{"lossPercent":101})"), "channels[0].faults.lossPercent: must be 0..100"},
        BadCase{CAM(R"(,"faults":{"loss":1})"), "channels[0].faults.loss"},
        BadCase{CAM(R"(,"audio":{"codec":"mp3"})"), "unknown audio codec \"mp3\""},
        BadCase{CAM(R"(,"audio":{"codec":"aac","sampleRate":96000})"), "channels[0].audio: "},
        BadCase{CAM(R"(,"audio":{"codec":"amr","channels":2})"), "channels[0].audio: "},
        BadCase{CAM(R"(,"audio":{"codec":"g711a","frameMs":40})"), "audio.frameMs: unknown field"},
        BadCase{CAM(R"(,"audio":{"codec":"g711a","unitsPerPacket":9})"), "unitsPerPacket: must be 1..8"},
        BadCase{R"({"markerMode":"sometimes"})", "markerMode"},
        BadCase{R"({"keepAliveTimeoutSec":0})", "keepAlive"}));

TEST(SimConfig, LoadConfigFileReportsMissingFileAndPrefixesErrorsWithThePath) {
  std::string error;
  SimConfig c;
  EXPECT_FALSE(qorsim::LoadConfigFile("/nonexistent/qor.json", &c, &error));
  EXPECT_NE(std::string::npos, error.find("/nonexistent/qor.json")) << error;

  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's file.
  const std::string path = ::testing::TempDir() + "qorsim_bad." + std::to_string(getpid()) + ".json";
  {
    // The inner scope closes the stream, which flushes the text to disk before LoadConfigFile
    // opens the file.
    std::ofstream out(path);
    out << R"({"server":{"state":"high"}})";
  }
  // The error string still holds the first failure's message, so looking for the new path also
  // proves that it was replaced.
  EXPECT_FALSE(qorsim::LoadConfigFile(path, &c, &error));
  EXPECT_NE(std::string::npos, error.find(path)) << error;
  EXPECT_NE(std::string::npos, error.find("server.state: must be an integer")) << error;
  std::remove(path.c_str());
}

TEST(SimConfig, ValidateCatchesBadStructsBuiltInCode) {
  SimConfig c;
  // The group has to exist, or the camera's groupId would be an error of its own beside the
  // duplicate channel this test is after.
  c.groups = {{1, "g", "", 0}};
  qorsim::CameraConfig cam;
  cam.id = 5;
  cam.groupId = 1;
  cam.name = "c";
  qorsim::ChannelConfig ch;
  ch.name = "n";
  // Both copies keep the default id, so they collide inside one camera.
  cam.channels = {ch, ch};  // two channels with id 0
  c.cameras = {cam};
  std::string error;
  EXPECT_FALSE(qorsim::ValidateConfig(c, &error));
  EXPECT_NE(std::string::npos, error.find("duplicate channel id 0")) << error;
  // Start refuses the same configuration instead of serving it.
  qorsim::Simulator sim(c);
  // The constructor accepts the bad struct; the refusal comes from Start, which returns false and
  // leaves the simulator not running.
  EXPECT_FALSE(sim.Start(&error));
  EXPECT_FALSE(sim.IsRunning());
}

// Reference digests computed with an independent MD5 implementation.
TEST(TransformPassword, Is28LowercaseHexDigitsOfSaltedMd5) {
  // The result is shorter than a full MD5 in hex: 28 digits stand for 14 bytes, where the whole
  // digest has 16 bytes and 32 digits.
  EXPECT_EQ("2c1b4f4417b2f52bcb416e28d4aa", qorsim::TransformPassword("admin123"));
  EXPECT_EQ("b6b6392c49ed924bbfa7d33f28f3", qorsim::TransformPassword("secret"));
}

}  // namespace
