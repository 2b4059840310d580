/*
 * Keeps the user's list of identifiers with their online states and the chosen row, and writes
 * changes of the list to the settings at once. Slot numbers in the settings equal row numbers, so
 * adding writes one slot and removing rewrites the rows behind the gap. States stay unknown after
 * Load() until ApplyKnown() or a single update sets them. While m_serving is set, user choices are
 * ignored.
 */
#include "orbelle/ui/IdentifierList.h"

namespace orbelle {

IdentifierList::IdentifierList(ClientSettings* settings) : m_settings(settings) {}

void IdentifierList::Load() {
  m_entries.clear();
  for (const QString& text : m_settings->ListEntries()) m_entries.push_back({text, IdentifierState::kUnknown});
  m_selected = -1;
}

int IdentifierList::NumericValue(const QString& text) {
  bool ok = false;
  // Digits too large for an int also give -1, for example 99999999999.
  const int value = text.toInt(&ok, 10);
  return ok ? value : -1;
}

// The match is numeric, so 007 matches index 7; the first such row wins.
int IdentifierList::RowOfIndex(int index) const {
  for (int row = 0; row < Count(); ++row)
    if (NumericValue(Text(row)) == index) return row;
  return -1;
}

void IdentifierList::ApplyKnown(const std::set<int>& online) {
  for (Entry& entry : m_entries)
    entry.state = online.count(NumericValue(entry.text)) ? IdentifierState::kOnline : IdentifierState::kOffline;
}

IdentifierList::AddResult IdentifierList::Add(const QString& text) {
  if (Count() >= kCapacity) return AddResult::kFull;
  if (text.isEmpty()) return AddResult::kEmpty;
  for (const QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return AddResult::kNotDigits;
  for (const Entry& entry : m_entries)
    if (entry.text == text) return AddResult::kDuplicate;
  // Count() is still the old count here, which is the new entry's slot.
  m_settings->SetListEntry(Count(), text);
  m_entries.push_back({text, IdentifierState::kUnknown});
  m_settings->SetListCount(Count());
  m_settings->Flush();
  return AddResult::kAdded;
}

void IdentifierList::WriteFrom(int row) {
  for (int i = row; i < Count(); ++i) m_settings->SetListEntry(i, Text(i));
}

void IdentifierList::RemoveAt(int row) {
  if (row < 0 || row >= Count()) return;
  m_entries.erase(m_entries.begin() + row);
  // Removing row 1 of 3 moves row 2 into slot 1, sets the count to 2 and drops the stale slot 2.
  WriteFrom(row);
  m_settings->SetListCount(Count());
  m_settings->RemoveListEntry(Count());
  m_settings->Flush();
  m_selected = -1;
}

void IdentifierList::RemoveAll() {
  m_entries.clear();
  // Goes through the full capacity, so slots beyond the current count are cleared as well.
  for (int i = 0; i < kCapacity; ++i) m_settings->RemoveListEntry(i);
  m_settings->SetListCount(0);
  m_settings->Flush();
  m_selected = -1;
}

void IdentifierList::UserSelected(int row) {
  if (m_serving || row < 0 || row >= Count()) return;
  m_selected = row;
}

void IdentifierList::UserTicked(int row, bool ticked) {
  if (m_serving || row < 0 || row >= Count()) return;  // the served row keeps the only tick
  if (ticked) m_selected = row;
  else if (row == m_selected) m_selected = -1;
}

}  // namespace orbelle
