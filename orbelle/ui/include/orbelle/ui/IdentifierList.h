// The main window's list of camera identifiers: at most 10 decimal texts kept in the settings
// file, each with its online state, and the one ticked row that Start serves. While serving,
// the tick stays on the served row.
#pragma once

#include <QString>
#include <QStringList>
#include <set>
#include <vector>

#include "orbelle/ui/ClientSettings.h"

namespace orbelle {

enum class IdentifierState { kUnknown = 0, kOffline = 1, kOnline = 2 };

class IdentifierList {
 public:
  static constexpr int kCapacity = 10;
  enum class AddResult { kAdded, kFull, kEmpty, kNotDigits, kDuplicate };

  explicit IdentifierList(ClientSettings* settings);

  void Load();
  int Count() const { return static_cast<int>(m_entries.size()); }
  const QString& Text(int row) const { return m_entries[static_cast<size_t>(row)].text; }
  IdentifierState State(int row) const { return m_entries[static_cast<size_t>(row)].state; }
  void SetState(int row, IdentifierState state) { m_entries[static_cast<size_t>(row)].state = state; }
  // The first row whose numeric value is index ("007" is 7); -1 when none.
  int RowOfIndex(int index) const;
  // Every row's state from the set of online identifiers.
  void ApplyKnown(const std::set<int>& online);

  AddResult Add(const QString& text);
  void RemoveAt(int row);  // later entries move up and their keys are rewritten
  void RemoveAll();

  // Plain decimal value of an entry; -1 when it does not fit an int (it then matches nothing).
  static int NumericValue(const QString& text);

  // ---- the tick and selection rules ----
  int Selected() const { return m_selected; }
  bool Ticked(int row) const { return row == m_selected; }
  void SetServing(bool serving) { m_serving = serving; }
  bool Serving() const { return m_serving; }
  void UserSelected(int row);           // a click or key moved the selection to row
  void UserTicked(int row, bool ticked);  // a click changed the row's tick box

 private:
  struct Entry {
    QString text;
    IdentifierState state = IdentifierState::kUnknown;
  };
  void WriteFrom(int row);

  ClientSettings* m_settings;
  std::vector<Entry> m_entries;
  int m_selected = -1;
  bool m_serving = false;
};

}  // namespace orbelle
