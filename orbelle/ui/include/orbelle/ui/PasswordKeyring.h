// Where the remembered password lives: the desktop keyring, never the settings file.
#pragma once

#include <QString>

namespace orbelle {

class PasswordKeyring {
 public:
  enum class Result { kOk, kNotFound, kUnavailable };

  virtual ~PasswordKeyring() = default;
  virtual Result Read(const QString& user, QString* password) = 0;
  virtual Result Write(const QString& user, const QString& password) = 0;
  virtual Result Remove(const QString& user) = 0;
};

// The desktop keyring through QtKeychain (Secret Service or KWallet). Without either every call
// answers kUnavailable; it never falls back to a plain-text store.
class DesktopKeyring : public PasswordKeyring {
 public:
  explicit DesktopKeyring(QString service = QStringLiteral("orbelle"));
  Result Read(const QString& user, QString* password) override;
  Result Write(const QString& user, const QString& password) override;
  Result Remove(const QString& user) override;

 private:
  QString m_service;
};

}  // namespace orbelle
