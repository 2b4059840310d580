/*
 * Stores, fetches and deletes a user's password in the desktop's keychain through QtKeychain. Each
 * operation sets up one job on the stack with the service name and the user as key. RunJob() then
 * waits in a local event loop and folds the job's error into a Result.
 */
#include <qt6keychain/keychain.h>

#include <QEventLoop>

#include "orbelle/ui/PasswordKeyring.h"

namespace orbelle {

namespace {

// The login dialog needs the answer before it goes on, so each job is waited for here.
PasswordKeyring::Result RunJob(QKeychain::Job* job) {
  // The jobs live on the callers' stack, so a job that deleted itself after finishing would free
  // memory it does not own.
  job->setAutoDelete(false);
  // Without a usable keychain the job fails instead of storing plain text.
  job->setInsecureFallback(false);
  QEventLoop loop;
  QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job->start();
  loop.exec();
  switch (job->error()) {
    case QKeychain::NoError:
      return PasswordKeyring::Result::kOk;
    case QKeychain::EntryNotFound:
      return PasswordKeyring::Result::kNotFound;
    default:
      return PasswordKeyring::Result::kUnavailable;
  }
}

}  // namespace

DesktopKeyring::DesktopKeyring(QString service) : m_service(std::move(service)) {}

PasswordKeyring::Result DesktopKeyring::Read(const QString& user, QString* password) {
  QKeychain::ReadPasswordJob job(m_service);
  job.setKey(user);
  const Result result = RunJob(&job);
  if (result == Result::kOk) *password = job.textData();
  return result;
}

PasswordKeyring::Result DesktopKeyring::Write(const QString& user, const QString& password) {
  QKeychain::WritePasswordJob job(m_service);
  job.setKey(user);
  job.setTextData(password);
  return RunJob(&job);
}

PasswordKeyring::Result DesktopKeyring::Remove(const QString& user) {
  QKeychain::DeletePasswordJob job(m_service);
  job.setKey(user);
  return RunJob(&job);
}

}  // namespace orbelle
