// The request reader over the bytes real players send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "orbelle/gateway/RtspRequest.h"

namespace orbelle {
namespace {

// Appends bytes as a receive would.
void Feed(RtspRequestState* state, const std::string& bytes) {
  // ASSERT_LE returns only from Feed, not from the test that called it. Its use is to keep the
  // memcpy from running past the end of the buffer when a test feeds more than fits.
  ASSERT_LE(bytes.size(), state->Room());
  std::memcpy(state->buffer + state->fill, bytes.data(), bytes.size());
  state->fill += bytes.size();
}

// One row of the table below: the bytes of a request and the values the state must hold after a
// single TakeRequest on a fresh state.
struct Case {
  const char* name;
  std::string request;  // without the blank line
  // The state keeps only the first two letters of the method, so SETUP and SET_PARAMETER both read
  // as "SE". What tells them apart is the transport flag.
  const char* method;
  int cseq;
  const char* url;
  bool transport;
  bool interleaved;
  // Holds the first number of client_port or, for an interleaved transport, the first channel:
  // 40302-40303 gives 40302 and interleaved=0-1 gives 0. As 0 is also the value without a
  // transport, such a row relies on its two flags.
  int port;  // slot 0 after the read
};

// Ends with its own line break, so a row puts the next header straight after it. It must stay
// above kCases, whose initializers read it: objects in one source file are initialized in the
// order they are defined.
const std::string kVlcAgent = "User-Agent: LibVLC/3.0.18 (LIVE555 Streaming Media v2022.10.01)\r\n";

// The last header of each row has no line break, because the test appends "\r\n\r\n", which ends
// that header and adds the blank line in one go.
const Case kCases[] = {
    {"ffmpeg_options", "OPTIONS rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Lavf59.27.100",
     "OP", 1, "rtsp://127.0.0.1:8554/live", false, false, 0},
    {"vlc_describe",
     "DESCRIBE rtsp://192.168.1.20:554/cam RTSP/1.0\r\nCSeq: 3\r\n" + kVlcAgent + "Accept: application/sdp",
     "DE", 3, "rtsp://192.168.1.20:554/cam", false, false, 0},
    {"gstreamer_setup_udp",
     "SETUP rtsp://127.0.0.1:8554/live/track0 RTSP/1.0\r\nCSeq: 3\r\nUser-Agent: GStreamer/1.22.0\r\n"
     "Transport: RTP/AVP;unicast;client_port=40302-40303\r\nDate: Mon, 14 Dec 2026 00:00:00 GMT",
     "SE", 3, "rtsp://127.0.0.1:8554/live/track0", true, false, 40302},
    {"ffmpeg_setup_interleaved",
     "SETUP rtsp://127.0.0.1:8554/live/track0 RTSP/1.0\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
     "CSeq: 3\r\nUser-Agent: Lavf59.27.100",
     "SE", 3, "rtsp://127.0.0.1:8554/live/track0", true, true, 0},
    {"vlc_play",
     "PLAY rtsp://127.0.0.1:8554/live/ RTSP/1.0\r\nCSeq: 5\r\n" + kVlcAgent +
         "Session: 1234\r\nRange: npt=0.000-",
     "PL", 5, "rtsp://127.0.0.1:8554/live/", false, false, 0},
    {"ffmpeg_teardown",
     "TEARDOWN rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: 6\r\nUser-Agent: Lavf59.27.100\r\nSession: 1234",
     "TE", 6, "rtsp://127.0.0.1:8554/live", false, false, 0},
    {"vlc_get_parameter",
     "GET_PARAMETER rtsp://127.0.0.1:8554/live/ RTSP/1.0\r\nCSeq: 6\r\n" + kVlcAgent + "Session: 1234", "GE",
     6, "rtsp://127.0.0.1:8554/live/", false, false, 0},
    {"set_parameter_has_no_transport",
     "SET_PARAMETER rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: 7\r\nContent-Type: text/parameters", "SE", 7,
     "rtsp://127.0.0.1:8554/live", false, false, 0},
    {"cseq_without_digits_reads_zero", "OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: abc", "OP", 0, "rtsp://h/a",
     false, false, 0},
};

class RequestCases : public testing::TestWithParam<Case> {};

// The cut text must equal the row without its blank line, and the buffer must be empty afterwards.
// Each row starts from a new state, so no row can lean on values left by another.
TEST_P(RequestCases, ReadsTheFieldsAndEmptiesTheBuffer) {
  const Case& c = GetParam();
  RtspRequestState state;
  Feed(&state, c.request + "\r\n\r\n");
  std::string text;
  ASSERT_EQ(TakeRequest(&state, &text), RequestRead::kComplete);
  EXPECT_EQ(text, c.request);
  EXPECT_STREQ(state.method, c.method);
  EXPECT_EQ(state.cseq, c.cseq);
  EXPECT_EQ(state.url, c.url);
  EXPECT_EQ(state.lastSetupHadTransport, c.transport);
  EXPECT_EQ(state.interleaved, c.interleaved);
  EXPECT_EQ(state.ports[0], c.port);
  EXPECT_EQ(state.setupCount, 0);  // the server counts SETUPs it answers
  EXPECT_EQ(state.fill, 0u);
  // A second call on the emptied buffer must not report the same request again, although the
  // state's fields still hold its values.
  EXPECT_EQ(TakeRequest(&state, &text), RequestRead::kNeedMore);
}

INSTANTIATE_TEST_SUITE_P(RealClients, RequestCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // GoogleTest makes the row's name part of the test's name, so names
                           // must be unique and use only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// The fixed start is 17 characters long, so a length of 256 appends 239 letters. A length below 17
// would wrap around in the unsigned subtraction and ask for a huge string.
std::string UrlOfLength(size_t length) {
  std::string url = "rtsp://127.0.0.1/";
  url.append(length - url.size(), 'a');
  return url;
}

TEST(RtspRequest, RejectsRequestsWithoutCSeqOrUrl) {
  // Each row spoils one thing and leaves the rest well formed, so a refusal can be traced to that
  // one rule.
  const std::string rejected[] = {
      "OPTIONS rtsp://h/a RTSP/1.0\r\nCseq: 1",                // wrong case
      "OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq:1",                 // no space after the colon
      "OPTIONS * RTSP/1.0\r\nCSeq: 1",                         // no rtsp:// URL
      "OPTIONS http://h/a RTSP/1.0\r\nCSeq: 1",                //
      "OPTIONS RTSP/1.0\r\nCSeq: 1\r\nX-Ref:rtsp://h/a",       // no space after the URL
      "OPTIONS " + UrlOfLength(256) + " RTSP/1.0\r\nCSeq: 1",  // URL one over the limit
  };
  for (const std::string& request : rejected) {
    SCOPED_TRACE(request);
    RtspRequestState state;
    Feed(&state, request + "\r\n\r\n");
    std::string text;
    EXPECT_EQ(TakeRequest(&state, &text), RequestRead::kMalformed);
    EXPECT_EQ(text, request);  // still cut, so the server can show what it refused
    // A refused request is consumed like a good one. Left in the buffer, it would be reported
    // again on every later call.
    EXPECT_EQ(state.fill, 0u);
  }
}

// The counterpart of the last rejected row above: a URL of exactly kMaxUrl characters is still
// read, and in full.
TEST(RtspRequest, AcceptsAUrlAtTheLimit) {
  RtspRequestState state;
  std::string url = UrlOfLength(RtspRequestState::kMaxUrl);
  Feed(&state, "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 2\r\n\r\n");
  std::string text;
  ASSERT_EQ(TakeRequest(&state, &text), RequestRead::kComplete);
  EXPECT_EQ(state.url, url);
}

// Walks one buffer from empty to full. The unfinished request is 39 bytes, the filling adds 2007
// to reach 2046, and the single last byte makes 2047, where the answer changes from kNeedMore to
// kFull.
TEST(RtspRequest, WaitsForMoreUntilTheBufferIsFull) {
  RtspRequestState state;
  std::string text;
  EXPECT_EQ(TakeRequest(&state, &text), RequestRead::kNeedMore);
  // Almost a request end: the last byte of "\r\n\r\n" is missing.
  Feed(&state, "OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\n\r");
  size_t partial = state.fill;
  EXPECT_EQ(TakeRequest(&state, &text), RequestRead::kNeedMore);
  // An unfinished request has to stay where it is, since the next receive is appended right behind
  // it.
  EXPECT_EQ(state.fill, partial);
  Feed(&state, std::string(state.Room() - 1, 'x'));
  EXPECT_EQ(TakeRequest(&state, &text), RequestRead::kNeedMore);
  Feed(&state, "x");
  EXPECT_EQ(state.fill, 2047u);
  EXPECT_EQ(state.Room(), 0u);
  // With no room left and no request end in sight, kNeedMore would leave the caller waiting for
  // bytes it has nowhere to put, hence the separate result.
  EXPECT_EQ(TakeRequest(&state, &text), RequestRead::kFull);
}

// The request is 40 bytes long, so the cut runs from 1 to 39 and neither part is ever empty. With
// the cut at 38, one "\r\n" of the blank line comes in each receive, and the end must still be
// found.
TEST(RtspRequest, ReadsARequestSplitOverReceives) {
  const std::string request = "OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 9\r\n\r\n";
  // Split everywhere, including inside the blank line.
  for (size_t cut = 1; cut < request.size(); ++cut) {
    SCOPED_TRACE(cut);
    RtspRequestState state;
    std::string text;
    Feed(&state, request.substr(0, cut));
    ASSERT_EQ(TakeRequest(&state, &text), RequestRead::kNeedMore);
    Feed(&state, request.substr(cut));
    ASSERT_EQ(TakeRequest(&state, &text), RequestRead::kComplete);
    EXPECT_EQ(state.cseq, 9);
    EXPECT_EQ(state.fill, 0u);
  }
}

// One receive may carry several requests. Each call takes the one in front and moves the remaining
// bytes to the start of the buffer, so the caller must call again until it gets kNeedMore.
TEST(RtspRequest, KeepsTheNextRequestForTheNextRead) {
  const std::string second = "DESCRIBE rtsp://h/b RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  const std::string third = "PLAY rtsp://h/c RTSP/1.0\r\nCSe";  // still arriving
  RtspRequestState state;
  Feed(&state, "OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\n\r\n" + second + third);
  std::string text;
  ASSERT_EQ(TakeRequest(&state, &text), RequestRead::kComplete);
  EXPECT_STREQ(state.method, "OP");
  EXPECT_EQ(state.url, "rtsp://h/a");
  // Built from buffer and fill, because only the first fill bytes count. The comparison also shows
  // that the rest now begins at buffer[0] and has lost nothing.
  EXPECT_EQ(std::string(state.buffer, state.fill), second + third);

  ASSERT_EQ(TakeRequest(&state, &text), RequestRead::kComplete);
  EXPECT_STREQ(state.method, "DE");
  EXPECT_EQ(state.cseq, 2);
  EXPECT_EQ(state.url, "rtsp://h/b");
  EXPECT_EQ(std::string(state.buffer, state.fill), third);
  EXPECT_EQ(TakeRequest(&state, &text), RequestRead::kNeedMore);
}

TEST(RtspRequest, LooksOnlyInsideTheRequestItself) {
  // Everything the first request lacks is in the request behind it.
  RtspRequestState state;
  // If the search for headers ran past the first blank line, the first SETUP would borrow the
  // second one's transport and ports[0] would be 7000 instead of 0.
  Feed(&state,
       "SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\n\r\n"
       "SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP;unicast;client_port=7000-7001\r\n\r\n");
  std::string text;
  ASSERT_EQ(TakeRequest(&state, &text), RequestRead::kComplete);
  EXPECT_EQ(state.cseq, 1);
  EXPECT_FALSE(state.lastSetupHadTransport);
  EXPECT_EQ(state.ports[0], 0);

  RtspRequestState noCseq;
  // Borrowing the CSeq of the request behind would turn this result into kComplete with a cseq of
  // 3.
  Feed(&noCseq, "OPTIONS rtsp://h/a RTSP/1.0\r\n\r\nOPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 3\r\n\r\n");
  EXPECT_EQ(TakeRequest(&noCseq, &text), RequestRead::kMalformed);

  // Old bytes beyond the fill level are not part of anything.
  RtspRequestState stale;
  Feed(&stale, "OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 4\r\n\r\n");
  // The final "\r\n" is still in memory but no longer counted. A search bounded by anything but
  // fill would find the blank line and report a complete request.
  stale.fill -= 2;
  EXPECT_EQ(TakeRequest(&stale, &text), RequestRead::kNeedMore);
}

// The slot follows from setupCount at the time of the read: 5000 goes to slot 0 at count 0, 5002
// to slot 1 at count 1, and 5004 to slot 0 again at count 2.
TEST(RtspRequest, SetupsFillTheTwoPortSlotsInTurn) {
  RtspRequestState state;
  std::string text;
  const int ports[] = {5000, 5002, 5004};
  for (int port : ports) {
    Feed(&state, "SETUP rtsp://h/a/track RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=" +
                     std::to_string(port) + "-" + std::to_string(port + 1) + "\r\n\r\n");
    ASSERT_EQ(TakeRequest(&state, &text), RequestRead::kComplete);
    EXPECT_TRUE(state.lastSetupHadTransport);
    // TakeRequest leaves the count alone, so without this step each SETUP would write to slot 0.
    // It comes after the read because the read picks its slot from the old count.
    ++state.setupCount;  // as the server does when it answers
  }
  EXPECT_EQ(state.ports[0], 5004);  // the third went back to the first slot
  EXPECT_EQ(state.ports[1], 5002);

  // A later request without a transport does not keep the last SETUP's flag.
  Feed(&state, "SET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 4\r\n\r\n");
  ASSERT_EQ(TakeRequest(&state, &text), RequestRead::kComplete);
  EXPECT_FALSE(state.lastSetupHadTransport);
  EXPECT_EQ(state.ports[1], 5002);
}

// The interleaved offer stands first in the header, yet the slot gets 6000 and not 4, so the
// choice does not depend on the order of the offers.
TEST(RtspRequest, ClientPortWinsOverInterleaved) {
  RtspRequestState state;
  Feed(&state,
       "SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 3\r\n"
       "Transport: RTP/AVP/TCP;unicast;interleaved=4-5,RTP/AVP;unicast;client_port=6000-6001\r\n\r\n");
  std::string text;
  ASSERT_EQ(TakeRequest(&state, &text), RequestRead::kComplete);
  EXPECT_EQ(state.ports[0], 6000);
  EXPECT_FALSE(state.interleaved);

  // Sends the next SETUP to the second slot. That one offers only interleaved, so its first
  // channel, 2, is stored there and the flag turns true: it reflects the latest SETUP, not the
  // first.
  ++state.setupCount;
  Feed(&state,
       "SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n\r\n");
  ASSERT_EQ(TakeRequest(&state, &text), RequestRead::kComplete);
  EXPECT_EQ(state.ports[1], 2);
  EXPECT_TRUE(state.interleaved);
}

// A client's RTCP between its requests ("$", channel, 16-bit length, report) is skipped as it
// arrives, even when it is longer than the buffer, and the next request is read as usual.
TEST(RtspRequest, SkipsTheClientsInterleavedFramesBetweenRequests) {
  const std::string options = "OPTIONS rtsp://h/a RTSP/1.0\r\nCSeq: 7\r\n\r\n";
  // The length 4 is given because the header holds a zero byte, at which a plain C string would
  // end. Its last two bytes say 8, which matches the 8 bytes of filling.
  const std::string report = std::string("$\x01\x00\x08", 4) + std::string(8, '\x81');
  RtspRequestState state;
  std::string text;
  // A header in two pieces, then the report and a request in one receive.
  Feed(&state, report.substr(0, 2));
  // Two bytes show the "$" and the channel but not yet the length, so the reader cannot know how
  // much to skip.
  EXPECT_EQ(TakeRequest(&state, &text), RequestRead::kNeedMore);
  Feed(&state, report.substr(2) + options);
  // The skipped frame is a result of its own, and the request behind it takes another call. A
  // caller that stopped here would leave a complete request lying in the buffer.
  EXPECT_EQ(TakeRequest(&state, &text), RequestRead::kInterleaved);
  ASSERT_EQ(TakeRequest(&state, &text), RequestRead::kComplete);
  EXPECT_EQ(state.cseq, 7);

  // A frame of 5000 bytes in receives of at most the buffer's room.
  std::string big = std::string("$\x01\x13\x88", 4) + std::string(5000, 'r') + options;
  bool sawFrame = false;
  bool sawRequest = false;
  // The length bytes 0x13 0x88 make 5000, more than twice what the buffer holds, so the reader has
  // to drop the frame piece by piece and remember how much is still to come.
  for (size_t at = 0; at < big.size() && !sawRequest;) {
    const size_t take = std::min(state.Room(), big.size() - at);
    Feed(&state, big.substr(at, take));
    at += take;
    // Reads until nothing more can be taken, as a caller must after each receive, so that there is
    // room for the next piece.
    for (RequestRead read = TakeRequest(&state, &text); read != RequestRead::kNeedMore;
         read = TakeRequest(&state, &text)) {
      // kFull would mean that the frame's bytes pile up in the buffer, and kMalformed that they
      // are taken for a request.
      ASSERT_NE(read, RequestRead::kFull);
      ASSERT_NE(read, RequestRead::kMalformed);
      sawFrame = sawFrame || read == RequestRead::kInterleaved;
      sawRequest = read == RequestRead::kComplete;
      if (sawRequest) break;
    }
  }
  EXPECT_TRUE(sawFrame);
  EXPECT_TRUE(sawRequest);
  // The text comes without the four bytes of the blank line, and none of the frame's filling has
  // slipped in front of it.
  EXPECT_EQ(text, options.substr(0, options.size() - 4));
  EXPECT_EQ(state.fill, 0u);
}

}  // namespace
}  // namespace orbelle
