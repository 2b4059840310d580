/*
 * Maps the login fields and the identifier list onto keys of an INI file through QSettings. The
 * list is a count plus numbered keys, and no setter here updates one for the other: callers must
 * change both, or ListEntries misses entries or returns empty ones. Changes are held in memory
 * until QSettings writes them by itself or Flush is called.
 */
#include "orbelle/ui/ClientSettings.h"

#include <algorithm>

namespace orbelle {

namespace {

// The fields were read into 64-byte buffers.
constexpr int kMaxText = 63;
// Matches IdentifierList::kCapacity; change the two together.
constexpr int kMaxEntries = 10;

QString EntryKey(int index) { return QStringLiteral("listInfo/num%1").arg(index); }

}  // namespace

QString ClientSettings::PathBeside(const QString& programPath) {
  // "Client.EXE" becomes "Client.ini", and "orbelle" becomes "orbelle.ini".
  if (programPath.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
    return programPath.left(programPath.size() - 4) + QLatin1String(".ini");
  return programPath + QLatin1String(".ini");
}

ClientSettings::ClientSettings(const QString& path) : m_settings(path, QSettings::IniFormat) {}

QString ClientSettings::Text(const QString& key) { return m_settings.value(key).toString().left(kMaxText); }

QString ClientSettings::UserName() { return Text(QStringLiteral("login/userName")); }

QString ClientSettings::PlainPassword() { return Text(QStringLiteral("login/passWord")); }

// Just the value 1 counts as set; a missing key or text that is no number reads as 0.
bool ClientSettings::Remember() { return m_settings.value(QStringLiteral("login/remember"), 0).toInt() == 1; }

void ClientSettings::SetUserName(const QString& user) { m_settings.setValue(QStringLiteral("login/userName"), user); }

void ClientSettings::BlankPassword() { m_settings.setValue(QStringLiteral("login/passWord"), QString()); }

void ClientSettings::SetRemember(bool remember) {
  m_settings.setValue(QStringLiteral("login/remember"), QString::number(remember ? 1 : 0));
}

QStringList ClientSettings::ListEntries() {
  // A stored 25 is cut to 10, and a negative count yields an empty list.
  const int count = std::min(m_settings.value(QStringLiteral("listInfo/listNum"), 0).toInt(), kMaxEntries);
  QStringList entries;
  for (int i = 0; i < count; ++i) entries << Text(EntryKey(i));
  return entries;
}

void ClientSettings::SetListEntry(int index, const QString& text) { m_settings.setValue(EntryKey(index), text); }

void ClientSettings::RemoveListEntry(int index) { m_settings.remove(EntryKey(index)); }

void ClientSettings::SetListCount(int count) {
  m_settings.setValue(QStringLiteral("listInfo/listNum"), QString::number(count));
}

}  // namespace orbelle
