// The identifier list's rules: what may be added, how deleting rewrites the settings file, and the
// single tick that stays on the served row.
#include <gtest/gtest.h>

#include <QSettings>

#include "orbelle/ui/IdentifierList.h"
#include "testsupport/files.h"

namespace {

using orbelle::ClientSettings;
using orbelle::IdentifierList;

// Drives an IdentifierList over a temporary settings file and checks both sides, the rows in
// memory and the listInfo keys on disk. Filled builds a list through Add; Stored and StoredKeys
// flush the shared settings object and then read the file through a second QSettings, so an
// expectation sees what was really written. The load test goes the other way and writes the file
// before the list reads it.
class IdentifierListTest : public ::testing::Test {
 protected:
  QString Path() const { return QString::fromStdString(dir_.File("orbelle.ini")); }
  // The "listInfo" keys as the file holds them.
  QStringList StoredKeys() {
    // The file is read by a separate QSettings object, so pending writes have to reach the disk
    // first.
    settings_.Flush();
    QSettings file(Path(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("listInfo"));
    QStringList keys = file.childKeys();
    // Sorted so that the expected key lists do not depend on the order in which childKeys returns
    // them.
    keys.sort();
    return keys;
  }
  QString Stored(const QString& key) {
    settings_.Flush();
    return QSettings(Path(), QSettings::IniFormat).value(QStringLiteral("listInfo/") + key).toString();
  }
  IdentifierList Filled(const QStringList& texts) {
    IdentifierList list(&settings_);
    for (const QString& t : texts) EXPECT_EQ(IdentifierList::AddResult::kAdded, list.Add(t)) << t.toStdString();
    return list;
  }

  // Declared before settings_, whose initialiser calls Path() and so needs the directory to exist
  // already.
  testsupport::TempDir dir_{"idlist"};
  ClientSettings settings_{Path()};
};

TEST_F(IdentifierListTest, AddRefusesWhatTheListCannotHold) {
  struct Case {
    const char* text;
    IdentifierList::AddResult result;
  };
  const Case cases[] = {
      {"", IdentifierList::AddResult::kEmpty},          {"12a", IdentifierList::AddResult::kNotDigits},
      {" 12", IdentifierList::AddResult::kNotDigits},   {"-1", IdentifierList::AddResult::kNotDigits},
      {"١٢", IdentifierList::AddResult::kNotDigits},   // Arabic-Indic digits are not decimal digits here
      {"21", IdentifierList::AddResult::kDuplicate},    {"021", IdentifierList::AddResult::kAdded},
      {"7", IdentifierList::AddResult::kAdded},
  };
  // The cases run in order against this one list. "21" repeats a stored text and is a duplicate,
  // while "021" has the same value but another text and is added.
  IdentifierList list = Filled({"21"});
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, list.Add(QString::fromUtf8(c.text))) << c.text;
  }
  EXPECT_EQ((QStringList{"21", "021", "7"}), (QStringList{list.Text(0), list.Text(1), list.Text(2)}));
  EXPECT_EQ(QStringLiteral("3"), Stored(QStringLiteral("listNum")));
}

TEST_F(IdentifierListTest, AnEleventhIdentifierIsRefusedWithTheListUnchanged) {
  IdentifierList list = Filled({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
  // A full list answers kFull even for empty or non-digit text, so fullness is decided before the
  // text is looked at.
  for (const char* text : {"11", "", "x"}) EXPECT_EQ(IdentifierList::AddResult::kFull, list.Add(text)) << text;
  EXPECT_EQ(10, list.Count());
  EXPECT_EQ(QStringLiteral("10"), Stored(QStringLiteral("listNum")));
  // Indices start at 0: ten entries fill num0 to num9, and num10 would be the eleventh.
  EXPECT_EQ(QString(), Stored(QStringLiteral("num10")));
}

TEST_F(IdentifierListTest, DeletingTheMiddleEntryMovesTheLaterOnesUp) {
  IdentifierList list = Filled({"5", "6", "7"});
  list.RemoveAt(1);
  // The key num2 must be gone, not merely left stale, once 7 has moved from num2 to num1.
  EXPECT_EQ((QStringList{"listNum", "num0", "num1"}), StoredKeys());
  EXPECT_EQ(QStringLiteral("5"), Stored(QStringLiteral("num0")));
  EXPECT_EQ(QStringLiteral("7"), Stored(QStringLiteral("num1")));
  EXPECT_EQ(QStringLiteral("2"), Stored(QStringLiteral("listNum")));

  list.RemoveAll();
  EXPECT_EQ((QStringList{"listNum"}), StoredKeys());
  EXPECT_EQ(QStringLiteral("0"), Stored(QStringLiteral("listNum")));
  EXPECT_EQ(0, list.Count());
}

TEST_F(IdentifierListTest, LoadTakesAtMostTenEntriesAndMatchesIndicesByValue) {
  {
    // The enclosing braces end this object, whose destructor writes the keys to disk, before Load
    // reads them.
    QSettings file(Path(), QSettings::IniFormat);
    file.setValue(QStringLiteral("listInfo/listNum"), QStringLiteral("12"));
    for (int i = 0; i < 12; ++i) file.setValue(QStringLiteral("listInfo/num%1").arg(i), QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')));
  }
  IdentifierList list(&settings_);
  list.Load();
  ASSERT_EQ(10, list.Count());
  EXPECT_EQ(QStringLiteral("007"), list.Text(7));
  EXPECT_EQ(7, list.RowOfIndex(7));
  // The file holds 010 under num10, but loading stops after num9, so no row has the value 10.
  EXPECT_EQ(-1, list.RowOfIndex(10));
  // The numbers are identifier values: 7 matches the text 007 and 9 matches 009, which leaves row
  // 8 offline.
  list.ApplyKnown({7, 9});
  EXPECT_EQ(orbelle::IdentifierState::kOnline, list.State(7));
  EXPECT_EQ(orbelle::IdentifierState::kOffline, list.State(8));
}

TEST_F(IdentifierListTest, OneTickFollowsTheChoiceAndStaysOnTheServedRow) {
  IdentifierList list = Filled({"1", "2", "3"});
  list.UserSelected(0);
  EXPECT_TRUE(list.Ticked(0));
  list.UserTicked(2, true);  // a tick elsewhere moves the choice
  EXPECT_FALSE(list.Ticked(0));
  EXPECT_TRUE(list.Ticked(2));
  EXPECT_EQ(2, list.Selected());

  list.SetServing(true);
  // While serving, a tick elsewhere, a selection elsewhere and an untick of the served row all
  // leave the choice at 2.
  list.UserTicked(1, true);
  list.UserSelected(0);
  list.UserTicked(2, false);
  EXPECT_EQ(2, list.Selected()) << "the served row keeps the tick";
  EXPECT_FALSE(list.Ticked(1));

  list.SetServing(false);
  // With serving over, the same untick is accepted and leaves no choice, which reads as -1.
  list.UserTicked(2, false);
  EXPECT_EQ(-1, list.Selected());
}

}  // namespace
