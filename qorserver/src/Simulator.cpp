// The simulator's life: its ports are bound, an accept thread hands every connection to the
// part that serves its port (on a thread of its own), and the media thread reads keep-alives
// and drains the TCP media links. Each camera stream runs on its own thread.
#include "qorserver/Simulator.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

#include "SimulatorImpl.h"
#include "delivery/MediaThread.h"
#include "info/DirectoryPort.h"

namespace qorsim {

Simulator::Simulator(SimConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Simulator::~Simulator() {
  Stop();
}

bool Simulator::Start(std::string* error) {
  Impl& d = *impl_;
  if (d.stop.running) return true;
  if (!ValidateConfig(d.cfg, error)) return false;
  d.stop.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (d.stop.fd < 0 || !d.ports.Bind(d.cfg, error)) {
    d.ports.Close();
    if (d.stop.fd >= 0) close(d.stop.fd);
    d.stop.fd = -1;
    return false;
  }
  d.store.Reset(d.cfg);
  d.outlets.udpFd = d.ports.udpFd;
  d.control.SetAnnouncedPorts(d.ports.info, d.ports.udp);
  d.stop.running = true;
  std::vector<ConnectionThreads::Listener> listeners = {
      {d.ports.controlFd, [&d](int fd) { d.control.Serve(fd); }},
      {d.ports.infoFd, [&d](int fd) { d.info.Serve(fd); }},
      {d.ports.dirFd, [&d](int fd) { ServeDirectory(fd, d.store, d.stop.fd); }},
      {d.ports.linkFd, [&d](int fd) { d.links.Serve(fd, d.control, d.stop); }},
  };
  d.acceptThread = std::thread([&d, listeners] { d.connections.AcceptLoop(listeners, d.stop); });
  d.mediaThread = std::thread([&d] { RunMediaThread(d.streams, d.links, d.ports.udpFd, d.stop); });
  return true;
}

void Simulator::Stop() {
  Impl& d = *impl_;
  if (!d.stop.running.exchange(false)) return;
  const uint64_t one = 1;
  if (write(d.stop.fd, &one, sizeof(one)) < 0) {
    // The flag alone still ends every loop within a second.
  }
  if (d.acceptThread.joinable()) d.acceptThread.join();
  if (d.mediaThread.joinable()) d.mediaThread.join();
  d.connections.JoinAll();
  d.streams.StopAll();
  d.streams.JoinStopped();
  d.ports.Close();
  d.outlets.udpFd = -1;
  close(d.stop.fd);
  d.stop.fd = -1;
  d.links.CloseAll();
  d.control.MarkAllEnded();
}

bool Simulator::IsRunning() const {
  return impl_->stop.running;
}

uint16_t Simulator::ControlPort() const {
  return impl_->ports.control;
}
uint16_t Simulator::InfoPort() const {
  return impl_->ports.info;
}
uint16_t Simulator::DirPort() const {
  return impl_->ports.dir;
}
uint16_t Simulator::MediaLinkPort() const {
  return impl_->ports.link;
}
uint16_t Simulator::UdpMediaPort() const {
  return impl_->ports.udp;
}
const SimConfig& Simulator::Config() const {
  return impl_->cfg;
}

void Simulator::SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace qorsim
