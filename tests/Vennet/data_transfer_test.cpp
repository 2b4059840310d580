// Bulk exchanges on the information port against a scripted loopback server: line shapes,
// record chains, acknowledgements, short waits and every way the server can fail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ContentChain.h"
#include "data_port_fixture.h"
#include "protocol/VennetProto.h"

using namespace datapeer;
using namespace VennetProto;

namespace {

// Copies each record out as exactly length bytes, because the nodes carry no size of their own and
// a record may hold zero bytes. The caller passes the record size it requested. The chain is only
// read here and still has to be freed.
std::vector<std::string> Records(tagContentListNode* head, size_t length) {
  std::vector<std::string> out;
  for (; head != nullptr; head = head->next) out.emplace_back(static_cast<const char*>(head->record), length);
  return out;
}

using vnchain::FreeChain;

class DataTransferTest : public DataPortTest {};

TEST_F(DataTransferTest, ConnectServerDataPortResults) {
  // Starts as a non-null junk pointer that is never followed, so the first null check below proves
  // that a failed call overwrites the output.
  Server* s = reinterpret_cast<Server*>(1);
  int fd = 123;
  EXPECT_EQ(vn->ConnectServerDataPort(id + 5, s, fd), VN_NOTFOUND_SERVER);
  EXPECT_EQ(s, nullptr);
  {
    RefusingPort refusing;
    (*server)->infoPort = refusing.port();
    EXPECT_EQ(vn->ConnectServerDataPort(id, s, fd), VN_SENDFAIL);
    EXPECT_EQ(s, nullptr);
  }
  ScriptedPeer peer([](Conn& c) { c.ClientClosed(); });
  UsePeer(peer);
  ASSERT_EQ(vn->ConnectServerDataPort(id, s, fd), 0);
  EXPECT_EQ(s, server->get());
  EXPECT_EQ((*server)->GetRefCount(), 1u);  // held by the caller until released
  ::close(fd);
  // The socket and the reference are given back separately: closing fd does not touch the count,
  // and TearDown expects it to be 0.
  vn->GetServerPool()->Release(s);
  (*server)->active = false;
  EXPECT_NE(vn->ConnectServerDataPort(id, s, fd), 0);  // not logged in: nothing to talk to
}

TEST_F(DataTransferTest, RecvAllDataLinesAndRecords) {
  struct Case {
    PROTO_CMD cmd;
    const char* params;
  } cases[] = {
      {GETUSERLIST, "operator"}, {GETRESOURCELIST, "operator"},
      {GETALLVP, "operator"},    {GETLOGINUSERLIST, ""},
      {GETVIDEOPLAN, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PROTO_CMD_STR[c.cmd]);
    std::string line;
    ScriptedPeer peer([&](Conn& k) {
      line = k.ReadLine();
      // The count 3 goes first as four little-endian bytes, then 15 record bytes split over two
      // writes. The reader has to go on after the first ten until 3 * 5 bytes are in.
      k.Write(LE32(3) + "AAAAA" + "BBBBB");
      k.Write("CCCCC");
    });
    UsePeer(peer);
    tagContentListNode* head = vn->RecvAllData(id, c.cmd, 5);
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_TRUE(IsCommandLine(line, PROTO_CMD_STR[c.cmd], c.params)) << line;
    EXPECT_EQ(Records(head, 5), (std::vector<std::string>{"AAAAA", "BBBBB", "CCCCC"}));
    FreeChain(head);
  }
}

// A count of zero gives null just like a broken exchange, so a caller of RecvAllData cannot tell
// an empty list from a failure. The count is four bytes read as signed: 0x80000000 is negative,
// and a lone byte is not yet a count.
TEST_F(DataTransferTest, RecvAllDataFailuresGiveNull) {
  struct Case {
    const char* what;
    std::string answer;
  } cases[] = {
      {"count 0", LE32(0)},
      {"closed inside the records", LE32(3) + "AAAAA" + "BB"},
      {"closed before the count", "\x01"},
      {"negative count", LE32(0x80000000u) + "AAAAA"},
      {"silent", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty answer selects the silent server. That peer keeps the connection open, so the
    // client must give up by its own timeout instead of noticing a close.
    const bool silent = c.answer.empty();
    ScriptedPeer peer([&](Conn& k) {
      k.ReadLine();
      if (silent) {
        k.ClientClosed();
        return;
      }
      k.Write(c.answer);
    });
    UsePeer(peer);
    EXPECT_EQ(vn->RecvAllData(id, GETUSERLIST, 5), nullptr);
  }
  EXPECT_EQ(vn->RecvAllData(id + 5, GETUSERLIST, 5), nullptr);
}

// The two commands build their parameters differently from the same argument lg1: GETLGRES puts
// the user name before it, GETUSERRESLIST sends it alone.
TEST_F(DataTransferTest, RecvDataWithParamLines) {
  struct Case {
    PROTO_CMD cmd;
    const char* params;
  } cases[] = {
      {GETLGRES, "operator lg1"},
      {GETUSERRESLIST, "lg1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PROTO_CMD_STR[c.cmd]);
    std::string line;
    ScriptedPeer peer([&](Conn& k) {
      line = k.ReadLine();
      k.Write(LE32(2) + LE32(7) + LE32(0x01020304));
    });
    UsePeer(peer);
    tagContentListNode* head = vn->RecvDataWithParam(id, c.cmd, "lg1", 4);
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_TRUE(IsCommandLine(line, PROTO_CMD_STR[c.cmd], c.params)) << line;
    EXPECT_EQ(Records(head, 4), (std::vector<std::string>{LE32(7), LE32(0x01020304)}));
    FreeChain(head);
  }
}

TEST_F(DataTransferTest, RecvDataFillsTheBufferFromPieces) {
  std::string line;
  std::string expected(208, '\0');
  // Values wrap at 256, and as 7 is odd no value repeats within 208 bytes, so a lost, doubled or
  // shifted piece shows in the comparison.
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = char(i * 7);
  ScriptedPeer peer([&](Conn& k) {
    line = k.ReadLine();
    k.Write(expected.substr(0, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    k.Write(expected.substr(100));
  });
  UsePeer(peer);
  std::string buffer(208, 'z');
  EXPECT_EQ(vn->RecvData(id, GETSERVERPROPINFO, buffer.data(), 208), 0);
  EXPECT_TRUE(IsCommandLine(line, "GETSERVERPROPINFO", "")) << line;
  EXPECT_EQ(buffer, expected);
}

// A close after 100 of 208 bytes, silence after 100 bytes and an unknown server all give
// VN_SENDFAIL. ConnectServerDataPort has its own code for the unknown server, which RecvData does
// not pass on.
TEST_F(DataTransferTest, RecvDataFailures) {
  char buffer[208];
  {
    ScriptedPeer peer([](Conn& k) {
      k.ReadLine();
      k.Write(std::string(100, 'a'));
    });
    UsePeer(peer);
    EXPECT_EQ(vn->RecvData(id, GETSERVERPROPINFO, buffer, 208), VN_SENDFAIL);
  }
  {
    ScriptedPeer peer([](Conn& k) {
      k.ReadLine();
      k.Write(std::string(100, 'a'));
      k.ClientClosed();  // then silence
    });
    UsePeer(peer);
    EXPECT_EQ(vn->RecvData(id, GETSERVERPROPINFO, buffer, 208), VN_SENDFAIL);
  }
  EXPECT_EQ(vn->RecvData(id + 5, GETSERVERPROPINFO, buffer, 208), VN_SENDFAIL);
}

TEST_F(DataTransferTest, SendUserDataWaitsForEachAck) {
  std::string received;
  ScriptedPeer peer([&](Conn& k) {
    AckEachBlock({10})(k);
    received = k.received;
  });
  UsePeer(peer);
  vn->SendUserData(id, ADDRESOURCE, "0123456789", 10);
  ASSERT_TRUE(peer.WaitDone());
  const size_t eol = received.find("\r\n");
  ASSERT_NE(eol, std::string::npos);
  EXPECT_TRUE(IsCommandLine(received.substr(0, eol + 2), "ADDRESOURCE", "")) << received;
  EXPECT_EQ(received.substr(eol + 2), "0123456789");
}

TEST_F(DataTransferTest, SendUserDataStopsWhenTheServerDoesNotAck) {
  std::string received;
  ScriptedPeer peer([&](Conn& k) {
    k.ReadLine();
    k.ClientClosed(1000);  // no ack: the data must not follow
    received = k.received;
  });
  UsePeer(peer);
  vn->SendUserData(id, ADDRESOURCE, "0123456789", 10);
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_TRUE(IsCommandLine(received, "ADDRESOURCE", "")) << received;
}

TEST_F(DataTransferTest, SendUserDataWithRecordChain) {
  uint8_t r1[3] = {'x', 'y', 'z'}, r2[3] = {1, 2, 3};
  tagContentListNode n2{nullptr, r2};
  tagContentListNode n1{&n2, r1};
  // The count on the wire is the smaller of the one asked for and the chain's length: 5 goes out
  // as 2 with both records, and 1 stops after xyz.
  struct Case {
    int32_t count;
    std::string tail;
  } cases[] = {
      {2, LE32(2) + "xyz" + std::string("\x01\x02\x03", 3)},
      {5, LE32(2) + "xyz" + std::string("\x01\x02\x03", 3)},  // never more than the chain holds
      {1, LE32(1) + "xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::string received;
    // One entry for each block that waits for its ack: the 6-byte RECORD, the 4-byte count, then 3
    // bytes for each chain record sent. A count of 5 gives {6, 4, 3, 3}, a count of 1 gives {6, 4,
    // 3}.
    std::vector<size_t> blocks = {6, 4};
    for (int i = 0; i < std::min(c.count, 2); ++i) blocks.push_back(3);
    ScriptedPeer peer([&](Conn& k) {
      AckEachBlock(blocks)(k);
      received = k.received;
    });
    UsePeer(peer);
    vn->SendUserData(id, ADDLOGICGROUP, "RECORD", 6, &n1, 3, c.count);
    ASSERT_TRUE(peer.WaitDone());
    const size_t eol = received.find("\r\n");
    ASSERT_NE(eol, std::string::npos);
    EXPECT_TRUE(IsCommandLine(received.substr(0, eol + 2), "ADDLOGICGROUP", ""));
    EXPECT_EQ(received.substr(eol + 2), "RECORD" + c.tail);
  }
}

TEST_F(DataTransferTest, SendDataWithParamResults) {
  struct Case {
    const char* what;
    int mode;  // 0 ack, 1 close, 2 silence
    int result;
  } cases[] = {{"ack", 0, 0}, {"closed", 1, VN_SENDFAIL}, {"silent", 2, VN_SENDFAIL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string line;
    ScriptedPeer peer([&](Conn& k) {
      line = k.ReadLine();
      // A single zero byte is the acknowledgement. In mode 1 neither branch runs and the script
      // ends right after the command line, which is the closed case.
      if (c.mode == 0) k.Write(std::string(1, '\0'));
      if (c.mode == 2) k.ClientClosed();
    });
    UsePeer(peer);
    EXPECT_EQ(vn->SendDataWithParam(id, DELUSER, "bob"), c.result);
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_TRUE(IsCommandLine(line, "DELUSER", "bob")) << line;
  }
  EXPECT_EQ(vn->SendDataWithParam(id + 5, DELUSER, "bob"), VN_SENDFAIL);
}

TEST_F(DataTransferTest, SendAndWaitCmdReadsOneReply) {
  std::string line;
  ScriptedPeer peer([&](Conn& k) {
    line = k.ReadLine();
    k.Write("200 77, Command OK\r\nnoise");
  });
  UsePeer(peer);
  PROTO_BUF buf{};
  EXPECT_EQ(vn->SendAndWaitCmd(id, "QuerySysInfo 77\r\n", &buf), 0);
  EXPECT_EQ(line, "QuerySysInfo 77\r\n");  // sent unchanged
  EXPECT_EQ(buf.type, 1);
  EXPECT_EQ(buf.seqNum, 77);
  // retCode is an index into PROTO_RETCODE_STR, not the number 200 itself.
  EXPECT_STREQ(PROTO_RETCODE_STR[buf.retCode], "200");
}

// No reply at all and a reply without its line end are told apart: VN_SENDFAIL for the silent
// peer, VN_REPLYFAIL for the partial one. A refused connection shares VN_SENDFAIL, while an
// unknown server gives VN_NOTFOUND_SERVER.
TEST_F(DataTransferTest, SendAndWaitCmdFailures) {
  PROTO_BUF buf{};
  EXPECT_EQ(vn->SendAndWaitCmd(id, nullptr, &buf), VN_PARAMETERFAIL);
  EXPECT_EQ(vn->SendAndWaitCmd(id, "X 1\r\n", nullptr), VN_PARAMETERFAIL);
  EXPECT_EQ(vn->SendAndWaitCmd(id + 5, "X 1\r\n", &buf), VN_NOTFOUND_SERVER);
  {
    ScriptedPeer silent([](Conn& k) {
      k.ReadLine();
      k.ClientClosed();
    });
    UsePeer(silent);
    EXPECT_EQ(vn->SendAndWaitCmd(id, "QuerySysInfo 1\r\n", &buf), VN_SENDFAIL);
  }
  {
    ScriptedPeer partial([](Conn& k) {
      k.ReadLine();
      k.Write("200 1, Command");  // no line end
    });
    UsePeer(partial);
    EXPECT_EQ(vn->SendAndWaitCmd(id, "QuerySysInfo 1\r\n", &buf), VN_REPLYFAIL);
  }
  {
    RefusingPort refusing;
    (*server)->infoPort = refusing.port();
    EXPECT_EQ(vn->SendAndWaitCmd(id, "QuerySysInfo 1\r\n", &buf), VN_SENDFAIL);
  }
}

TEST_F(DataTransferTest, QorSendDataSendsTextThenTransferOver) {
  std::string received;
  ScriptedPeer peer([&](Conn& k) {
    // The text goes out without a line end, so the five bytes of hello are taken by count before
    // the rest can be read as a line.
    k.Read(5);
    k.ReadLine();
    received = k.received;
    k.Write("1");
  });
  UsePeer(peer);
  EXPECT_EQ(vn->QorSendData(id, "hello"), 0);
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_EQ(received, "helloTRANSFEROVER 1 \r\n");

  ScriptedPeer silent([](Conn& k) { k.ClientClosed(); });
  UsePeer(silent);
  EXPECT_EQ(vn->QorSendData(id, "hello"), VN_SENDFAIL);
  EXPECT_EQ(vn->QorSendData(id + 5, "hello"), VN_SENDFAIL);
}

}  // namespace
