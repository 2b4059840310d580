/*
 * Prepares the configuration text and arguments of a headless gateway program, runs it as a child
 * and finds the RTSP URL in what it prints. GatewayXml only returns text: the caller stores it and
 * gives the file's path to HeadlessArgs, whose list goes to the OrbelleProcess constructor. A
 * failed start is remembered in started_, so WaitForUrl returns an empty string at once.
 */
#include "testsupport/orbelle_process.h"

#include <sys/socket.h>

#include <cstdlib>

#include "testsupport/loopback.h"

namespace testsupport {

std::string GatewayXml(GatewaySettings* s) {
  // Ports left at 0 are chosen here and written back, so the caller can read from the settings
  // where to connect.
  if (s->rtspPort == 0) s->rtspPort = FreeLoopbackPort(SOCK_STREAM);
  if (s->rtpPort == 0) s->rtpPort = FreeLoopbackPort(SOCK_DGRAM);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rtspgw port:rtsp=\"" + std::to_string(s->rtspPort) +
                    "\" port:rtp=\"" + std::to_string(s->rtpPort) + "\" format:video=\"" + s->video +
                    "\" format:audio=\"" + s->audio + "\"";
  if (s->aacHz != 0) xml += " aac:hz=\"" + std::to_string(s->aacHz) + "\"";
  xml += " qor:ip=\"127.0.0.1\" qor:port=\"" + std::to_string(s->serverPort) + "\" qor:usr=\"" + s->user +
         "\" qor:pwd=\"" + s->password + "\"/>\n";
  return xml;
}

std::vector<std::string> HeadlessArgs(const std::string& configPath, int identifier) {
  return {"--headless", "--config", configPath, "--serve", std::to_string(identifier),
          "--bridge-udp-port", "0", "--bridge-tcp-port", "0"};
}

bool RtspUrlInLine(const std::string& line, std::string* url, int* port) {
  const auto at = line.find("rtsp://");
  if (at == std::string::npos) return false;
  *url = line.substr(at);
  while (!url->empty() && (url->back() == '\r' || url->back() == ' ')) url->pop_back();
  const auto colon = url->find(':', 7);
  if (colon == std::string::npos) return false;
  *port = static_cast<int>(std::strtol(url->c_str() + colon + 1, nullptr, 10));
  return *port > 0;
}

OrbelleProcess::OrbelleProcess(const std::string& exe, const std::string& workDir,
                               const std::vector<std::string>& args) {
  ChildOptions options;
  options.argv = {exe};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.workDir = workDir;
  options.outputPath = workDir + "/orbelle.log";
  started_ = child_.Start(options, &error_);
}

std::string OrbelleProcess::WaitForUrl(std::chrono::milliseconds timeout) {
  std::string line;
  if (!started_ || !child_.WaitForLine("RTSP URL: ", timeout, &line, &error_)) return {};
  // The line may have text before the marker, so the marker is found again and its 10 characters
  // skipped.
  return line.substr(line.find("RTSP URL: ") + 10);
}

}  // namespace testsupport
