/*
 * Turns clicks on a small always-on-top panel into PTZ commands. A held direction or zoom button
 * keeps clicking; each click goes through Press, which sends a move at the slider's speed and
 * restarts that button's own single-shot timer. Once the clicks cease, the timer runs out and
 * StopTimerRanOut sends the matching stop. Commands leave through Send, and the camera type is
 * asked from the hooks each time instead of being stored.
 */
#include "orbelle/ui/PtzPanel.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QTimer>

#include "orbelle/ui/ImageButton.h"
#include "orbelle/ui/Pictures.h"
#include "orbelle/ui/Prompter.h"
#include "orbelle/ui/WindowBody.h"

namespace orbelle {

namespace {

struct ButtonPlace {
  PtzButton button;
  const char* text;
  QRect rect;
};

// The held button repeats faster than its stop timer runs out.
constexpr int kRepeatDelayMs = 150;
// Qt emits clicked at every auto-repeat, so a held button sends moves after about 150, 250 and 350
// ms. kStopAfterMs has to stay above this interval, or a stop would slip in between two moves.
constexpr int kRepeatIntervalMs = 100;

// Row order is free, because buttons and timers are stored under the enum value and not under the
// row number.
const ButtonPlace kPlaces[] = {
    {PtzButton::kUp, "▲", QRect(36, 8, 26, 24)},       {PtzButton::kDown, "▼", QRect(36, 64, 26, 24)},
    {PtzButton::kLeft, "◀", QRect(7, 36, 26, 24)},      {PtzButton::kRight, "▶", QRect(65, 36, 26, 24)},
    {PtzButton::kZoomIn, "+", QRect(12, 98, 34, 24)},  {PtzButton::kZoomOut, "-", QRect(52, 98, 34, 24)},
};

}  // namespace

// The send and type hooks are called unchecked and must be set; closedFromMenu and showMainWindow
// may be empty. The prompter is kept as a plain pointer and has to outlive the panel.
PtzPanel::PtzPanel(Hooks hooks, Prompter* prompter)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), m_hooks(std::move(hooks)), m_prompter(prompter) {
  setWindowTitle(QStringLiteral("云台控制"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setGeometry(0, 1, 98, 190);
  setFixedSize(98, 190);
  const QPixmap background = LoadBackground(QStringLiteral("ptz-new.bmp"));
  new WindowBody(this, background);
  // A missing picture doesn't stop construction: WindowBody then paints its plain fill alone.
  if (background.isNull()) m_prompter->Inform(this, kMissingPictureText);

  for (const ButtonPlace& place : kPlaces) {
    const auto index = static_cast<size_t>(place.button);
    auto* button = new ImageButton(QString::fromUtf8(place.text), this);
    button->setGeometry(place.rect);
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(kRepeatDelayMs);
    button->setAutoRepeatInterval(kRepeatIntervalMs);
    connect(button, &QPushButton::clicked, this, [this, place] { Press(place.button); });
    m_buttons[index] = button;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(kStopAfterMs);
    connect(timer, &QTimer::timeout, this, [this, place] { StopTimerRanOut(place.button); });
    m_stopTimers[index] = timer;
  }
  m_centre = new ImageButton(QStringLiteral("●"), this);
  m_centre->setGeometry(36, 36, 26, 24);
  connect(m_centre, &QPushButton::clicked, this, &PtzPanel::PressCentre);

  m_slider = new QSlider(Qt::Horizontal, this);
  m_slider->setGeometry(6, 136, 62, 20);
  m_slider->setRange(0, kPtzMaxSpeed);
  m_slider->setSingleStep(1);
  m_slider->setPageStep(10);
  m_slider->setTracking(false);  // the speed changes where a drag ends
  m_speedLabel = new QLabel(this);
  m_speedLabel->setGeometry(70, 136, 26, 20);
  connect(m_slider, &QSlider::valueChanged, this, [this](int value) { m_speedLabel->setNum(value); });
  m_slider->setValue(kInitialSpeed);
  // setValue emits valueChanged only on a real change, so the label is also set by hand in case
  // the initial speed equals the slider's starting value.
  m_speedLabel->setNum(kInitialSpeed);
  SetOpacity(kInitialOpacity);
}

int PtzPanel::Speed() const { return m_slider->value(); }

// QSlider clamps the value to 0..kPtzMaxSpeed, and the label follows through valueChanged.
void PtzPanel::SetSpeed(int speed) { m_slider->setValue(speed); }

// Takes 0 (invisible) to 255 (opaque) and clamps the rest: 230 gives a window opacity of about
// 0.90, 300 gives 1.0.
void PtzPanel::SetOpacity(int alpha) {
  m_opacity = std::clamp(alpha, 0, 255);
  setWindowOpacity(m_opacity / 255.0);
}

bool PtzPanel::StopPending(PtzButton button) const { return m_stopTimers[static_cast<size_t>(button)]->isActive(); }

void PtzPanel::Send(const PtzCommand& command) {
  if (m_hooks.send(command) != 0) m_prompter->Inform(this, QStringLiteral("Send fail."));
}

void PtzPanel::Press(PtzButton button) {
  const PtzType type = m_hooks.type();
  if (type == PtzType::kNone) return;
  QTimer* timer = m_stopTimers[static_cast<size_t>(button)];
  // The old countdown ends before the send and a new one starts after it, so a stop can't fire
  // while Send is still busy. The timer starts even if the send failed.
  timer->stop();
  Send(PtzMove(type, button, Speed()));
  timer->start();
}

void PtzPanel::PressCentre() { Send(PtzCentre(m_hooks.type())); }

void PtzPanel::StopTimerRanOut(PtzButton button) {
  // The type is read again here, so the stop is built for the type in force now, not the one at
  // the press.
  const PtzType type = m_hooks.type();
  if (type == PtzType::kNone) return;
  Send(PtzStop(type, button));
}

std::vector<PtzPanel::MenuEntry> PtzPanel::MenuEntries() {
  return {
      {980, QStringLiteral("关闭云台控制窗口"),
       [this] {
         // Hiding keeps the panel and its timers alive, so a stop that is still due goes out.
         hide();
         if (m_hooks.closedFromMenu) m_hooks.closedFromMenu();
       }},
      {984, QStringLiteral("10%透明度"), [this] { SetOpacity(230); }},
      {985, QStringLiteral("50%透明度"), [this] { SetOpacity(120); }},
      {986, QStringLiteral("90%透明度"), [this] { SetOpacity(60); }},
      {983, QStringLiteral("显示主界面"), [this] { if (m_hooks.showMainWindow) m_hooks.showMainWindow(); }},
  };
}

void PtzPanel::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  for (MenuEntry& entry : MenuEntries()) menu.addAction(entry.text, this, entry.run);
  menu.exec(event->globalPos());
}

void PtzPanel::enterEvent(QEnterEvent* event) {
  activateWindow();
  QWidget::enterEvent(event);
}

}  // namespace orbelle
