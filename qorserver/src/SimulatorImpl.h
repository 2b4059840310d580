// The simulator's parts, each the owner of its own state and lock; the Simulator class only
// starts, stops and forwards to them. Nothing here holds a lock across the parts.
#pragma once

#include <thread>

#include "control/ControlSessions.h"
#include "delivery/MediaLinks.h"
#include "delivery/StreamSender.h"
#include "delivery/StreamTable.h"
#include "info/AdminStore.h"
#include "info/InfoPort.h"
#include "qorserver/Simulator.h"
#include "server/ConnectionThreads.h"
#include "server/PortSet.h"
#include "server/StopSignal.h"

namespace qorsim {

struct Simulator::Impl {
  explicit Impl(SimConfig config)
      : cfg(std::move(config)),
        streams(cfg, outlets),
        control(store, streams, links, stop),
        info(store, control, stop) {
    outlets.links = &links;
  }

  const SimConfig cfg;  // as configured; run-time changes live in the parts
  StopSignal stop;
  PortSet ports;
  // Declared before the streams: camera threads send through them until the streams are joined.
  MediaLinks links;
  MediaOutlets outlets;
  AdminStore store;
  StreamTable streams;
  ControlSessions control;
  qorsim::InfoPort info;  // qualified: Simulator::InfoPort() would hide it
  ConnectionThreads connections;
  std::thread acceptThread;
  std::thread mediaThread;
};

}  // namespace qorsim
