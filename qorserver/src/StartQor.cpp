// The in-process server: the client's "useqordll" marker loads this library and calls start_qor.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "qorserver/Simulator.h"

namespace {

std::mutex gMutex;
// Lives until the process ends: the client never stops the in-process server.
qorsim::Simulator* gSimulator = nullptr;

std::string LibraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&start_qor), &info) == 0 || info.dli_fname == nullptr) return ".";
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int start_qor(void) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gSimulator != nullptr) return 0;
  qorsim::SimConfig config;
  std::string error;
  const std::string file = LibraryDirectory() + "/qor-server.json";
  if (access(file.c_str(), F_OK) == 0) {
    if (!qorsim::LoadConfigFile(file, &config, &error)) {
      std::fprintf(stderr, "start_qor: %s\n", error.c_str());
      return -1;
    }
  } else {
    config = qorsim::DemoConfig();
  }
  auto sim = std::make_unique<qorsim::Simulator>(config);
  if (!sim->Start(&error)) {
    std::fprintf(stderr, "start_qor: %s\n", error.c_str());
    return -1;
  }
  gSimulator = sim.release();
  return 0;
}
