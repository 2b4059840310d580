// Argument parsing and command-line building of qorcli: everything decided before the network.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "ProtocolText.h"

namespace qorcli {
namespace {

// Lets the tests write argument lists as bare literals. The lists start with the first real
// argument, without a program name.
std::vector<std::string> Words(std::initializer_list<const char*> list) {
  return std::vector<std::string>(list.begin(), list.end());
}

TEST(GlobalOptions, DefaultsAndCommandArguments) {
  GlobalOptions o;
  std::string err;
  // Option parsing stops at the first word that is no option, here "cameras"; whatever follows is
  // handed on unread in args.
  ASSERT_TRUE(ParseGlobalOptions(Words({"cameras", "2", "--json"}), &o, &err)) << err;
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 8310);
  EXPECT_EQ(o.user, "admin");
  EXPECT_EQ(o.connectType, 1);
  EXPECT_FALSE(o.json);  // after the command it belongs to the command
  EXPECT_EQ(o.command, "cameras");
  EXPECT_EQ(o.args, Words({"2", "--json"}));
}

TEST(GlobalOptions, EveryOptionInBothSpellings) {
  GlobalOptions o;
  std::string err;
  // Mixes the "--name value" and "--name=value" forms, so both paths have to find the value.
  ASSERT_TRUE(ParseGlobalOptions(Words({"--server", "10.1.2.3:9000", "--user=guest", "--transport", "tcp",
                                        "--json", "--password-file=/tmp/pw", "info"}),
                                 &o, &err))
      << err;
  EXPECT_EQ(o.host, "10.1.2.3");
  EXPECT_EQ(o.port, 9000);
  EXPECT_EQ(o.user, "guest");
  // Selected by "tcp"; without the option the value is 1.
  EXPECT_EQ(o.connectType, 2);
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.passwordFile, "/tmp/pw");
  EXPECT_EQ(o.command, "info");
}

TEST(GlobalOptions, RefusedArguments) {
  // reasonPart is a fragment of the message, so the wording around it may change without breaking
  // the test.
  struct Case {
    std::vector<std::string> argv;
    const char* reasonPart;
  };
  const Case cases[] = {
      {Words({"--password", "s3cret", "info"}), "QOR_PASSWORD"},
      {Words({"--password=s3cret", "info"}), "QOR_PASSWORD"},
      {Words({"--transport", "sctp", "info"}), "udp or tcp"},
      {Words({"--user", "", "info"}), "1 to 32"},
      {Words({"--user", "abcdefghijklmnopqrstuvwxyz0123456", "info"}), "1 to 32"},  // 33 characters
      {Words({"--server"}), "needs a value"},
      {Words({"--server", "host:0", "info"}), "port 1..65535"},
      {Words({"--verbose", "info"}), "unknown option"},
      {Words({"--json"}), "no command"},
  };
  for (const Case& c : cases) {
    GlobalOptions o;
    std::string err;
    EXPECT_FALSE(ParseGlobalOptions(c.argv, &o, &err)) << c.argv[0];
    EXPECT_NE(err.find(c.reasonPart), std::string::npos) << err;
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << "a refused password must not be echoed: " << err;
  }
}

TEST(ServerAddress, Forms) {
  // Without a port the default 8310 applies. Ports run from 1 to 65535, and a second colon, an
  // empty host or an empty port is refused.
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"qor.example", true, "qor.example", 8310},
      {"127.0.0.1:9000", true, "127.0.0.1", 9000},
      {"h:65535", true, "h", 65535},
      {"h:65536", false, "", 0},
      {"h:", false, "", 0},
      {":8310", false, "", 0},
      {"a:b:1", false, "", 0},
      {"h:12x", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host, err;
    int port = 0;
    EXPECT_EQ(ParseServer(c.text, &host, &port, &err), c.ok) << c.text;
    // The outputs are compared only after success; the host and port of the failing rows are
    // fillers.
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(ChannelRef, FormsAndChannelWord) {
  // The number before the colon fills the low 16 bits and the one after it the bits above: "3:1"
  // is 1 * 65536 + 3 = 0x010003. The hexadecimal form gives the word directly, with at most six
  // digits. "0x010000" is refused because its low 16 bits are 0, just as a plain "0" is.
  struct Case {
    const char* text;
    bool ok;
    uint32_t word;
  };
  const Case cases[] = {
      {"3", true, 0x000003},
      {"3:1", true, 0x010003},
      {"65535:255", true, 0xFF'FFFF},
      {"0x010003", true, 0x010003},
      {"0X2", true, 0x000002},
      {"0", false, 0},
      {"65536", false, 0},
      {"3:256", false, 0},
      {"3:", false, 0},
      {"-3", false, 0},
      {"0x", false, 0},
      {"0x1000003", false, 0},  // 7 digits
      {"0x010000", false, 0},
      {"0xg1", false, 0},
      {"abc", false, 0},
  };
  for (const Case& c : cases) {
    ChannelRef ref;
    std::string err;
    EXPECT_EQ(ParseChannel(c.text, &ref, &err), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ref.Word(), c.word) << c.text;
    } else {
      // A refusal must come with a reason for the user.
      EXPECT_FALSE(err.empty()) << c.text;
    }
  }
}

TEST(CommandOptions, SecondsOutAndPositional) {
  CommandOptions o;
  std::string err;
  // The second flag decides whether --out is accepted: it is true here and false in the calls
  // below, where --out is refused.
  ASSERT_TRUE(ParseCommandOptions(Words({"3:1", "--seconds", "7", "--out=f.bin"}), true, true, &o, &err))
      << err;
  EXPECT_EQ(o.positional, Words({"3:1"}));
  // value_or turns a missing value into an ordinary mismatch; reading an empty optional would be
  // undefined or throw.
  EXPECT_EQ(o.seconds.value_or(0), 7);
  EXPECT_EQ(o.out.value_or(""), "f.bin");

  // After "--" everything is a word, even if it looks like an option.
  ASSERT_TRUE(ParseCommandOptions(Words({"--", "--seconds"}), true, false, &o, &err)) << err;
  EXPECT_EQ(o.positional, Words({"--seconds"}));
  // The same object held 7 seconds from the first call, so the parser has to reset its output
  // rather than add to it.
  EXPECT_FALSE(o.seconds.has_value());

  // Zero, a fraction, a missing value, a forbidden option and an unknown one.
  for (auto bad : {Words({"--seconds", "0"}), Words({"--seconds", "1.5"}), Words({"--seconds"}),
                   Words({"--out", "x"}) /* not allowed here */, Words({"--json"})}) {
    EXPECT_FALSE(ParseCommandOptions(bad, true, false, &o, &err)) << bad[0];
  }
}

class PasswordTest : public ::testing::Test {
 protected:
  // Runs after a failed test too. The result is ignored because a test need not have created the
  // file.
  void TearDown() override { std::remove(path_.c_str()); }
  // The temporary stream closes at the end of the statement, so the content is in the file before
  // LoadPassword opens it. Binary mode keeps CR LF exactly as given.
  void Write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  // The process id keeps test processes that run at the same time from sharing a file.
  std::string path_ = ::testing::TempDir() + "qorcli_pw_test." + std::to_string(getpid());
};

TEST_F(PasswordTest, FileFirstLineWinsOverEnvironment) {
  // The line ends in CR LF, and neither byte may become part of the password.
  Write("from-file\r\nsecond line\n");
  std::string pw, err;
  ASSERT_TRUE(LoadPassword(path_, "from-env", &pw, &err)) << err;
  EXPECT_EQ(pw, "from-file");
}

TEST_F(PasswordTest, EnvironmentAndFailures) {
  std::string pw, err;
  ASSERT_TRUE(LoadPassword("", "from-env", &pw, &err));
  EXPECT_EQ(pw, "from-env");
  ASSERT_TRUE(LoadPassword("", "", &pw, &err));  // set but empty is a password too
  EXPECT_EQ(pw, "");

  // A null pointer stands for a variable that is not set, unlike the empty string above.
  EXPECT_FALSE(LoadPassword("", nullptr, &pw, &err));
  EXPECT_NE(err.find("QOR_PASSWORD"), std::string::npos);
  // A file that was named but cannot be read is an error; the value "x" is not used as a fallback.
  EXPECT_FALSE(LoadPassword(path_ + ".missing", "x", &pw, &err));
  const std::string tooLong(33, 'p');
  EXPECT_FALSE(LoadPassword("", tooLong.c_str(), &pw, &err));
  // The message must not repeat the refused password.
  EXPECT_EQ(err.find(tooLong), std::string::npos);
}

TEST(CameraCommandLine, KeywordFormGetsSequenceNumberAndCameraFirst) {
  std::string line, err;
  // Sequence number 41 goes after the keyword, then a comma, then camera 3 as the first parameter.
  ASSERT_TRUE(BuildCameraCommandLine(3, Words({"TREADCONFIG"}), 41, &line, &err)) << err;
  EXPECT_EQ(line, "TREADCONFIG 41, 3\r\n");
  // The keyword is matched without regard to case and written in capitals.
  ASSERT_TRUE(BuildCameraCommandLine(12, Words({"tsetid", "a", "b"}), 7, &line, &err)) << err;
  EXPECT_EQ(line, "TSETID 7, 12 a b\r\n");
}

TEST(CameraCommandLine, WholeLineIsKeptAsGiven) {
  std::string line, err;
  // The words already carry "500,", a sequence number with its comma, so neither 41 nor camera 3
  // is inserted.
  ASSERT_TRUE(BuildCameraCommandLine(3, Words({"TREADCONFIG", "500,", "9"}), 41, &line, &err)) << err;
  EXPECT_EQ(line, "TREADCONFIG 500, 9\r\n");
}

TEST(CameraCommandLine, Refused) {
  const std::vector<std::string> cases[] = {
      Words({}),
      Words({"NOSUCHCMD"}),
      Words({"INVALID"}),
      Words({"TREADCONFIG", "x\r\nQUIT"}),  // a line break would smuggle in a second command
      Words({"TSETID", "tab\there"}),
      {"TSETID", std::string(64, 'w')},  // the receiver would cut it to 63
  };
  for (const auto& words : cases) {
    // Filled in beforehand to show that a refusal leaves the output alone.
    std::string line = "unchanged", err;
    // back() on an empty vector is undefined, and the first row has no words.
    EXPECT_FALSE(BuildCameraCommandLine(3, words, 1, &line, &err)) << (words.empty() ? "" : words.back());
    EXPECT_EQ(line, "unchanged");
    EXPECT_FALSE(err.empty());
  }
}

TEST(Parameter, OneProtocolParameterOnly) {
  std::string err;
  EXPECT_TRUE(CheckParameter("user", "alice", &err));
  // 63 characters is the longest parameter that the line parser keeps whole.
  EXPECT_TRUE(CheckParameter("user", std::string(63, 'a'), &err));
  // A space would split the value into two parameters, and a line break would end the command and
  // begin another.
  for (const std::string& bad : {std::string(""), std::string(64, 'a'), std::string("a b"),
                                 std::string("a,b"), std::string("a\r\nKILLUSER 1, b")}) {
    EXPECT_FALSE(CheckParameter("user", bad, &err)) << bad;
  }
}

}  // namespace
}  // namespace qorcli
