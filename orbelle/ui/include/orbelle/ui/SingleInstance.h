// One running client per user: a lock file in the user's runtime folder, and a local socket on
// which a second start asks the first to come to the front.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace orbelle {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // folder: where the lock and the socket live (the runtime folder unless a test names one).
  explicit SingleInstance(const QString& folder = QString());
  ~SingleInstance() override;

  // True when this process is the first: it holds the lock and listens for later starts.
  bool Claim();
  // A later start: asks the first to come to the front; false when it did not answer.
  bool AskFirstToRaise();

  // Called on the first's UI thread for every later start.
  void SetRaiseHandler(std::function<void()> raise) { m_raise = std::move(raise); }

 private:
  QString m_lockPath;
  QString m_socketPath;
  QLockFile m_lock;
  std::unique_ptr<QLocalServer> m_server;
  std::function<void()> m_raise;
};

}  // namespace orbelle
