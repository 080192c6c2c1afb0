// The two clean-up commands run from their File menu items: what they leave
// in the table and the grid, and how a failure is reported in the plain
// message box.
#include "gui/GuiFixture.h"
#include "platform/forms/DBGrids.h"

namespace {

// Call order: DL1ABC/DL2XYZ, K3LR/K3LR, W1AW/W1AW (self-managed twice).
const char* kSeed =
    "insert into qslmgrs(call,qsl_via,date_to) values('DL1ABC','DL2XYZ','1.3.14');"
    "insert into qslmgrs(call,qsl_via,date_to) values('W1AW','W1AW','5.5.55');"
    "insert into qslmgrs(call,qsl_via,date_to) values('DL1ABC','DL2XYZ','1.1.14');"
    "insert into qslmgrs(call,qsl_via,date_to) values('K3LR','K3LR','');"
    "insert into qslmgrs(call,qsl_via,date_to) values('W1AW','W1AW','');";

const char* kAll = "select * from qslmgrs order by id_qslmgrs";

const std::vector<std::string> kSeedGrid{"DL1ABC|DL2XYZ|1.3.14", "DL1ABC|DL2XYZ|1.1.14",
                                         "K3LR|K3LR|", "W1AW|W1AW|5.5.55", "W1AW|W1AW|"};

class CleanupTest : public GuiTest {
 protected:
  // Activates the menu item; any message box is recorded into `box`, or
  // fails the test when none is expected.
  void Run(Gtk::MenuItem* item, SeenBox* box = nullptr) {
    if (box) RecordNextBox(box);
    item->activate();
    Pump();
  }

  // The grid is back: open, key hidden, the other columns at the width a
  // fresh column gets (the widths of a refresh are not applied again).
  void ExpectGridBack(const std::vector<std::string>& rows) {
    EXPECT_EQ(GridRows(), rows);
    EXPECT_EQ(GridSelectedRow(), rows.empty() ? -1 : 0);
    EXPECT_TRUE(dmData->trMain->Active());
    EXPECT_FALSE(dmData->trQ->Active());
    ASSERT_EQ(frmMain->dbgrdQSL->ColumnCount(), 4);
    EXPECT_FALSE(frmMain->dbgrdQSL->Columns(0).Visible());
    for (int c = 1; c < 4; ++c)
      EXPECT_EQ(frmMain->dbgrdQSL->Columns(c).Width(), TDBGrid::kDefaultColumnWidth) << c;
  }

  // Each command writes its delete's trace, then fails on it: the message
  // box shows SQLite's text, the table keeps its entries and keys.
  void ExpectBothCommandsFailWith(const std::string& message) {
    const auto stored = QueryRows(kAll);
    for (auto [item, trace] :
         {std::pair{frmMain->MenuItem7, "delete from qslmgrs\n\n"},
          std::pair{frmMain->MenuItem9, "delete from qslmgrs where call=qsl_via\n\n"}}) {
      SeenBox box;
      StartCapture();
      Run(item, &box);
      EXPECT_EQ(StopCapture(), trace);
      ExpectPlainBox(box, message);
      EXPECT_EQ(QueryRows(kAll), stored);
      ExpectGridBack(kSeedGrid);
    }
  }

  // A failure is shown in a plain message box: information icon, no title,
  // SQLite's or the transaction's text, one OK button.
  static void ExpectPlainBox(const SeenBox& box, const std::string& text) {
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.type, GTK_MESSAGE_INFO);
    EXPECT_EQ(box.title, "");
    EXPECT_EQ(box.buttons, std::vector<std::string>{"gtk-ok"});
  }
};

TEST_F(CleanupTest, MenuItemsFoldDupesAndRemoveSelfManagedEntries) {
  StartProgram(kSeed);
  ASSERT_EQ(frmMain->dbgrdQSL->Columns(1).Width(), 200);
  StartCapture();
  Run(frmMain->MenuItem7);
  const std::string out = StopCapture();
  EXPECT_EQ(
      out.rfind("delete from qslmgrs\n\ninsert into qslmgrs(call,qsl_via,date_to) values(", 0), 0u)
      << out;
  EXPECT_NE(out.find("values('DL1ABC','DL2XYZ','1.1.14')\n\n"), std::string::npos) << out;
  EXPECT_NE(out.find("values('W1AW','W1AW','')\n\n"), std::string::npos) << out;
  EXPECT_EQ(QueryRows("select id_qslmgrs,call,qsl_via,date_to from qslmgrs order by call"),
            (std::vector<std::string>{"1|DL1ABC|DL2XYZ|1.1.14", "2|K3LR|K3LR|", "3|W1AW|W1AW|"}));
  ExpectGridBack({"DL1ABC|DL2XYZ|1.1.14", "K3LR|K3LR|", "W1AW|W1AW|"});

  frmMain->edtQSLVia->grab_focus();  // the order chosen stays
  Pump();
  StartCapture();
  Run(frmMain->MenuItem9);
  EXPECT_EQ(StopCapture(), "delete from qslmgrs where call=qsl_via\n\n");
  EXPECT_EQ(QueryRows(kAll), (std::vector<std::string>{"1|DL1ABC|DL2XYZ|1.1.14"}));
  ExpectGridBack({"DL1ABC|DL2XYZ|1.1.14"});
  EXPECT_EQ(dmData->qMain->SQL.Text(), "select * from qslmgrs order by qsl_via,date_to\n");
}

TEST_F(CleanupTest, LeftOverWorkTransactionIsReportedThenTheCommandSucceeds) {
  StartProgram(kSeed);
  struct Case {
    Gtk::MenuItem* item;
    std::vector<std::string> after;
    std::string trace;
    std::vector<std::string> table;
  } cases[] = {
      {frmMain->MenuItem9,
       {"DL1ABC|DL2XYZ|1.3.14", "DL1ABC|DL2XYZ|1.1.14"},
       "delete from qslmgrs where call=qsl_via\n\n",
       {"1|DL1ABC|DL2XYZ|1.3.14", "3|DL1ABC|DL2XYZ|1.1.14"}},
      {frmMain->MenuItem7,
       {"DL1ABC|DL2XYZ|1.1.14"},
       "delete from qslmgrs\n\ninsert into qslmgrs(call,qsl_via,date_to) "
       "values('DL1ABC','DL2XYZ','1.1.14')\n\n",
       {"1|DL1ABC|DL2XYZ|1.1.14"}},
  };
  for (const Case& c : cases) {
    const auto stored = QueryRows(kAll);
    const auto shown = GridRows();
    // What a failed Edit leaves behind.
    dmData->trMain->Rollback();
    dmData->trQ->StartTransaction();
    SeenBox box;
    StartCapture();
    Run(c.item, &box);
    EXPECT_EQ(StopCapture(), "");
    ExpectPlainBox(box, "Transaction already active");
    EXPECT_TRUE(box.gridRows.empty());  // still empty while the box is shown
    EXPECT_EQ(QueryRows(kAll), stored);
    ExpectGridBack(shown);

    StartCapture();
    Run(c.item);
    EXPECT_EQ(StopCapture(), c.trace);
    EXPECT_EQ(QueryRows(kAll), c.table);
    ExpectGridBack(c.after);
  }
}

TEST_F(CleanupTest, LockedDatabaseIsReportedAfterTheTraceAndChangesNothing) {
  StartProgram(kSeed);
  DatabaseLock lock(DatabasePath(), DatabaseLock::Kind::Write);
  ASSERT_TRUE(lock.Held());
  ExpectBothCommandsFailWith("database is locked");
}

TEST_F(CleanupTest, ReadOnlyDatabaseIsReportedAfterTheTraceAndChangesNothing) {
  StartProgram(kSeed);
  StopProgram();
  ImmutableFile readOnly(DatabasePath());
  ASSERT_TRUE(readOnly.Set());
  StartProgram();
  ExpectBothCommandsFailWith("attempt to write a readonly database");
}

}  // namespace
