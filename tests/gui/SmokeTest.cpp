/*
 * Starts the program on three seeded entries and checks the caption, the grid's four columns (the
 * first hidden), a column title, the rows and the first row selected.
 */
#include "gui/GuiFixture.h"

TEST_F(GuiTest, StartsWithEntriesOrderedByCallAndKeyHidden) {
  StartProgram(
      "insert into qslmgrs(call,qsl_via,date_to) values('K3LR','W3LPL','1.1.14');"
      "insert into qslmgrs(call,qsl_via,date_to) values('DL1ABC','DL2XYZ','');"
      "insert into qslmgrs(call,qsl_via,date_to) values('dl1abc','X','');");
  EXPECT_EQ(frmMain->Caption(), "Kestrel");
  ASSERT_EQ(frmMain->dbgrdQSL->ColumnCount(), 4);
  EXPECT_FALSE(frmMain->dbgrdQSL->Columns(0).Visible());
  EXPECT_EQ(frmMain->dbgrdQSL->Columns(2).Title(), "qsl_via");
  // The seed's order is K3LR, DL1ABC, dl1abc; here dl1abc follows K3LR, so the call order does not
  // fold case.
  EXPECT_EQ(GridRows(),
            (std::vector<std::string>{"DL1ABC|DL2XYZ|", "K3LR|W3LPL|1.1.14", "dl1abc|X|"}));
  EXPECT_EQ(GridSelectedRow(), 0);
}
