// The floating PTZ panel: direction, zoom and centre buttons and the speed slider. A held
// button repeats its command; 200 ms after the last one its timer sends the stop.
#pragma once

#include <QWidget>
#include <array>
#include <functional>

#include "orbelle/ui/PtzCommands.h"

class QLabel;
class QSlider;
class QTimer;

namespace orbelle {

class ImageButton;
class Prompter;

class PtzPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kStopAfterMs = 200;
  static constexpr int kInitialSpeed = 20;
  static constexpr int kInitialOpacity = 100;

  struct Hooks {
    std::function<PtzType()> type;                    // the main window's PTZ type box
    std::function<int(const PtzCommand&)> send;       // 0 when the command left for the camera
    std::function<void()> closedFromMenu;             // the main window unticks its PTZ box
    std::function<void()> showMainWindow;
  };

  PtzPanel(Hooks hooks, Prompter* prompter);

  int Speed() const;
  void SetSpeed(int speed);
  int Opacity() const { return m_opacity; }
  void SetOpacity(int alpha);

  // What a press of the button and the centre button do (the buttons call these).
  void Press(PtzButton button);
  void PressCentre();

  ImageButton* Button(PtzButton button) const { return m_buttons[static_cast<size_t>(button)]; }
  ImageButton* CentreButton() const { return m_centre; }
  QSlider* SpeedSlider() const { return m_slider; }
  QLabel* SpeedLabel() const { return m_speedLabel; }
  bool StopPending(PtzButton button) const;

  // The context menu's entries, in order: text and what it does.
  struct MenuEntry {
    int id;
    QString text;
    std::function<void()> run;
  };
  std::vector<MenuEntry> MenuEntries();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void enterEvent(QEnterEvent* event) override;

 private:
  void Send(const PtzCommand& command);
  void StopTimerRanOut(PtzButton button);

  Hooks m_hooks;
  Prompter* m_prompter;
  std::array<ImageButton*, 6> m_buttons{};
  std::array<QTimer*, 6> m_stopTimers{};
  ImageButton* m_centre = nullptr;
  QSlider* m_slider = nullptr;
  QLabel* m_speedLabel = nullptr;
  int m_opacity = kInitialOpacity;
};

}  // namespace orbelle
