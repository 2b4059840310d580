// "rtspgw.xml": what the gateway reads from it and the exact messages for a bad file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "orbelle/gateway/GatewayConfig.h"
#include "platform/paths.h"
#include "testsupport/files.h"

namespace orbelle {
namespace {

// Serves as text for the messages; the XML itself is passed to the parser as a string.
const char* const kPath = "/opt/orbelle/rtspgw.xml";
const char* const kPassword = "s3cret-Pa55";

using Attributes = std::map<std::string, std::string>;

// Holds the required attributes plus the optional aac:hz, and leaves out the optional limits so
// that their defaults apply. Each call returns a new map, so a test can erase or overwrite entries
// freely.
Attributes GoodAttributes() {
  return {{"port:rtsp", "8554"},   {"port:rtp", "6970"},    {"format:video", "h264"},
          {"format:audio", "aac"}, {"aac:hz", "16000"},     {"qor:ip", "127.0.0.1"},
          {"qor:port", "7000"},    {"qor:usr", "operator"}, {"qor:pwd", kPassword}};
}

// Attributes come out sorted by name, because that is how std::map iterates, not in the order
// GoodAttributes lists them. Values are inserted without escaping, so a test value must not
// contain a double quote, an ampersand or a less-than sign. Prefixes such as port: are not
// declared as namespaces, and the parser has to accept them like that.
std::string Document(const Attributes& attributes) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rtspgw";
  for (const auto& [name, value] : attributes) xml += " " + name + "=\"" + value + "\"";
  return xml + " />\n";
}

// Keeps the three outputs of one parse together. The message is filled on success too, with the
// line that reports the chosen payload numbers and the AAC rate.
struct Parsed {
  ConfigResult result;
  GatewayConfig config;
  std::string message;
};

Parsed Parse(const Attributes& attributes) {
  Parsed parsed;
  parsed.result = ParseGatewayConfig(Document(attributes), kPath, &parsed.config, &parsed.message);
  return parsed;
}

TEST(GatewayConfig, ReadsEveryAttribute) {
  Parsed parsed = Parse(GoodAttributes());
  ASSERT_EQ(parsed.result, ConfigResult::kOk) << parsed.message;
  EXPECT_EQ(parsed.message, "video=97 audio=98 aac_sample_rate=16000\n");
  EXPECT_EQ(parsed.config.rtspPort, 8554);
  EXPECT_EQ(parsed.config.rtpPort, 6970);
  EXPECT_EQ(parsed.config.videoPayload, 97);
  EXPECT_EQ(parsed.config.audioPayload, 98);
  EXPECT_EQ(parsed.config.aacHz, 16000);
  EXPECT_EQ(parsed.config.qorIp, "127.0.0.1");
  EXPECT_EQ(parsed.config.qorPort, 7000);
  EXPECT_EQ(parsed.config.qorUser, "operator");
  EXPECT_EQ(parsed.config.qorPassword, kPassword);
}

TEST(GatewayConfig, TheElementNameIsNotChecked) {
  GatewayConfig config;
  std::string message;
  std::string xml = Document(GoodAttributes());
  // Document writes the element name once, and only the opening text needs replacing because the
  // element closes itself with />.
  xml.replace(xml.find("<rtspgw"), 7, "<config");
  EXPECT_EQ(ParseGatewayConfig(xml, kPath, &config, &message), ConfigResult::kOk) << message;
}

TEST(GatewayConfig, AacRateDefaultsTo8000) {
  Attributes attributes = GoodAttributes();
  // Absence is what selects the default. A value that is present but bad, such as "0" or "44.1k",
  // is rejected instead of falling back to 8000.
  attributes.erase("aac:hz");
  Parsed parsed = Parse(attributes);
  ASSERT_EQ(parsed.result, ConfigResult::kOk);
  EXPECT_EQ(parsed.config.aacHz, 8000);
  EXPECT_EQ(parsed.message, "video=97 audio=98 aac_sample_rate=8000\n");
}

TEST(GatewayConfig, TheOptionalLimitsHaveDefaultsAndCanBeSet) {
  Parsed defaults = Parse(GoodAttributes());
  ASSERT_EQ(defaults.result, ConfigResult::kOk);
  EXPECT_EQ(defaults.config.maxConnections, 256u);
  EXPECT_EQ(defaults.config.backlogBytes, 1024u * 1024);
  EXPECT_EQ(defaults.config.parse2MaxBytes, 16u * 1024 * 1024);

  Attributes attributes = GoodAttributes();
  // The connection limit is taken as a plain count, while the two -kb attributes are multiplied by
  // 1024: 4096 becomes 4194304 bytes and 64 becomes 65536.
  attributes["rtsp:max-connections"] = "32";
  attributes["rtsp:backlog-kb"] = "4096";
  attributes["serial:parse2-max-kb"] = "64";
  Parsed set = Parse(attributes);
  ASSERT_EQ(set.result, ConfigResult::kOk) << set.message;
  EXPECT_EQ(set.config.maxConnections, 32u);
  EXPECT_EQ(set.config.backlogBytes, 4096u * 1024);
  EXPECT_EQ(set.config.parse2MaxBytes, 64u * 1024);
  EXPECT_EQ(set.message, defaults.message) << "the printed line stays as it was";
}

TEST(GatewayConfig, EachMissingRequiredAttributeIsAnInvalidFormat) {
  // aac:hz and the three limits are not in this list because they may be absent. The message names
  // the file but not the attribute that is missing.
  for (const char* name : {"port:rtsp", "port:rtp", "format:video", "format:audio", "qor:ip", "qor:port",
                           "qor:usr", "qor:pwd"}) {
    SCOPED_TRACE(name);
    Attributes attributes = GoodAttributes();
    attributes.erase(name);
    Parsed parsed = Parse(attributes);
    EXPECT_EQ(parsed.result, ConfigResult::kInvalidFormat);
    EXPECT_EQ(parsed.message, std::string(kPath) + ": invalid format\n");
  }
}

TEST(GatewayConfig, BadValuesNameTheOffendingText) {
  // 0 and 65536 lie just outside the port range 1 to 65535. "80x" and "1e6" start with digits but
  // are not whole numbers in full, and the twenty nines do not fit in 64 bits. An empty port
  // counts as a bad value, not as a missing attribute, so its message is just " is invalid." with
  // nothing before the space.
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"port:rtsp", "0"},
      {"port:rtsp", "65536"},
      {"port:rtsp", "x"},
      {"port:rtsp", "80x"},
      {"port:rtsp", "-554"},
      {"port:rtsp", ""},
      {"port:rtp", "99999999999999999999"},
      {"qor:port", "0"},
      {"format:video", "mjpeg"},
      {"format:video", "h.26x"},
      {"aac:hz", "-8000"},
      {"aac:hz", "0"},
      {"aac:hz", "44.1k"},
      {"aac:hz", "1000000"},
      {"rtsp:max-connections", "0"},
      {"rtsp:max-connections", "many"},
      {"rtsp:backlog-kb", "8"},
      {"rtsp:backlog-kb", "1e6"},
      {"serial:parse2-max-kb", "0"},
      {"serial:parse2-max-kb", "99999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Attributes attributes = GoodAttributes();
    // Overwrites a value that GoodAttributes sets, or adds the attribute when it is one of the
    // optional limits.
    attributes[c.name] = c.value;
    Parsed parsed = Parse(attributes);
    EXPECT_EQ(parsed.result, ConfigResult::kInvalidValue);
    EXPECT_EQ(parsed.message, std::string(c.value) + " is invalid.\n");
  }
}

TEST(GatewayConfig, PortLimitsAreAccepted) {
  Attributes attributes = GoodAttributes();
  attributes["port:rtsp"] = "1";
  attributes["port:rtp"] = "65535";
  Parsed parsed = Parse(attributes);
  ASSERT_EQ(parsed.result, ConfigResult::kOk) << parsed.message;
  EXPECT_EQ(parsed.config.rtspPort, 1);
  EXPECT_EQ(parsed.config.rtpPort, 65535);
}

TEST(GatewayConfig, TheFirstProblemInTableOrderIsReported) {
  Attributes attributes = GoodAttributes();
  // Two problems at once: the bad port:rtp is checked before the missing qor:usr, so its value is
  // what gets reported.
  attributes["port:rtp"] = "0";
  attributes.erase("qor:usr");
  EXPECT_EQ(Parse(attributes).message, "0 is invalid.\n");

  // In the generated XML, format:video stands before the port attributes, yet the missing
  // port:rtsp is reported. The order is therefore the parser's own, not that of the document.
  attributes = GoodAttributes();
  attributes.erase("port:rtsp");
  attributes["format:video"] = "vp8";
  EXPECT_EQ(Parse(attributes).message, std::string(kPath) + ": invalid format\n");
}

TEST(GatewayConfig, FormatsAreFoundAnywhereInTheTextInAnyCase) {
  // When a text holds several known names, a fixed preference decides: "h264-not-265" gives 97 and
  // "pcm-amr-aac" gives 8. Audio that matches nothing, even an empty string, is accepted with
  // payload 0, whereas unknown video such as "mjpeg" is an invalid value. Leaving format:audio out
  // altogether is still an error.
  const struct {
    const char* video;
    const char* audio;
    int videoPayload;
    int audioPayload;
  } cases[] = {
      {"h264", "pcm", 97, 8},         {"H264", "PCMA", 97, 8},         {"avc-264", "g711-pcm", 97, 8},
      {"h265", "amr", 96, 99},        {"H.265", "AMR-NB", 96, 99},     {"hevc", "aac", 96, 98},
      {"HEVC", "mpeg4-AAC", 96, 98},  {"h264-not-265", "none", 97, 0}, {"h265", "", 96, 0},
      {"hevc", "pcm-amr-aac", 96, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.video) + "/" + c.audio);
    Attributes attributes = GoodAttributes();
    attributes["format:video"] = c.video;
    attributes["format:audio"] = c.audio;
    Parsed parsed = Parse(attributes);
    ASSERT_EQ(parsed.result, ConfigResult::kOk) << parsed.message;
    EXPECT_EQ(parsed.config.videoPayload, c.videoPayload);
    EXPECT_EQ(parsed.config.audioPayload, c.audioPayload);
  }
}

TEST(GatewayConfig, DocumentsThatDoNotParse) {
  // Empty text, a tag cut off before its end, mismatched tags and plain text. They give the same
  // result and message as a file that cannot be opened.
  for (const std::string& xml : {std::string(""), std::string("<rtspgw port:rtsp=\"8554\""),
                                 std::string("<a><b></a>"), std::string("not xml at all")}) {
    SCOPED_TRACE(xml);
    GatewayConfig config;
    std::string message;
    EXPECT_EQ(ParseGatewayConfig(xml, kPath, &config, &message), ConfigResult::kUnreadable);
    EXPECT_EQ(message, std::string("Can't load/parse ") + kPath + "\n");
  }
}

TEST(GatewayConfig, ADocumentWithoutAnElementIsAnInvalidFormat) {
  GatewayConfig config;
  std::string message;
  // A declaration and a comment get through the XML parser, so this is not kUnreadable; the
  // failure comes from having no element to take attributes from.
  EXPECT_EQ(ParseGatewayConfig("<?xml version=\"1.0\"?>\n<!-- nothing -->\n", kPath, &config, &message),
            ConfigResult::kInvalidFormat);
  EXPECT_EQ(message, std::string(kPath) + ": invalid format\n");
}

TEST(GatewayConfig, ThePasswordNeverAppearsInAMessage) {
  // Every outcome, with the password also placed where a careless message could pick it up.
  std::vector<Attributes> documents;
  documents.push_back(GoodAttributes());
  // A missing attribute leads to the message that quotes the path.
  for (const char* name : {"port:rtsp", "format:video", "qor:port", "qor:usr"}) {
    Attributes attributes = GoodAttributes();
    attributes.erase(name);
    documents.push_back(attributes);
  }
  // "bad" is neither a number nor a known video format, so each of these leads to the message that
  // echoes the value.
  for (const char* name : {"port:rtsp", "port:rtp", "qor:port", "format:video", "aac:hz"}) {
    Attributes attributes = GoodAttributes();
    attributes[name] = "bad";
    documents.push_back(attributes);
  }
  for (const Attributes& attributes : documents) {
    Parsed parsed = Parse(attributes);
    // An empty message would pass the password search below without proving anything.
    EXPECT_FALSE(parsed.message.empty());
    EXPECT_EQ(parsed.message.find(kPassword), std::string::npos) << parsed.message;
  }
}

// Gives each test its own temporary folder for LoadGatewayConfig, which reads from disk. m_dir
// must stay declared before m_path, which is built from it.
class ConfigFile : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }
  testsupport::TempDir m_dir{"config_gateway_test"};
  const std::string m_path = m_dir.File("rtspgw.xml");
};

TEST_F(ConfigFile, LoadsAFile) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(m_path) << Document(GoodAttributes());
  GatewayConfig config;
  std::string message;
  ASSERT_EQ(LoadGatewayConfig(m_path, &config, &message), ConfigResult::kOk) << message;
  EXPECT_EQ(config.rtspPort, 8554);
  EXPECT_EQ(message, "video=97 audio=98 aac_sample_rate=16000\n");
}

TEST_F(ConfigFile, FilesThatCannotBeReadOrParsed) {
  // Both objects are reused for the three calls. The exact comparisons hold only because each call
  // replaces the message instead of appending to it.
  GatewayConfig config;
  std::string message;
  // Nothing has been written to m_path yet, and the folder is new for this test.
  EXPECT_EQ(LoadGatewayConfig(m_path, &config, &message), ConfigResult::kUnreadable);  // absent
  EXPECT_EQ(message, "Can't load/parse " + m_path + "\n");

  EXPECT_EQ(LoadGatewayConfig(m_dir.Path(), &config, &message), ConfigResult::kUnreadable);  // a folder
  EXPECT_EQ(message, "Can't load/parse " + m_dir.Path() + "\n");

  // The file now exists and can be read, but the text breaks off before the value of port:rtp, so
  // this time parsing is what fails.
  std::ofstream(m_path) << "<rtspgw port:rtsp=\"8554\" port:rtp=";
  EXPECT_EQ(LoadGatewayConfig(m_path, &config, &message), ConfigResult::kUnreadable);
  EXPECT_EQ(message, "Can't load/parse " + m_path + "\n");
}

}  // namespace
}  // namespace orbelle
