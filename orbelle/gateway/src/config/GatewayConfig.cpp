/*
 * Turns the gateway's XML settings into a GatewayConfig. LoadGatewayConfig reads the file's bytes
 * and hands them to ParseGatewayConfig, which takes the root element's attributes one after
 * another through an AttributeReader. The reader keeps the first failure and turns later reads
 * into no-ops, so the result is checked once, after the last read. The caller's config is written
 * only when all attributes were accepted; the message is set on success and on failure alike.
 */
#include "orbelle/gateway/GatewayConfig.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "platform/paths.h"

namespace orbelle {
namespace {

constexpr int kMinAacHz = 1000;   // timestamps step by hz / 1000: a lower rate would freeze them
constexpr int kMaxAacHz = 96000;  // the highest AAC sampling rate
constexpr size_t kMaxConnections = 4096;
constexpr size_t kMaxKilobytes = 1024 * 1024;  // 1 GiB

// format has one "%s"; paths may be long, so the text is sized to fit.
std::string Format(const char* format, const std::string& text) {
  // With a null buffer snprintf only measures. Its result leaves out the terminator, hence the + 1
  // for the second call and the final resize that drops it again.
  int length = std::snprintf(nullptr, 0, format, text.c_str());
  if (length < 0) return std::string();
  std::string line(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(line.data(), line.size(), format, text.c_str());
  line.resize(static_cast<size_t>(length));
  return line;
}

// Plain decimal digits only: "80x", " 80", "+80" and "" are not numbers here.
std::optional<long> Decimal(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + (*p - '0');
    // Tested after each digit, so a long digit string ends here instead of growing further.
    // Leading zeros pass: "0080" is 80.
    if (value > 1000000000L) return std::nullopt;  // far beyond any accepted value
  }
  return value;
}

// Only the haystack is lowered, so needle must be given in lower case.
bool ContainsNoCase(std::string haystack, const std::string& needle) {
  std::transform(haystack.begin(), haystack.end(), haystack.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return haystack.find(needle) != std::string::npos;
}

// Reads the attributes in the file's documented order, so the first problem in that order is the
// one reported.
class AttributeReader {
 public:
  AttributeReader(const TiXmlElement* element, const std::string& path, std::string* message)
      : m_element(element), m_path(path), m_message(message) {}

  ConfigResult result() const { return m_result; }

  // Required text; a missing attribute makes the whole file "invalid format".
  const char* Required(const char* name) {
    // After an earlier failure this returns null without touching the message; callers take null
    // as "stop" and return a placeholder.
    if (m_result != ConfigResult::kOk) return nullptr;
    const char* value = m_element->Attribute(name);
    if (value == nullptr) Fail(ConfigResult::kInvalidFormat, Format("%s: invalid format\n", m_path));
    return value;
  }

  // Returns 0 on failure, which is never an accepted port; the reason is in result() and the
  // message.
  uint16_t Port(const char* name) {
    const char* text = Required(name);
    if (text == nullptr) return 0;
    std::optional<long> value = Decimal(text);
    if (!value || *value < 1 || *value > 65535) {
      Fail(ConfigResult::kInvalidValue, Format("%s is invalid.\n", text));
      return 0;
    }
    return static_cast<uint16_t>(*value);
  }

  // The codec is found as a substring in any letter case: "H.264" gives 97, "HEVC" gives 96. An
  // unknown name is an error here, unlike in AudioPayload.
  int VideoPayload(const char* name) {
    const char* text = Required(name);
    if (text == nullptr) return 0;
    if (ContainsNoCase(text, "264")) return 97;
    if (ContainsNoCase(text, "265") || ContainsNoCase(text, "hevc")) return 96;
    Fail(ConfigResult::kInvalidValue, Format("%s is invalid.\n", text));
    return 0;
  }

  int AudioPayload(const char* name) {
    const char* text = Required(name);
    if (text == nullptr) return 0;
    if (ContainsNoCase(text, "pcm")) return 8;
    if (ContainsNoCase(text, "amr")) return 99;
    if (ContainsNoCase(text, "aac")) return 98;
    // An unknown audio name does not fail the file; it yields payload type 0.
    return 0;
  }

  // Only a missing attribute gives the fallback. One that is present but malformed or out of range
  // fails the file.
  int AacHz(const char* name, int fallback) {
    if (m_result != ConfigResult::kOk) return fallback;
    const char* text = m_element->Attribute(name);
    if (text == nullptr) return fallback;
    std::optional<long> value = Decimal(text);
    if (!value || *value < kMinAacHz || *value > kMaxAacHz) {
      Fail(ConfigResult::kInvalidValue, Format("%s is invalid.\n", text));
      return fallback;
    }
    return static_cast<int>(*value);
  }

  // An optional whole number in min..max; fallback when the attribute is absent.
  size_t Count(const char* name, size_t min, size_t max, size_t fallback) {
    if (m_result != ConfigResult::kOk) return fallback;
    const char* text = m_element->Attribute(name);
    if (text == nullptr) return fallback;
    std::optional<long> value = Decimal(text);
    // Decimal yields no negative number, so the cast cannot turn one into a huge size.
    if (!value || static_cast<size_t>(*value) < min || static_cast<size_t>(*value) > max) {
      Fail(ConfigResult::kInvalidValue, Format("%s is invalid.\n", text));
      return fallback;
    }
    return static_cast<size_t>(*value);
  }

  // An attribute that is present but empty is accepted; only a missing one fails.
  std::string Text(const char* name) {
    const char* text = Required(name);
    return text == nullptr ? std::string() : std::string(text);
  }

 private:
  // Overwrites without checking. The first failure survives because each read returns early once
  // m_result is not kOk.
  void Fail(ConfigResult result, std::string message) {
    m_result = result;
    *m_message = std::move(message);
  }

  const TiXmlElement* m_element;
  // A reference, not a copy: the caller's path must outlive the reader.
  const std::string& m_path;
  std::string* m_message;
  ConfigResult m_result = ConfigResult::kOk;
};

}  // namespace

// path serves only for the messages; nothing is opened here.
ConfigResult ParseGatewayConfig(const std::string& xml, const std::string& path, GatewayConfig* config,
                                std::string* message) {
  TiXmlDocument document;
  document.Parse(xml.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  if (document.Error()) {
    *message = Format("Can't load/parse %s\n", path);
    return ConfigResult::kUnreadable;
  }
  const TiXmlElement* element = document.FirstChildElement();
  if (element == nullptr) {
    *message = Format("%s: invalid format\n", path);
    return ConfigResult::kInvalidFormat;
  }

  // Filled apart from *config, so a failure leaves the caller's settings untouched. Its initial
  // values double as fallbacks for the optional attributes.
  GatewayConfig read;
  AttributeReader reader(element, path, message);
  read.rtspPort = reader.Port("port:rtsp");
  read.rtpPort = reader.Port("port:rtp");
  read.videoPayload = reader.VideoPayload("format:video");
  read.audioPayload = reader.AudioPayload("format:audio");
  read.aacHz = reader.AacHz("aac:hz", read.aacHz);
  read.qorIp = reader.Text("qor:ip");
  read.qorPort = reader.Port("qor:port");
  read.qorUser = reader.Text("qor:usr");
  read.qorPassword = reader.Text("qor:pwd");
  read.maxConnections = reader.Count("rtsp:max-connections", 1, kMaxConnections, read.maxConnections);
  // The file counts in units of 1024 bytes, the field in bytes: the default is divided before it
  // serves as fallback and the result is multiplied back. A value of 64 becomes 65536.
  read.backlogBytes = reader.Count("rtsp:backlog-kb", 16, kMaxKilobytes, read.backlogBytes / 1024) * 1024;
  read.parse2MaxBytes = reader.Count("serial:parse2-max-kb", 1, kMaxKilobytes, read.parse2MaxBytes / 1024) * 1024;
  if (reader.result() != ConfigResult::kOk) return reader.result();

  // Large enough: 31 fixed characters plus at most 11 for each of three 32-bit numbers.
  char line[128];
  std::snprintf(line, sizeof line, "video=%d audio=%d aac_sample_rate=%d\n", read.videoPayload,
                read.audioPayload, read.aacHz);
  *message = line;
  *config = std::move(read);
  return ConfigResult::kOk;
}

ConfigResult LoadGatewayConfig(const std::string& path, GatewayConfig* config, std::string* message) {
  // C stdio: reading a folder or a vanished file is an error to report, never an exception.
  std::string content;
  bool readable = false;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
    // fread returns 0 both at the end and on an error, so ferror decides. A folder may open
    // without complaint and fail only at the read.
    readable = !std::ferror(file);
    std::fclose(file);
  }
  if (!readable) {
    *message = Format("Can't load/parse %s\n", path);
    return ConfigResult::kUnreadable;
  }
  return ParseGatewayConfig(content, path, config, message);
}

std::string DefaultGatewayConfigPath() {
  return plat::ExecutableDir() + "/rtspgw.xml";
}

}  // namespace orbelle
