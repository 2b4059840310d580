#include "info/InfoPort.h"

#include <unistd.h>

#include "ProtoLines.h"
#include "Wire.h"

namespace qorsim {

namespace P = VennetProto;
using wire::Bytes;

namespace {

constexpr size_t kMaxDataBuffer = 1 << 20;  // requests and QorSendData texts
constexpr int kDataSettleMs = 300;          // how long an unknown line waits for TRANSFEROVER
constexpr uint32_t kMaxListCount = 65536;

bool ReadLe32(net::Reader& r, uint32_t* v) {
  std::string b;
  if (!r.ReadExact(4, &b, kIdleTimeoutMs)) return false;
  *v = wire::GetLe32(reinterpret_cast<const uint8_t*>(b.data()));
  return true;
}

bool ReadRecord(net::Reader& r, size_t size, Bytes* out) {
  std::string b;
  if (!r.ReadExact(size, &b, kIdleTimeoutMs)) return false;
  out->assign(b.begin(), b.end());
  return true;
}

Bytes LoginUserRecords(const std::vector<LoginUser>& users) {
  Bytes b(4, 0);
  wire::PutLe32(b.data(), static_cast<uint32_t>(users.size()));
  for (const LoginUser& u : users) {
    Bytes rec(wire::kLoginUserSize, 0);
    wire::PutText(&rec[0], 32, u.user);
    wire::PutText(&rec[32], 20, u.peerAddress);
    wire::PutLe32(&rec[52], static_cast<uint32_t>(u.id));
    wire::PutLe32(&rec[56], static_cast<uint32_t>(u.loginTime));
    wire::PutLe32(&rec[60], u.peerPort);
    b.insert(b.end(), rec.begin(), rec.end());
  }
  return b;
}

// The channel-information answer's parameters: each channel's 64-byte block, escaped.
std::string EscapedChannelBlocks(int cameraId, const std::vector<std::pair<int, std::string>>& channels) {
  std::string params;
  for (const auto& [channelId, name] : channels) {
    const Bytes block = wire::ChannelBlock(cameraId & 0xFFFF, channelId, name);
    char esc[2 * wire::kChannelBlockSize];
    const int n = P::ProtoEscape(reinterpret_cast<const char*>(block.data()), static_cast<int>(block.size()),
                                 esc, static_cast<int>(block.size()));
    if (!params.empty()) params += ' ';
    params.append(esc, static_cast<size_t>(n));
  }
  return params;
}

}  // namespace

bool InfoPort::Send(int fd, const Bytes& b) const {
  return net::SendAll(fd, stop_.fd, b.data(), b.size(), kSendTimeoutMs);
}

bool InfoPort::SendAck(int fd) const {
  const uint8_t ack = 1;
  return net::SendAll(fd, stop_.fd, &ack, 1, kSendTimeoutMs);
}

bool InfoPort::ReadUpload(int fd, net::Reader& r, size_t size, AdminStore::Upload* upload) const {
  if (!SendAck(fd) || !ReadRecord(r, size, &upload->record) || !SendAck(fd)) return false;
  uint32_t count = 0;
  if (!ReadLe32(r, &count) || count > kMaxListCount) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    if (!SendAck(fd) || !ReadLe32(r, &id)) return false;
    upload->resources.push_back(id);
  }
  return true;
}

InfoPort::Result InfoPort::HandleRequest(int fd, net::Reader& r, const P::PROTO_BUF& req,
                                         const std::string& line) {
  const std::vector<std::string> raw = RawParams(line);
  auto param = [&raw](size_t i) { return i < raw.size() ? raw[i] : std::string(); };
  switch (req.cmd) {
    case P::SEVERNAME:
      Send(fd, store_.ServerInfo());
      return Result::kHandled;
    case P::GETCG:
      Send(fd, store_.GroupRecords());
      return Result::kHandled;
    case P::GETCAMERINCG:
      Send(fd, store_.CameraRecordsOfGroup(ToInt(param(0), -1)));
      return Result::kHandled;
    case P::GETCHANNELINFO: {
      const int camera = ToInt(param(0), 0);
      const std::string answer =
          CommandLine(P::GETCHANNELINFO, req.seqNum, EscapedChannelBlocks(camera, store_.ChannelNames(camera)));
      net::SendAll(fd, stop_.fd, answer.data(), answer.size(), kSendTimeoutMs);
      return Result::kHandled;
    }
    case P::GETLOGINUSERLIST:
      Send(fd, LoginUserRecords(sessions_.LoggedInUsers()));
      return Result::kHandled;
    case P::GETUSERLIST:
      Send(fd, store_.Records(AdminStore::RecordList::kUsers));
      return Result::kHandled;
    case P::GETRESOURCELIST:
      Send(fd, store_.Records(AdminStore::RecordList::kResources));
      return Result::kHandled;
    case P::GETLOGICGROUPLIST:
      Send(fd, store_.Records(AdminStore::RecordList::kLogicGroups));
      return Result::kHandled;
    case P::GETALLSTATION:
    case P::GETALLVP:
      Send(fd, Bytes(4, 0));  // no stations or video plans in this simulator
      return Result::kHandled;
    case P::GETUSERRESLIST:
      Send(fd, store_.UserResources(param(0)));
      return Result::kHandled;
    case P::GETRESINGROUP:
    case P::GETLGRES:
      // GETLGRES carries the login user name before the group.
      Send(fd, store_.LogicGroupResources(ToInt(req.cmd == P::GETLGRES ? param(1) : param(0), -1)));
      return Result::kHandled;
    case P::GETSERVERPROPINFO:
      Send(fd, store_.ServerProperties());
      return Result::kHandled;
    case P::ADDUSER:
    case P::MODUSER:
    case P::ADDLOGICGROUP:
    case P::MODLOGICGROUP: {
      const bool user = req.cmd == P::ADDUSER || req.cmd == P::MODUSER;
      AdminStore::Upload upload;
      if (!ReadUpload(fd, r, user ? wire::kUserSize : wire::kLogicGroupSize, &upload)) return Result::kFailed;
      if (user) {
        store_.PutUser(std::move(upload), req.cmd == P::ADDUSER);
      } else {
        store_.PutLogicGroup(std::move(upload), req.cmd == P::ADDLOGICGROUP);
      }
      return SendAck(fd) ? Result::kHandled : Result::kFailed;
    }
    case P::ADDRESOURCE:
    case P::MODRESOURCE:
    case P::MODSERVERPROPINFO: {
      const bool props = req.cmd == P::MODSERVERPROPINFO;
      Bytes rec;
      if (!SendAck(fd) || !ReadRecord(r, props ? wire::kServerPropSize : wire::kResourceSize, &rec))
        return Result::kFailed;
      if (props) {
        store_.SetServerProperties(std::move(rec));
      } else {
        store_.PutResource(std::move(rec), req.cmd == P::ADDRESOURCE);
      }
      return SendAck(fd) ? Result::kHandled : Result::kFailed;
    }
    case P::KILLUSER:
    case P::DELUSER:
    case P::DELRESOURCE:
    case P::DELLOGICGROUP:
    case P::GETUSERRIGHT:
    case P::DELVIDEOPLAN: {
      const std::string text = param(0);
      uint8_t answer = 1;
      if (req.cmd == P::DELUSER) {
        store_.DeleteUser(text);
      } else if (req.cmd == P::DELRESOURCE) {
        store_.DeleteResource(static_cast<uint32_t>(ToInt(text, -1)));
      } else if (req.cmd == P::DELLOGICGROUP) {
        store_.DeleteLogicGroup(static_cast<uint32_t>(ToInt(text, -1)));
      } else if (req.cmd == P::GETUSERRIGHT) {
        answer = store_.UserRight(text);
      } else if (req.cmd == P::KILLUSER) {
        sessions_.Drop(text, false);
      }
      net::SendAll(fd, stop_.fd, &answer, 1, kSendTimeoutMs);
      return Result::kHandled;
    }
    default:
      return Result::kNotMine;  // not a request of this port
  }
}

void InfoPort::Serve(int fd) {
  net::Reader r(fd, stop_.fd, kMaxDataBuffer);
  std::string& buf = r.Buffer();
  while (stop_.running) {
    // One complete line first.
    bool closed = false;
    while (buf.find("\r\n") == std::string::npos) {
      if (r.Fill(kIdleTimeoutMs) <= 0) {
        closed = true;
        break;
      }
    }
    if (closed) break;
    const size_t eol = buf.find("\r\n");
    const size_t firstMarker = buf.find("TRANSFEROVER");
    if (firstMarker == std::string::npos || firstMarker > eol) {
      const std::string line = buf.substr(0, eol + 2);
      P::PROTO_BUF req{};
      P::ProtoParseLine(line.data(), static_cast<int>(line.size()), &req);
      if (req.type == 0 && req.cmd != P::INVALID) {
        buf.erase(0, eol + 2);
        const Result result = HandleRequest(fd, r, req, line.substr(0, eol));
        if (result == Result::kHandled) continue;
        if (result == Result::kFailed) break;
        buf.insert(0, line);  // not a request of this port: a data text or a lone command
      }
    }
    // A data text (QorSendData) ends with a TRANSFEROVER line; a lone line gets one reply.
    size_t marker;
    const int64_t settleUntil = NowMs() + kDataSettleMs;
    while ((marker = buf.find("TRANSFEROVER")) == std::string::npos ||
           buf.find("\r\n", marker) == std::string::npos) {
      const int64_t left = settleUntil - NowMs();
      if (left <= 0) break;
      if (r.Fill(static_cast<int>(left)) < 0) {
        closed = true;
        break;
      }
    }
    if (closed) break;
    marker = buf.find("TRANSFEROVER");
    const size_t end = marker == std::string::npos ? std::string::npos : buf.find("\r\n", marker);
    std::string reply;
    if (end != std::string::npos) {
      P::PROTO_BUF over{};
      P::ProtoParseLine(buf.data() + marker, static_cast<int>(buf.size() - marker), &over);
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (receivedData_.size() < kMaxKeptLines) receivedData_.push_back(buf.substr(0, marker));
      }
      buf.erase(0, end + 2);
      reply = ReplyLine(k200, over.cmd == P::TRANSFEROVER ? over.seqNum : 0);
    } else {
      const size_t lineEnd = buf.find("\r\n");
      const std::string single = buf.substr(0, lineEnd + 2);
      buf.erase(0, lineEnd + 2);
      P::PROTO_BUF one{};
      P::ProtoParseLine(single.data(), static_cast<int>(single.size()), &one);
      reply = ReplyLine(one.type == 0 && one.cmd == P::INVALID ? k500 : k200, one.seqNum);
    }
    if (!net::SendAll(fd, stop_.fd, reply.data(), reply.size(), kSendTimeoutMs)) break;
  }
  close(fd);
}

std::vector<std::string> InfoPort::ReceivedData() const {
  std::lock_guard<std::mutex> lock(mu_);
  return receivedData_;
}

}  // namespace qorsim
