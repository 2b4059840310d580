// The PTZ panel's commands reach the served camera in type-1 serial frames through the gateway; the
// simulator echoes the camera's serial data back, and the echo must hold every frame byte for byte:
// the move, then exactly one stop when the button's timer runs out.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <mutex>

#include "lumora/MediaDataRecord.h"
#include "main_window_fixture.h"
#include "orbelle/bridge/SerialFrame.h"
#include "orbelle/ui/ImageButton.h"
#include "orbelle/ui/PtzPanel.h"

namespace {

using orbelle::PtzButton;
using Bytes = std::vector<uint8_t>;

// The camera's serial data as the camera manager hands it over.
class SerialEcho {
 public:
  // Static, so that it can be passed as a plain callback, with the echo object coming back through
  // user. Other events, null records and records that are not serial data are ignored. The bytes
  // are copied under the lock, so the echo does not depend on the record after the call returns.
  static void OnEvent(MP_ENG_EVENT event, int, void* data, void* user) {
    const auto* record = static_cast<const MediaDataRecord*>(data);
    if (event != MP_EVENT_DATA || record == nullptr || record->kind != kDataSerial) return;
    auto* echo = static_cast<SerialEcho*>(user);
    const auto* bytes = static_cast<const uint8_t*>(record->data);
    std::lock_guard<std::mutex> lock(echo->lock_);
    echo->bytes_.insert(echo->bytes_.end(), bytes, bytes + record->length);
  }
  // Returns the bytes and empties the buffer under one lock, so data arriving meanwhile is kept
  // for the next call.
  Bytes Take() {
    std::lock_guard<std::mutex> lock(lock_);
    return std::exchange(bytes_, {});
  }
  // Polled by the waiting test while OnEvent may be appending, hence the lock.
  size_t Size() {
    std::lock_guard<std::mutex> lock(lock_);
    return bytes_.size();
  }

 private:
  std::mutex lock_;
  Bytes bytes_;
};

// A frame puts A5, the type and the length before the command and a checksum after it, so it is
// four bytes longer than the command: 5 bytes become 9.
Bytes Frame(const Bytes& command) { return orbelle::BuildSerialFrame(1, command.data(), command.size()); }
Bytes Joined(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}
std::string Hex(const Bytes& bytes) {
  std::string out;
  // Room for two hex digits, the space and the terminating zero.
  char text[4];
  for (uint8_t b : bytes) {
    std::snprintf(text, sizeof(text), "%02X ", b);
    out += text;
  }
  return out;
}

// The commands as the two head protocols define them.
struct ButtonCodes {
  PtzButton button;
  const char* name;
  // The direction part of the five-byte command; ExpectedMove adds the speed step to it.
  uint8_t fiveByteCode;
  uint8_t pelcoCommand;
  bool panSpeed;   // Pelco-D data1
  bool tiltSpeed;  // Pelco-D data2
};
const ButtonCodes kButtons[] = {
    {PtzButton::kUp, "up", 2, 0x08, false, true},      {PtzButton::kDown, "down", 1, 0x10, false, true},
    {PtzButton::kLeft, "left", 4, 0x04, true, false},  {PtzButton::kRight, "right", 3, 0x02, true, false},
    {PtzButton::kZoomIn, "+", 6, 0x40, false, false},  {PtzButton::kZoomOut, "-", 5, 0x20, false, false},
};

// The last byte is the low byte of the sum of what follows FF. For left at speed 63 that is 01 +
// 04 + 3F = 44.
Bytes PelcoD(uint8_t command, uint8_t pan, uint8_t tilt) {
  return {0xFF, 0x01, 0x00, command, pan, tilt, static_cast<uint8_t>(0x01 + command + pan + tilt)};
}

// Type 1 packs speed and direction into one byte, using whole steps of eight: speed 20 gives 20 /
// 8 = 2, and 2 * 32 + 2 for up is 66, or 42 in hex. The largest value is 7 * 32 + 6 = 230, which
// still fits a byte. Type 2 sends the speed unchanged, but just for the axis that the button
// moves, and zoom carries none.
Bytes ExpectedMove(int type, const ButtonCodes& b, int speed) {
  if (type == 1) return {0xE1, 0x1E, static_cast<uint8_t>(speed / 8 * 32 + b.fiveByteCode), 0xF1, 0x1F};
  return PelcoD(b.pelcoCommand, b.panSpeed ? speed : 0, b.tiltSpeed ? speed : 0);
}

// In type 1 the zoom buttons, codes 5 and 6, are stopped with 07 and the directions with 00. Type
// 2 has one stop for all buttons.
Bytes ExpectedStop(int type, const ButtonCodes& b) {
  if (type == 1) return {0xE1, 0x1E, static_cast<uint8_t>(b.fiveByteCode >= 5 ? 0x07 : 0x00), 0xF1, 0x1F};
  return PelcoD(0x00, 0, 0);
}

class PtzPanelTest : public uitest::MainWindowFixture {
 protected:
  // Serves camera A with the panel of the PTZ type shown; the camera's serial data goes to echo_.
  void Serve(int type) {
    MakeWindow({QString::number(uitest::kCameraA)});
    ClickRowText(0);
    QTest::mouseClick(window_->StartButton(), Qt::LeftButton);
    ASSERT_TRUE(window_->Serving()) << prompter_.informed.join(QStringLiteral(" | ")).toStdString();
    window_->PtzTypeBox()->setCurrentIndex(type);
    window_->PtzBox()->click();
    ASSERT_TRUE(Panel()->isVisible());
    // The callback keeps the address of echo_. TearDown disconnects the server before the test
    // object, and echo_ with it, is destroyed.
    CCameraMngr::getInstance()->SetCallbackFunc(&SerialEcho::OnEvent, &echo_);
  }
  orbelle::PtzPanel* Panel() { return window_->Panel(); }

  // What reaches the echo after one click: at least `expected` bytes, then whatever else comes
  // within twice the stop delay (a second stop would).
  Bytes EchoAfter(QWidget* button, size_t expected) {
    // Throws away what an earlier step left behind, so the result belongs to this click alone.
    echo_.Take();
    QTest::mouseClick(button, Qt::LeftButton);
    // With an expected size of 0 this is true at once, and the fixed wait below is what would
    // catch unwanted bytes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return echo_.Size() >= expected; }, 5000)) << "only " << echo_.Size();
    QTest::qWait(2 * orbelle::PtzPanel::kStopAfterMs);
    return echo_.Take();
  }

  SerialEcho echo_;
};

TEST_F(PtzPanelTest, EveryButtonOfBothTypesReachesTheCameraWithItsStop) {
  Serve(1);
  for (int type : {1, 2}) {
    SCOPED_TRACE("type " + std::to_string(type));
    // The type box is disabled while the panel is open, which blocks the user but not a call to
    // setCurrentIndex.
    window_->PtzTypeBox()->setCurrentIndex(type);
    // Both ends of the slider's range and a value that is not a multiple of eight, which shows the
    // rounding down in type 1.
    for (int speed : {0, 20, 63}) {
      Panel()->SetSpeed(speed);
      EXPECT_EQ(QString::number(speed), Panel()->SpeedLabel()->text());
      for (const ButtonCodes& b : kButtons) {
        // The move and its stop are compared as one run of bytes, so their order and the absence
        // of anything extra are checked too.
        const Bytes expected = Joined(Frame(ExpectedMove(type, b, speed)), Frame(ExpectedStop(type, b)));
        EXPECT_EQ(Hex(expected), Hex(EchoAfter(Panel()->Button(b.button), expected.size())))
            << b.name << " at speed " << speed;
      }
    }
    const Bytes centre = type == 1 ? Bytes{0xE1, 0x1E, 0x0B, 0xF1, 0x1F}
                                   : Bytes{0x81, 0x01, 0x0A, 0x01, 0x00, 0x00, 0x03, 0x03, 0xFF};
    // The four extra bytes are the frame around the command. Since EchoAfter goes on listening
    // past the stop delay, a stop sent after the centre command would make the comparison fail.
    EXPECT_EQ(Hex(Frame(centre)), Hex(EchoAfter(Panel()->CentreButton(), centre.size() + 4))) << "centre, no stop";
    EXPECT_TRUE(prompter_.informed.isEmpty()) << prompter_.informed.join(QStringLiteral(" | ")).toStdString();
  }
}

TEST_F(PtzPanelTest, TheKnownCommandsAndARepeatedPressSendingOneStop) {
  Serve(1);
  Panel()->SetSpeed(20);
  // Spelled out in full so that the check does not lean on the helpers above. In the first frame
  // 42 is up at speed 20, and FC is the low byte of the sum of the bytes before it. Two frames of
  // 9 bytes make 18.
  EXPECT_EQ("A5 01 05 E1 1E 42 F1 1F FC A5 01 05 E1 1E 00 F1 1F BA ",
            Hex(EchoAfter(Panel()->Button(PtzButton::kUp), 18)));
  // Pressed three times within the timer: three moves, one stop.
  echo_.Take();
  for (int i = 0; i < 3; ++i) QTest::mouseClick(Panel()->Button(PtzButton::kZoomIn), Qt::LeftButton);
  // Zoom in at speed 20 is 2 * 32 + 6 = 70, or 46 in hex, and its stop is the zoom form, 07.
  const Bytes move = Frame({0xE1, 0x1E, 0x46, 0xF1, 0x1F}), stop = Frame({0xE1, 0x1E, 0x07, 0xF1, 0x1F});
  const Bytes expected = Joined(Joined(Joined(move, move), move), stop);
  EXPECT_TRUE(QTest::qWaitFor([&] { return echo_.Size() >= expected.size(); }, 5000));
  // The extra wait gives a second or third stop time to show up, which would make the echo longer
  // than expected.
  QTest::qWait(2 * orbelle::PtzPanel::kStopAfterMs);
  EXPECT_EQ(Hex(expected), Hex(echo_.Take()));

  window_->PtzTypeBox()->setCurrentIndex(2);
  Panel()->SetSpeed(63);
  // Left at full speed in type 2: 3F sits in the pan byte and the tilt byte is 0. Each command has
  // 7 bytes and each frame 11, which makes 22.
  EXPECT_EQ("A5 01 07 FF 01 00 04 3F 00 44 34 A5 01 07 FF 01 00 00 00 00 01 AE ",
            Hex(EchoAfter(Panel()->Button(PtzButton::kLeft), 22)));
}

TEST_F(PtzPanelTest, WithoutATypeMovesSendNothingAndTheCentreAnEmptyCommand) {
  Serve(1);
  window_->PtzTypeBox()->setCurrentIndex(0);
  EXPECT_TRUE(EchoAfter(Panel()->Button(PtzButton::kUp), 0).empty());
  // No move was sent, so no timer was started and no stop will follow later.
  EXPECT_FALSE(Panel()->StopPending(PtzButton::kUp));
  // The centre button still sends a frame, with length 00 and no command bytes; its checksum is A5
  // + 01 = A6.
  EXPECT_EQ("A5 01 00 A6 ", Hex(EchoAfter(Panel()->CentreButton(), 4)));
}

TEST_F(PtzPanelTest, ACommandThatCannotBeSentSaysSoForTheMoveAndTheStop) {
  MakeWindow({QString::number(uitest::kCameraA)});  // nothing served: the gateway refuses serial sends
  window_->PtzTypeBox()->setCurrentIndex(1);
  QTest::mouseClick(Panel()->Button(PtzButton::kDown), Qt::LeftButton);
  EXPECT_EQ(QStringList{QStringLiteral("Send fail.")}, prompter_.informed);
  EXPECT_TRUE(Panel()->StopPending(PtzButton::kDown)) << "the timer still runs";
  // The second message comes from the stop, which the gateway refuses in the same way when the
  // timer runs out.
  EXPECT_TRUE(QTest::qWaitFor([&] { return prompter_.informed.size() == 2; }, 5000));
  EXPECT_EQ(QStringLiteral("Send fail."), prompter_.informed.back());
}

TEST_F(PtzPanelTest, ThePanelMenuAndItsPicture) {
  Serve(2);
  EXPECT_EQ(orbelle::PtzPanel::kInitialOpacity, Panel()->Opacity());
  EXPECT_TRUE(Panel()->windowFlags() & Qt::WindowStaysOnTopHint);
  // The mask leaves just the window type. Qt::Tool shares bits with other types, so testing it
  // with a plain & would also match those.
  EXPECT_EQ((Qt::WindowFlags(Panel()->windowFlags()) & Qt::WindowType_Mask), Qt::Tool);
  EXPECT_EQ(QSize(98, 190), Panel()->size());
  EXPECT_TRUE(uitest::SaveScreenshot(Panel(), QStringLiteral("ptz-panel")));

  std::vector<std::pair<int, QString>> entries;
  for (const auto& e : Panel()->MenuEntries()) entries.emplace_back(e.id, e.text);
  EXPECT_EQ((std::vector<std::pair<int, QString>>{{980, "关闭云台控制窗口"}, {984, "10%透明度"}, {985, "50%透明度"},
                                                  {986, "90%透明度"}, {983, "显示主界面"}}),
            entries);
  // The menu names transparency while the panel stores opacity, so the stored number falls as the
  // percentage rises.
  const std::pair<int, int> opacities[] = {{984, 230}, {985, 120}, {986, 60}};
  for (auto [id, alpha] : opacities) {
    for (auto& e : Panel()->MenuEntries())
      if (e.id == id) e.run();
    EXPECT_EQ(alpha, Panel()->Opacity()) << id;
  }
  // The first entry closes the panel, and the main window follows by clearing its box and
  // releasing the type box.
  Panel()->MenuEntries().front().run();
  EXPECT_FALSE(Panel()->isVisible());
  EXPECT_FALSE(window_->PtzBox()->isChecked());
  EXPECT_TRUE(window_->PtzTypeBox()->isEnabled());
}

TEST_F(PtzPanelTest, TheSliderMovesByStepsAndPagesWithinItsRange) {
  MakeWindow({});
  QSlider* slider = Panel()->SpeedSlider();
  EXPECT_EQ(20, Panel()->Speed());
  struct Step {
    QAbstractSlider::SliderAction action;
    int speed;
  };
  // Each step continues from the one before, beginning at 20: a single step adds 1, a page adds
  // 10, and steps past 63 or below 0 stay at the limit.
  const Step steps[] = {{QAbstractSlider::SliderSingleStepAdd, 21}, {QAbstractSlider::SliderPageStepAdd, 31},
                        {QAbstractSlider::SliderToMaximum, 63},     {QAbstractSlider::SliderPageStepAdd, 63},
                        {QAbstractSlider::SliderToMinimum, 0},      {QAbstractSlider::SliderSingleStepSub, 0}};
  for (const Step& s : steps) {
    slider->triggerAction(s.action);
    EXPECT_EQ(s.speed, Panel()->Speed());
    EXPECT_EQ(QString::number(s.speed), Panel()->SpeedLabel()->text());
  }
}

}  // namespace
