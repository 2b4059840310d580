// The information port: directory queries, administration requests (uploads acknowledged byte
// by byte) and QorSendData texts, each connection served until it closes or idles.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Net.h"
#include "control/ControlSessions.h"
#include "info/AdminStore.h"
#include "protocol/VennetProto.h"
#include "server/StopSignal.h"

namespace qorsim {

class InfoPort {
 public:
  InfoPort(AdminStore& store, ControlSessions& sessions, const StopSignal& stop)
      : store_(store), sessions_(sessions), stop_(stop) {}

  // Serves one connection until it ends; owns fd.
  void Serve(int fd);
  std::vector<std::string> ReceivedData() const;  // texts of QorSendData exchanges

 private:
  enum class Result { kHandled, kNotMine, kFailed };
  Result HandleRequest(int fd, net::Reader& r, const VennetProto::PROTO_BUF& req, const std::string& line);
  bool Send(int fd, const wire::Bytes& b) const;
  bool SendAck(int fd) const;
  // Record, ack, count, ack, ids each acked: the seven-argument upload. The last ack is left to
  // the caller, which sends it once the upload is stored, so a client that asks again at once
  // sees it.
  bool ReadUpload(int fd, net::Reader& r, size_t size, AdminStore::Upload* upload) const;

  AdminStore& store_;
  ControlSessions& sessions_;
  const StopSignal& stop_;

  mutable std::mutex mu_;  // guards receivedData_
  std::vector<std::string> receivedData_;
};

}  // namespace qorsim
