/*
 * Lets the first run hold a lock file and listen on a local socket, so that a later run can ask it
 * to raise its window. Claim comes first: true makes this process the listener, false means the
 * caller may go on to AskFirstToRaise. The listener answers from its event loop, so a request
 * waits until that loop runs.
 */
#include "orbelle/ui/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace orbelle {

namespace {

// Bounds each single wait, not the whole exchange: connecting, writing and reading can together
// take about 9 seconds.
constexpr int kAnswerWaitMs = 3000;
const QByteArray kRaise = QByteArrayLiteral("raise\n");
const QByteArray kRaised = QByteArrayLiteral("raised\n");

QString RuntimeFolder(const QString& folder) {
  if (!folder.isEmpty()) return folder;
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

}  // namespace

SingleInstance::SingleInstance(const QString& folder)
    : m_lockPath(QDir(RuntimeFolder(folder)).filePath(QStringLiteral("Single Instance Demo.lock"))),
      m_socketPath(QDir(RuntimeFolder(folder)).filePath(QStringLiteral("Single Instance Demo.socket"))),
      m_lock(m_lockPath) {
  // Age never makes a running first's lock stale; a crashed run's lock (its process gone) still is.
  m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
  if (m_server) m_server->close();
}

bool SingleInstance::Claim() {
  if (!m_lock.tryLock(0)) return false;
  m_server = std::make_unique<QLocalServer>();
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  // This must follow the lock, or a second run would delete the socket of a running first.
  QLocalServer::removeServer(m_socketPath);  // a socket file left by a crashed run
  m_server->listen(m_socketPath);
  connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // A partial line stays buffered until the next readyRead brings the rest.
        if (!socket->canReadLine()) return;
        if (socket->readLine(64) != kRaise) return;
        if (m_raise) m_raise();
        socket->write(kRaised);
        socket->flush();
      });
    }
  });
  return true;
}

bool SingleInstance::AskFirstToRaise() {
  QLocalSocket socket;
  socket.connectToServer(m_socketPath);
  if (!socket.waitForConnected(kAnswerWaitMs)) return false;
  socket.write(kRaise);
  if (!socket.waitForBytesWritten(kAnswerWaitMs)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(kAnswerWaitMs)) return false;
  }
  return socket.readLine(64) == kRaised;
}

}  // namespace orbelle
