/*
 * Runs the windowed client from start to exit: it claims the single instance, logs in, loads the
 * gateway configuration, joins gateway and serial bridge, and stays in the event loop behind the
 * main window. The connection record filled at login is shared by the gateway, the window and the
 * final disconnect. Shutdown goes the other way round, from the bridge to the engine. A cancelled
 * login returns 0; a second start, a bad configuration or a failed window returns 1.
 */
#include "orbelle/ui/WindowedRun.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <thread>

#include "lumora/CameraMngr.h"
#include "lumora/Lumora.h"
#include "orbelle/bridge/SerialBridge.h"
#include "orbelle/gateway/Gateway.h"
#include "orbelle/gateway/GatewayConfig.h"
#include "orbelle/ui/ClientSettings.h"
#include "orbelle/ui/LoginDialog.h"
#include "orbelle/ui/MainWindow.h"
#include "orbelle/ui/PasswordKeyring.h"
#include "orbelle/ui/Pictures.h"
#include "orbelle/ui/ProgramStop.h"
#include "orbelle/ui/Prompter.h"
#include "orbelle/ui/SingleInstance.h"
#include "platform/message_box.h"

namespace orbelle {

namespace {

const QString kAlreadyRunning = QStringLiteral("程序已经在运行!");

// Message boxes raised by the libraries; off the window's thread they are shown later.
int ShowLibraryMessage(const char* text, const char* caption, unsigned) {
  // Both texts are copied before queuing, since the caller's pointers may be gone by the time the
  // box is shown.
  const QString body = QString::fromUtf8(text);
  const QString title = caption != nullptr ? QString::fromUtf8(caption) : QApplication::applicationName();
  if (QThread::currentThread() == qApp->thread()) {
    QMessageBox::information(nullptr, title, body);
  } else {
    QMetaObject::invokeMethod(qApp, [title, body] { QMessageBox::information(nullptr, title, body); },
                              Qt::QueuedConnection);
  }
  // On the queued path this returns before the user has seen the box.
  return 1;
}

// The caller must have blocked these signals in every thread, or sigwait may not be the one to
// receive them. The set is captured by value because the detached thread outlives this call. It
// takes one signal, then queues StopProgram onto the application's thread.
void QuitOnStopSignal(const sigset_t& stopSignals) {
  std::thread([stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    QMetaObject::invokeMethod(qApp, &StopProgram, Qt::QueuedConnection);
  }).detach();
}

// A modal window comes first because it blocks input to the others, then the active window, then
// the first visible one found.
void RaiseFrontWindow() {
  QWidget* front = QApplication::activeModalWidget();
  if (front == nullptr) front = QApplication::activeWindow();
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (front == nullptr && widget->isVisible()) front = widget;
  if (front != nullptr) {
    front->showNormal();
    front->raise();
    front->activateWindow();
  }
  std::printf("orbelle: a second start brought this window to the front\n");
}

// Shows a fresh login dialog until a login succeeds (true) or the user cancels (false).
bool LogIn(LoginFlow* flow, Prompter* prompter) {
  // A dialog that closes without a login, a cancel or a stop request leads to another round.
  for (;;) {
    LoginDialog dialog(flow, prompter);
    if (StopRequested()) return false;  // the keyring's answer may have been awaited meanwhile
    dialog.exec();
    if (dialog.LoggedIn()) return true;
    if (dialog.Cancelled() || StopRequested()) return false;
  }
}

}  // namespace

int RunWindowed(int argc, char** argv, const WindowedOptions& options, const sigset_t& stopSignals) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("orbelle"));
  // The login dialog closes before the main window exists, so closing the last window must not end
  // the program.
  QApplication::setQuitOnLastWindowClosed(false);
  QuitOnStopSignal(stopSignals);

  SingleInstance instance;
  if (!instance.Claim()) {
    std::fprintf(stderr, "%s\n", kAlreadyRunning.toUtf8().constData());
    // The box appears only if the first run gave no answer in time.
    if (!instance.AskFirstToRaise()) QMessageBox::critical(nullptr, kCaption, kAlreadyRunning);
    return 1;
  }
  instance.SetRaiseHandler(&RaiseFrontWindow);
  UseKaiFont();
  plat::SetMessageBoxHook(&ShowLibraryMessage);
  QApplication::setWindowIcon(ClientIcon());

  MessageBoxPrompter prompter;
  ClientSettings settings(ClientSettings::PathBeside(QApplication::applicationFilePath()));
  DesktopKeyring keyring;
  _CAM_SERVER_INFO server{};
  ServerLogin login;
  login.prepareEngine = [] {
    CLumora::Initialize(nullptr);
    CCameraMngr::getInstance();
  };
  // Zero from ConnectServer counts as success. The lambda refers to options and server, so both
  // must outlive the flow.
  login.connect = [&](const QString& user, const QString& password) {
    return CCameraMngr::getInstance()->ConnectServer(options.serverHost.c_str(), options.serverPort,
                                                     user.toUtf8().constData(), password.toUtf8().constData(),
                                                     &server, 2) == 0;
  };
  LoginFlow flow(&settings, &keyring, std::move(login));
  if (!LogIn(&flow, &prompter)) return 0;

  const std::string configPath = options.configPath.empty() ? DefaultGatewayConfigPath() : options.configPath;
  GatewayConfig config;
  std::string message;
  if (LoadGatewayConfig(configPath, &config, &message) != ConfigResult::kOk) {
    std::fprintf(stderr, "%s", message.c_str());
    return 1;
  }
  std::printf("%s", message.c_str());
  RtspGateway gateway(config, &server);
  SerialBridgeSettings bridgeSettings = SerialBridgeSettings::Defaults();
  bridgeSettings.diagnostics.rawInputMaxBytes = config.parse2MaxBytes;
  // The bridge's callback refers to the gateway, which is therefore declared first and destroyed
  // last.
  SerialBridge bridge(bridgeSettings,
                      [&gateway](const uint8_t* bytes, size_t length) { return gateway.SendSerial(bytes, length); });

  int code = 0;
  {
    // The inner scope destroys the window before the server connection and the engine it was built
    // on are taken down.
    MainWindow window(MainWindow::Parts{&settings, &gateway, &bridge, &server, &prompter, &QuitProgram});
    if (window.Initialize()) {
      window.show();
      std::printf("orbelle: logged in; RTSP port %d\n", gateway.RtspPort());
      app.exec();
    } else {
      code = 1;
    }
    // The bridge stops first because it sends into the gateway. Both objects live until the
    // function returns, so they are shut down explicitly before the disconnect.
    bridge.Stop();
    gateway.Shutdown();
  }
  CCameraMngr::getInstance()->DisconnectServer(server.serverId);
  CCameraMngr::releaseInstance();
  CLumora::UnInitialize();
  return code;
}

}  // namespace orbelle
