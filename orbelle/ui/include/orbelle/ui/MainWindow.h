// The window the user works with after logging in: the identifier list with each identifier's
// online state, Start and Stop of the gateway for the ticked one, the PTZ panel switch, and the
// notification-area icon that it hides to. A thin shell over the gateway and the serial bridge.
#pragma once

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "lumora/Lumora.h"
#include "orbelle/ui/IdentifierList.h"
#include "orbelle/ui/PtzCommands.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSystemTrayIcon;
class QTableWidget;
struct _CAM_SERVER_INFO;

namespace orbelle {

class ImageButton;
class Prompter;
class PtzPanel;
class RtspGateway;
class SerialBridge;
class WindowBody;

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  struct Parts {
    ClientSettings* settings = nullptr;
    RtspGateway* gateway = nullptr;
    SerialBridge* bridge = nullptr;
    _CAM_SERVER_INFO* server = nullptr;  // the login's server record
    Prompter* prompter = nullptr;
    std::function<void()> quit;  // ends the program
  };

  explicit MainWindow(Parts parts);
  ~MainWindow() override;

  // The set-up that needs the gateway: false when it cannot serve (the program then ends).
  bool Initialize();

  // ---- what the buttons and the tray menu do ----
  void AddIdentifier();
  void DeleteSelected();
  void DeleteAll();
  void StartServing();
  void StopServing();
  void PtzBoxClicked();
  void HideToTray();
  void AskToQuit();
  void ShowAndRaise();

  bool Serving() const { return m_serving.load(); }
  PtzType CurrentPtzType() const;
  const IdentifierList& List() const { return m_list; }

  struct TrayEntry {
    int id;
    QString text;
    bool enabled;
    std::function<void()> run;
  };
  std::vector<TrayEntry> TrayEntries();

  // ---- for tests and screenshots ----
  QLineEdit* EntryField() const { return m_entry; }
  ImageButton* AddButton() const { return m_add; }
  QTableWidget* ListView() const { return m_table; }
  ImageButton* StartButton() const { return m_start; }
  ImageButton* StopButton() const { return m_stop; }
  ImageButton* DeleteButton() const { return m_delete; }
  ImageButton* DeleteAllButton() const { return m_deleteAll; }
  QCheckBox* PtzBox() const { return m_ptzBox; }
  QComboBox* PtzTypeBox() const { return m_ptzType; }
  QLabel* PtzLabel() const { return m_ptzLabel; }
  QPlainTextEdit* LogText() const { return m_log; }
  PtzPanel* Panel() const { return m_panel.get(); }
  QString StatusText() const;
  long long SerialBytesTotal() const { return m_serialTotal.load(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static void OnCameraEvent(MP_ENG_EVENT event, int index, void* data, void* user);
  void OnSerialData(const uint8_t* bytes, size_t length);
  void SetRowState(int index, IdentifierState state);

  void BuildControls();
  void MakeTrayIcon();
  void RefreshDirectory();
  void ApplyKnownIdentifiers();
  void AppendRow(int row);
  void PaintRow(int row);
  void SyncChoice();  // ticks and selection from the list's rules
  void EnterServing();
  void ShowServingControls(bool serving);
  void ShowPtzPanel(bool show);
  void PtzMenuEntry();
  void AppendLog(const QString& text);
  void SetStatus(const QString& text);

  Parts m_parts;
  IdentifierList m_list;
  std::atomic<bool> m_serving{false};
  bool m_syncing = false;
  bool m_noTrayReported = false;
  // Written by the event handler alone.
  std::atomic<long long> m_serialTotal{0};
  std::atomic<long long> m_serialSinceReport{0};

  WindowBody* m_body = nullptr;
  QLineEdit* m_entry = nullptr;
  ImageButton* m_add = nullptr;
  QTableWidget* m_table = nullptr;
  ImageButton* m_start = nullptr;
  ImageButton* m_stop = nullptr;
  ImageButton* m_delete = nullptr;
  ImageButton* m_deleteAll = nullptr;
  ImageButton* m_exit = nullptr;
  ImageButton* m_hide = nullptr;
  QCheckBox* m_ptzBox = nullptr;
  QLabel* m_ptzLabel = nullptr;
  QComboBox* m_ptzType = nullptr;
  QLabel* m_status = nullptr;
  QPlainTextEdit* m_log = nullptr;
  std::unique_ptr<PtzPanel> m_panel;
  QSystemTrayIcon* m_tray = nullptr;
};

}  // namespace orbelle
