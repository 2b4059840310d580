// The client's settings file: an UTF-8 INI file beside the program with the remembered login
// ("login") and the identifier list ("listInfo").
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

namespace orbelle {

class ClientSettings {
 public:
  // The program's own path with ".exe" replaced by ".ini" (appended when it has no ".exe").
  static QString PathBeside(const QString& programPath);

  explicit ClientSettings(const QString& path);

  QString Path() const { return m_settings.fileName(); }

  QString UserName();
  QString PlainPassword();  // only what an older version left there; never written non-empty
  bool Remember();
  void SetUserName(const QString& user);
  void BlankPassword();
  void SetRemember(bool remember);

  QStringList ListEntries();  // "listNum" (at most 10) entries "num0".."num9"
  void SetListEntry(int index, const QString& text);
  void RemoveListEntry(int index);
  void SetListCount(int count);

  void Flush() { m_settings.sync(); }

 private:
  QString Text(const QString& key);
  QSettings m_settings;
};

}  // namespace orbelle
