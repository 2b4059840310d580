/*
 * Runs the client's main window: the user picks one identifier from the list, and the gateway
 * serves its stream over RTSP until Stop. The choice lives in m_list; mouse and keyboard change it
 * there, and SyncChoice() copies it into the table. Camera events arrive on engine threads, so row
 * and log changes are queued to the window's thread, while serial data is counted and passed to
 * the bridge directly. Initialize() must follow the constructor, as it makes the PTZ panel, sets
 * up the gateway and registers the event callback. Without a tray icon, hiding becomes minimising.
 */
#include "orbelle/ui/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <list>

#include "lumora/CameraMngr.h"
#include "lumora/MediaDataRecord.h"
#include "orbelle/bridge/SerialBridge.h"
#include "orbelle/gateway/Gateway.h"
#include "orbelle/ui/ImageButton.h"
#include "orbelle/ui/Pictures.h"
#include "orbelle/ui/Prompter.h"
#include "orbelle/ui/PtzPanel.h"
#include "orbelle/ui/TextOnPicture.h"
#include "orbelle/ui/WindowBody.h"

namespace orbelle {

namespace {

constexpr int kSerialReportBytes = 1000;
// The tick box of a row sits at the left of its first cell.
constexpr int kTickAreaWidth = 22;

const QString kOnline = QStringLiteral("在线");
const QString kOffline = QStringLiteral("不在线");
const QString kNoTrayNote = QStringLiteral("The desktop has no notification area: the window is minimised instead.");

ImageButton* Button(const QString& text, QWidget* parent, const QRect& rect) {
  auto* button = new ImageButton(text, parent);
  button->setGeometry(rect);
  return button;
}

}  // namespace

// m_list reads from m_parts, because parts has been moved from, so m_parts has to be declared
// before m_list.
MainWindow::MainWindow(Parts parts) : QWidget(nullptr), m_parts(std::move(parts)), m_list(m_parts.settings) {
  setWindowTitle(kCaption);
  setWindowIcon(ClientIcon());
  setFixedSize(200, 356);
  BuildControls();
}

MainWindow::~MainWindow() {
  // The callback carries this window's address, which is no longer valid after destruction.
  CCameraMngr::getInstance()->SetCallbackFunc(nullptr, nullptr);
  if (m_tray) m_tray->hide();
}

void MainWindow::BuildControls() {
  const QPixmap background = LoadBackground(QStringLiteral("BG.bmp"));
  m_body = new WindowBody(this, background);
  if (background.isNull()) m_parts.prompter->Inform(this, kMissingPictureText);

  TitleOnPicture(kCaption, this, QRect(3, 3, 97, 17));
  m_hide = Button(QStringLiteral("–"), this, QRect(158, 3, 18, 16));
  m_exit = Button(QStringLiteral("×"), this, QRect(179, 3, 18, 16));
  m_entry = new QLineEdit(this);
  m_entry->setGeometry(8, 28, 118, 22);
  m_entry->setMaxLength(63);
  m_add = Button(QStringLiteral("添加"), this, QRect(132, 28, 60, 22));

  m_table = new QTableWidget(0, 2, this);
  m_table->setGeometry(8, 56, 184, 170);
  m_table->setHorizontalHeaderLabels({QStringLiteral("ID号"), QStringLiteral("State")});
  m_table->verticalHeader()->hide();
  m_table->setShowGrid(true);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::SingleSelection);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  const int width = m_table->width();
  // Of the 184 pixels, 110 go to the identifier and 71 to the state, which leaves 3 over.
  m_table->setColumnWidth(0, static_cast<int>(width * 0.6));
  m_table->setColumnWidth(1, static_cast<int>(width * 0.388));
  // Clicks go through the list's rules; Qt's own tick and selection handling would race them.
  m_table->viewport()->installEventFilter(this);
  // Keyboard moves arrive here. SyncChoice() also moves the current cell, and m_syncing keeps that
  // from being taken as a user's choice. The list may refuse the row, while serving for example,
  // and the sync then moves the table back.
  connect(m_table, &QTableWidget::currentCellChanged, this, [this](int row) {
    if (m_syncing) return;
    m_list.UserSelected(row);
    SyncChoice();
  });

  m_start = Button(QStringLiteral("Start"), this, QRect(8, 232, 58, 24));
  m_stop = Button(QStringLiteral("Stop"), this, QRect(71, 232, 58, 24));
  m_delete = Button(QStringLiteral("删除"), this, QRect(8, 262, 58, 24));
  m_deleteAll = Button(QStringLiteral("全部删除"), this, QRect(71, 262, 72, 24));
  m_status = TextOnPicture(QString(), this, QRect(8, 336, 184, 16));
  m_status->setStyleSheet(QStringLiteral("font-size: 8pt;"));
  m_ptzType = new QComboBox(this);
  m_ptzType->setGeometry(8, 290, 110, 22);
  m_ptzType->addItems({QStringLiteral("请选择云台"), QStringLiteral("翔拓云台"), QStringLiteral("品灵云台")});
  m_ptzType->setCurrentIndex(0);
  m_ptzBox = new QCheckBox(this);
  m_ptzBox->setGeometry(3, 315, 14, 14);
  m_ptzLabel = TextOnPicture(QStringLiteral("云台控制面板"), this, QRect(18, 315, 157, 15));
  m_log = new QPlainTextEdit(QStringLiteral("TEST"), this);
  m_log->setReadOnly(true);
  m_log->hide();

  connect(m_add, &QPushButton::clicked, this, &MainWindow::AddIdentifier);
  connect(m_start, &QPushButton::clicked, this, &MainWindow::StartServing);
  connect(m_stop, &QPushButton::clicked, this, &MainWindow::StopServing);
  connect(m_delete, &QPushButton::clicked, this, &MainWindow::DeleteSelected);
  connect(m_deleteAll, &QPushButton::clicked, this, &MainWindow::DeleteAll);
  connect(m_hide, &QPushButton::clicked, this, &MainWindow::HideToTray);
  connect(m_exit, &QPushButton::clicked, this, &MainWindow::AskToQuit);
  connect(m_ptzBox, &QCheckBox::clicked, this, &MainWindow::PtzBoxClicked);

  // The panel does not exist yet; the PTZ box is still clear, so this call does not touch it.
  ShowServingControls(false);
  m_ptzLabel->setEnabled(false);
}

// Brings up the parts that the constructor leaves out and returns false if the gateway's setup
// fails. In that case the rows and the panel already exist, but the callback is not registered and
// the bridge is not started.
bool MainWindow::Initialize() {
  MakeTrayIcon();
  CLumora::Initialize(nullptr);
  m_list.Load();
  for (int row = 0; row < m_list.Count(); ++row) AppendRow(row);
  AppendLog(QStringLiteral("\r\nGet a Frame Done"));

  PtzPanel::Hooks hooks;
  hooks.type = [this] { return CurrentPtzType(); };
  hooks.send = [this](const PtzCommand& command) {
    return m_parts.bridge->FrameAndSend(kSerialTypePtz, command.data(), command.size());
  };
  // setChecked() does not emit clicked, so PtzBoxClicked() does not run and the type box has to be
  // unlocked here.
  hooks.closedFromMenu = [this] {
    m_ptzBox->setChecked(false);
    m_ptzType->setEnabled(true);
  };
  hooks.showMainWindow = [this] { ShowAndRaise(); };
  m_panel = std::make_unique<PtzPanel>(std::move(hooks), m_parts.prompter);

  if (m_parts.gateway->Setup() != RtspGateway::SetupResult::kOk) return false;
  // Registered before the known identifiers are read, so a camera that joins or leaves during the
  // reading can still update its row.
  CCameraMngr::getInstance()->SetCallbackFunc(&MainWindow::OnCameraEvent, this);
  RefreshDirectory();
  ApplyKnownIdentifiers();
  m_parts.bridge->Start();
  return true;
}

void MainWindow::MakeTrayIcon() {
  // m_tray stays null without a notification area, and the methods that use it test for that.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  m_tray = new QSystemTrayIcon(ClientIcon(), this);
  m_tray->setToolTip(kCaption);
  connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) ShowAndRaise();
    if (reason != QSystemTrayIcon::Context) return;
    // Built anew for each opening, so the PTZ entry's text and enabled state match the box at that
    // moment. exec() returns after the menu closes, so a local menu is enough.
    QMenu menu;
    for (TrayEntry& entry : TrayEntries()) menu.addAction(entry.text, this, entry.run)->setEnabled(entry.enabled);
    menu.exec(QCursor::pos());
  });
  m_tray->show();
}

// Refreshes the camera manager's live-camera list; the lists themselves are not used.
void MainWindow::RefreshDirectory() {
  CCameraMngr* manager = CCameraMngr::getInstance();
  const int server = m_parts.server->serverId;
  std::list<_CAM_GROUP_INFO> groups;
  manager->RetrieveCamGroupListFromServer(server, &groups);
  for (const _CAM_GROUP_INFO& group : groups) {
    std::list<_CAM_INFO> cameras;
    manager->RetrieveCamListFromServer(server, group.groupId, &cameras);
    manager->FreeCamList(cameras);
  }
  manager->FreeCamGroupList(groups);
}

void MainWindow::ApplyKnownIdentifiers() {
  m_list.ApplyKnown(m_parts.gateway->BuildKnownIdentifiers());
  for (int row = 0; row < m_list.Count(); ++row) PaintRow(row);
}

// The row must already be in m_list. Both items are created before PaintRow(), which dereferences
// them.
void MainWindow::AppendRow(int row) {
  m_table->insertRow(row);
  auto* id = new QTableWidgetItem(m_list.Text(row));
  // Without ItemIsUserCheckable Qt does not toggle the tick itself; SyncChoice() sets it.
  id->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  id->setCheckState(Qt::Unchecked);
  m_table->setItem(row, 0, id);
  auto* state = new QTableWidgetItem();
  state->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  m_table->setItem(row, 1, state);
  PaintRow(row);
}

void MainWindow::PaintRow(int row) {
  const IdentifierState state = m_list.State(row);
  QColor text(Qt::black), back(Qt::white);
  if (state == IdentifierState::kOffline) back = QColor(188, 188, 188);
  if (state == IdentifierState::kOnline) text = QColor(0, 205, 0);
  m_table->item(row, 1)->setText(state == IdentifierState::kOnline    ? kOnline
                                 : state == IdentifierState::kOffline ? kOffline
                                                                      : QString());
  for (int column = 0; column < 2; ++column) {
    m_table->item(row, column)->setForeground(text);
    m_table->item(row, column)->setBackground(back);
  }
}

void MainWindow::SyncChoice() {
  // Setting the current cell emits currentCellChanged, whose handler would call back into this
  // method.
  m_syncing = true;
  for (int row = 0; row < m_list.Count(); ++row)
    m_table->item(row, 0)->setCheckState(m_list.Ticked(row) ? Qt::Checked : Qt::Unchecked);
  if (m_list.Selected() >= 0) {
    m_table->setCurrentCell(m_list.Selected(), 0);
    m_table->selectRow(m_list.Selected());
  } else {
    m_table->clearSelection();
    // The current cell is cleared as well, so that a later move to the same row is reported as a
    // change.
    m_table->setCurrentCell(-1, -1);
  }
  m_syncing = false;
}

// Turns mouse presses on the table into choices in m_list. Presses and double clicks are
// swallowed, on empty space too, so Qt's own selection does not see them; other events pass. The
// tick area is measured from the cell's left edge: an offset of 21 toggles the tick, 22 selects
// the row.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_table->viewport()) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonDblClick) return true;
  if (event->type() != QEvent::MouseButtonPress) return false;
  const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
  const QModelIndex index = m_table->indexAt(at);
  if (index.isValid()) {
    const int row = index.row();
    const bool onTick = index.column() == 0 && at.x() - m_table->visualRect(index).left() < kTickAreaWidth;
    if (onTick) m_list.UserTicked(row, !m_list.Ticked(row));
    else m_list.UserSelected(row);
    SyncChoice();
  }
  return true;
}

// Each refusal returns early and keeps the typed text, so it can be corrected.
void MainWindow::AddIdentifier() {
  const QString text = m_entry->text();
  switch (m_list.Add(text)) {
    case IdentifierList::AddResult::kFull:
      m_parts.prompter->Inform(this, QStringLiteral("列表已满，最多只能添加10个ID号!"), kCaption);
      return;
    case IdentifierList::AddResult::kEmpty:
      m_parts.prompter->Inform(this, QStringLiteral("请输入ID号！"));
      return;
    case IdentifierList::AddResult::kNotDigits:
      m_parts.prompter->Inform(this, QStringLiteral("请输入正确的ID号!"), kCaption);
      return;
    case IdentifierList::AddResult::kDuplicate:
      m_parts.prompter->Inform(this, QStringLiteral("此ID号已存在列表中!"), kCaption);
      return;
    case IdentifierList::AddResult::kAdded:
      break;
  }
  m_entry->clear();
  const int row = m_list.Count() - 1;
  AppendRow(row);
  const std::set<int> known = m_parts.gateway->BuildKnownIdentifiers();
  m_list.SetState(row, known.count(IdentifierList::NumericValue(text)) ? IdentifierState::kOnline
                                                                        : IdentifierState::kOffline);
  PaintRow(row);
  SyncChoice();
}

void MainWindow::DeleteSelected() {
  const int row = m_list.Selected();
  if (row < 0) {
    m_parts.prompter->Inform(this, QStringLiteral("请选择一行，再进行删除"));
    return;
  }
  if (!m_parts.prompter->Confirm(this, QStringLiteral("确认要删除选中的ID号吗？"))) return;
  // The list shrinks first: SyncChoice() looks up a table item for each of the list's rows, so the
  // table must not have fewer rows than the list, even while removeRow() is changing the current
  // cell.
  m_list.RemoveAt(row);
  m_table->removeRow(row);
  SyncChoice();
}

void MainWindow::DeleteAll() {
  if (!m_parts.prompter->Confirm(this, QStringLiteral("确定要删除全部ID号吗？"))) return;
  m_list.RemoveAll();
  m_table->setRowCount(0);
  SyncChoice();
}

// Tries the gateway's stream first and, if that fails, the gateway's own server link, where 0
// means success. The user is told of the first failure before the second try. A row whose state is
// still unknown is let through; of the states, only offline is refused.
void MainWindow::StartServing() {
  const int row = m_list.Selected();
  if (row < 0) {
    m_parts.prompter->Inform(this, QStringLiteral("请选择ID号."));
    return;
  }
  if (m_list.State(row) == IdentifierState::kOffline) {
    m_parts.prompter->Inform(this, QStringLiteral("设备不在线，请稍后再试."));
    return;
  }
  const int identifier = IdentifierList::NumericValue(m_list.Text(row));
  const RtspGateway::StartResult result = m_parts.gateway->StartStream(identifier);
  if (result == RtspGateway::StartResult::kOk) {
    EnterServing();
    return;
  }
  const QString why = QString::fromUtf8(RtspGateway::Describe(result));
  SetStatus(QStringLiteral("Connect fail: %1").arg(why));
  m_parts.prompter->Inform(this, QStringLiteral("Connect fail.\n%1").arg(why));
  // The gateway's own server link may still serve it.
  if (m_parts.gateway->StartOwnLink(&MainWindow::OnCameraEvent, this, identifier) != 0) {
    m_parts.prompter->Inform(this, QStringLiteral("Connect fail 2."));
    return;
  }
  m_parts.prompter->Inform(this, QStringLiteral("Connect ok."));
  EnterServing();
}

// Both ways of starting end here. SetServing(true) makes the list ignore user choices, so
// Selected() keeps naming the served row, and m_serving lets OnCameraEvent() pass serial data on.
void MainWindow::EnterServing() {
  ShowServingControls(true);
  m_list.SetServing(true);
  m_serving = true;
  SetStatus(QStringLiteral("serving %1 on RTSP port %2")
                .arg(m_list.Text(m_list.Selected()))
                .arg(m_parts.gateway->RtspPort()));
}

void MainWindow::StopServing() {
  // Cleared before the gateway stops, so serial data that still arrives during Stop() is dropped.
  m_serving = false;
  m_list.SetServing(false);
  m_parts.gateway->Stop();
  ShowServingControls(false);
  SetStatus(QString());
}

// The buttons of the idle and the serving state; the PTZ panel shows while serving when ticked.
void MainWindow::ShowServingControls(bool serving) {
  m_start->setEnabled(!serving);
  m_delete->setEnabled(!serving);
  m_deleteAll->setEnabled(!serving);
  m_stop->setEnabled(serving);
  m_ptzBox->setEnabled(serving);
  // The label starts disabled and is not disabled again after the first start; later stops hide
  // it.
  if (serving) m_ptzLabel->setEnabled(true);
  for (QWidget* w : {static_cast<QWidget*>(m_ptzBox), static_cast<QWidget*>(m_ptzLabel),
                     static_cast<QWidget*>(m_ptzType)})
    w->setVisible(serving);
  // The tick survives a stop: the panel is hidden then and comes back with the next start.
  if (m_ptzBox->isChecked()) ShowPtzPanel(serving);
}

// The index is the enum value, so the entries added in BuildControls() must stay in the order of
// PtzType, with the prompt to choose as kNone.
PtzType MainWindow::CurrentPtzType() const { return static_cast<PtzType>(m_ptzType->currentIndex()); }

void MainWindow::ShowPtzPanel(bool show) {
  if (show) m_panel->show();
  else m_panel->hide();
}

void MainWindow::PtzBoxClicked() {
  const bool ticked = m_ptzBox->isChecked();
  if (CurrentPtzType() == PtzType::kNone) {
    // The click has already changed the box, so refusing it means setting it back.
    m_ptzBox->setChecked(!ticked);
    m_parts.prompter->Inform(this, QStringLiteral("请选择云台类型"));
    return;
  }
  ShowPtzPanel(ticked);
  m_ptzType->setEnabled(!ticked);
}

// The tray menu's way to toggle the panel. setChecked() does not emit clicked, so this repeats the
// steps of PtzBoxClicked(): show or hide the panel and lock or unlock the type. With no type
// chosen it brings up the window, where the combo box is.
void MainWindow::PtzMenuEntry() {
  if (m_ptzBox->isChecked()) {
    m_ptzBox->setChecked(false);
    ShowPtzPanel(false);
    m_ptzType->setEnabled(true);
    return;
  }
  if (CurrentPtzType() == PtzType::kNone) {
    m_parts.prompter->Inform(this, QStringLiteral("请先选择云台类型"));
    ShowAndRaise();
    return;
  }
  m_ptzBox->setChecked(true);
  ShowPtzPanel(true);
  m_ptzType->setEnabled(false);
}

// The PTZ entry is enabled along with its box, which is while serving.
std::vector<MainWindow::TrayEntry> MainWindow::TrayEntries() {
  const bool ticked = m_ptzBox->isChecked();
  return {
      {11, QStringLiteral("打开主界面"), true, [this] { ShowAndRaise(); }},
      {12, ticked ? QStringLiteral("关闭云台控制面板") : QStringLiteral("显示云台控制面板"), m_ptzBox->isEnabled(),
       [this] { PtzMenuEntry(); }},
      {13, QStringLiteral("退出"), true, [this] { AskToQuit(); }},
  };
}

void MainWindow::ShowAndRaise() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::HideToTray() {
  if (m_tray) {
    hide();
    return;
  }
  showMinimized();
  if (m_noTrayReported) return;
  m_noTrayReported = true;
  m_parts.prompter->Inform(this, kNoTrayNote);
}

void MainWindow::AskToQuit() {
  if (!m_parts.prompter->Confirm(this, QStringLiteral("确认要退出程序吗？"))) return;
  if (m_tray) m_tray->hide();
  m_panel->hide();
  hide();
  if (m_parts.quit) m_parts.quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window alive, so closing it hides or minimises it and the program
  // runs on.
  event->ignore();
  HideToTray();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Minimising by other means than the hide button also ends in the tray; without a tray icon the
  // window stays minimised.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && m_tray) hide();
}

QString MainWindow::StatusText() const { return m_status->text(); }

void MainWindow::SetStatus(const QString& text) { m_status->setText(text); }

void MainWindow::AppendLog(const QString& text) {
  // insertPlainText() writes at the text cursor, so that has to be at the end.
  m_log->moveCursor(QTextCursor::End);
  m_log->insertPlainText(text);
  m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}

void MainWindow::SetRowState(int index, IdentifierState state) {
  const int row = m_list.RowOfIndex(index);
  // The index need not be in the list: other cameras can report as well, and a row can be deleted
  // while the call is queued.
  if (row < 0) return;
  m_list.SetState(row, state);
  PaintRow(row);
}

// Engine threads: list and log changes go to the window's thread.
void MainWindow::OnCameraEvent(MP_ENG_EVENT event, int index, void* data, void* user) {
  auto* window = static_cast<MainWindow*>(user);
  if (window == nullptr) return;
  switch (event) {
    case MP_EVENT_CAMJOIN:
    case MP_EVENT_CAMEXIT: {
      const IdentifierState state = event == MP_EVENT_CAMJOIN ? IdentifierState::kOnline : IdentifierState::kOffline;
      // The window is also the context object, so Qt drops a call that is still queued when the
      // window is destroyed.
      QMetaObject::invokeMethod(window, [window, index, state] { window->SetRowState(index, state); },
                                Qt::QueuedConnection);
      break;
    }
    case MP_EVENT_DATA: {
      const auto* record = static_cast<const MediaDataRecord*>(data);
      if (record == nullptr || record->kind != kDataSerial || !window->m_serving.load()) break;
      window->OnSerialData(static_cast<const uint8_t*>(record->data), record->length);
      break;
    }
    default:
      break;
  }
}

// Runs on the caller's engine thread; only the log line is queued. With blocks of 400 bytes the
// count goes 400, 800, 1200; the third passes 1000, logs total_len=1200 len=400 and the count
// starts again at 0. m_serialTotal therefore lags behind by the bytes not yet reported.
void MainWindow::OnSerialData(const uint8_t* bytes, size_t length) {
  m_serialSinceReport += static_cast<long long>(length);
  if (m_serialSinceReport > kSerialReportBytes) {
    m_serialTotal += m_serialSinceReport.load();
    const QString line = QStringLiteral("total_len=%1 len=%2\r\n ").arg(m_serialTotal.load()).arg(length);
    QMetaObject::invokeMethod(this, [this, line] { AppendLog(line); }, Qt::QueuedConnection);
    m_serialSinceReport = 0;
  }
  m_parts.bridge->Parse(bytes, length);
}

}  // namespace orbelle
