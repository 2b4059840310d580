// What the window tests share: one offscreen QApplication, message boxes answered by the test, a
// keyring kept in memory, and a simulator with two H.264 cameras.
#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>
#include <QString>
#include <QStringList>
#include <deque>
#include <map>
#include <memory>

#include "orbelle/gateway_test_support.h"
#include "orbelle/ui/PasswordKeyring.h"
#include "orbelle/ui/Pictures.h"
#include "orbelle/ui/Prompter.h"
#include "qorserver/Simulator.h"

namespace uitest {

constexpr const char* kUser = "admin";
constexpr const char* kPassword = "ui-Pa55word";
constexpr int kCameraA = 21, kCameraB = 22;
// Camera 23 has only channel 3: identifier 3 is listed online though no camera 3 streams.
constexpr int kChannelOnlyCamera = 23, kChannelWithoutCamera = 3;

inline QApplication* App() {
  static int argc = 1;
  static char name[] = "orbelle_ui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* made = new QApplication(argc, argv);
    orbelle::UseKaiFont();
    return made;
  }();
  return app;
}

// The folder whose res/ holds the pictures drawn at build time.
inline void EnterProgramFolder() { QDir::setCurrent(QStringLiteral(ORBELLE_DIR)); }

// Records every message box; Confirm answers from a queue (Yes once it is empty).
class RecordingPrompter : public orbelle::Prompter {
 public:
  void Inform(QWidget*, const QString& text, const QString&) override { informed << text; }
  bool Confirm(QWidget*, const QString& text) override {
    asked << text;
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  QStringList informed;
  QStringList asked;
  std::deque<bool> answers;
};

class MemoryKeyring : public orbelle::PasswordKeyring {
 public:
  Result Read(const QString& user, QString* password) override {
    if (!available) return Result::kUnavailable;
    auto it = entries.find(user);
    if (it == entries.end()) return Result::kNotFound;
    *password = it->second;
    return Result::kOk;
  }
  Result Write(const QString& user, const QString& password) override {
    if (!available) return Result::kUnavailable;
    entries[user] = password;
    return Result::kOk;
  }
  Result Remove(const QString& user) override {
    if (!available) return Result::kUnavailable;
    return entries.erase(user) ? Result::kOk : Result::kNotFound;
  }
  bool available = true;
  std::map<QString, QString> entries;
};

inline std::unique_ptr<qorsim::Simulator> StartSimulator(std::string* error) {
  qorsim::SimConfig cfg;
  cfg.users = {{kUser, kPassword}};
  cfg.groups = {{1, "G", "", 0}};
  cfg.cameras.push_back(gwtest::OneChannelCamera(kCameraA, 300));
  cfg.cameras.push_back(gwtest::OneChannelCamera(kCameraB, 300));
  qorsim::CameraConfig channelOnly = gwtest::OneChannelCamera(kChannelOnlyCamera, 300);
  channelOnly.channels.front().id = kChannelWithoutCamera;
  cfg.cameras.push_back(channelOnly);
  return gwtest::StartSimulator(cfg, error);
}

// A grabbed window picture has its widget's size and more than one colour.
inline bool LooksDrawn(const QImage& image, const QSize& size) {
  if (image.size() != size) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != first) return true;
  return false;
}

// Writes the widget's picture to the build folder as <name>-<platform>.png; false unless it has the
// widget's size, is not blank and was written.
inline bool SaveScreenshot(QWidget* widget, const QString& name) {
  const QImage shot = widget->grab().toImage();
  const QString path = QStringLiteral(SCREENSHOT_DIR "/%1-%2.png").arg(name, QGuiApplication::platformName());
  return LooksDrawn(shot, widget->size()) && shot.save(path);
}

}  // namespace uitest
