// Commands whose statement fails in a way that makes SQLite roll the whole
// work transaction back by itself (as a full disk or an I/O error do; here a
// trigger's RAISE(ROLLBACK)), beside one that fails the statement alone
// (RAISE(ABORT)). The user sees SQLite's own text, the grid comes back where
// the command says so, and the next command works.
#include <unistd.h>

#include "gui/GuiFixture.h"
#include "platform/forms/Application.h"

namespace {

// Call order: DL1ABC, K3LR (self-managed), W1AW. The triggers refuse K3LR.
const char* kSeed =
    "insert into qslmgrs(call,qsl_via,date_to) values('DL1ABC','DL2XYZ','1.1.14');"
    "insert into qslmgrs(call,qsl_via,date_to) values('K3LR','K3LR','2.2.22');"
    "insert into qslmgrs(call,qsl_via,date_to) values('W1AW','BB2B','');";

const std::vector<std::string> kGrid{"DL1ABC|DL2XYZ|1.1.14", "K3LR|K3LR|2.2.22", "W1AW|BB2B|"};

const char* kAll = "select * from qslmgrs order by id_qslmgrs";

enum class Command { Delete, Edit, New, RemoveDupes, RemoveSelfManaged };

struct Case {
  const char* name;
  Command command;
  const char* event;  // the statement the trigger refuses
  const char* raise;  // ROLLBACK or ABORT
  bool errorBox;      // the default error box (else the plain message box)
  bool gridBack;      // the grid is reopened by the command
  bool trQLeftActive;
};

std::string Trigger(const Case& c) {
  const std::string row = std::string(c.event) == "INSERT" ? "new" : "old";
  return std::string("CREATE TRIGGER refuse BEFORE ") + c.event + " ON qslmgrs WHEN " + row +
         ".call = 'K3LR' BEGIN SELECT RAISE(" + c.raise + ", 'refused'); END;";
}

Gtk::Entry* CallBox(Gtk::Window& w) {
  return dynamic_cast<Gtk::Entry*>(FindWidget(w, "edtNCall"));
}

class TransactionEndedBySQLiteTest : public GuiTest {
 protected:
  // Runs the command on the entry K3LR and records the box that reports its
  // failure.
  void RunFailing(Command command, SeenBox* box) {
    dmData->qMain->MoveTo(1);  // K3LR
    Pump();
    switch (command) {
      case Command::Delete:
        AnswerNextDialog([this, box](Gtk::Window& w) {
          dynamic_cast<Gtk::Dialog&>(w).response(Gtk::RESPONSE_YES);
          RecordNextBox(box);
        });
        frmMain->btnDelete->clicked();
        break;
      case Command::Edit:
      case Command::New:
        AnswerNextDialog([this, box](Gtk::Window& w) {
          if (CallBox(w)->get_text().empty()) CallBox(w)->set_text("K3LR");
          FindButton(w, "OK")->clicked();
          RecordNextBox(box);
        });
        (command == Command::Edit ? frmMain->btnEdit : frmMain->btnNew)->clicked();
        break;
      case Command::RemoveDupes:
      case Command::RemoveSelfManaged:
        RecordNextBox(box);
        (command == Command::RemoveDupes ? frmMain->MenuItem7 : frmMain->MenuItem9)->activate();
        break;
    }
    WaitFor([box] { return box->seen; });
    Pump();
  }

  // New of an entry that nothing refuses; no box may appear.
  void NewEntry(const std::string& call) {
    AnswerNextDialog([this, call](Gtk::Window& w) {
      CallBox(w)->set_text(call);
      FindButton(w, "OK")->clicked();
    });
    frmMain->btnNew->clicked();
    Pump();
  }
};

TEST_F(TransactionEndedBySQLiteTest, TheFirstErrorIsShownAndTheNextCommandWorks) {
  const std::vector<Case> cases = {
      {"Delete, rollback", Command::Delete, "DELETE", "ROLLBACK", true, true, false},
      {"Delete, abort", Command::Delete, "DELETE", "ABORT", true, true, false},
      {"Edit, rollback", Command::Edit, "UPDATE", "ROLLBACK", true, false, false},
      {"Edit, abort", Command::Edit, "UPDATE", "ABORT", true, false, true},
      {"New, rollback", Command::New, "INSERT", "ROLLBACK", true, false, false},
      {"New, abort", Command::New, "INSERT", "ABORT", true, false, true},
      {"Remove dupes, rollback", Command::RemoveDupes, "INSERT", "ROLLBACK", false, true, false},
      {"Remove dupes, abort", Command::RemoveDupes, "INSERT", "ABORT", false, true, false},
      {"Remove call=kestrel, rollback", Command::RemoveSelfManaged, "DELETE", "ROLLBACK", false,
       true, false},
      {"Remove call=kestrel, abort", Command::RemoveSelfManaged, "DELETE", "ABORT", false, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartProgram(std::string(kSeed) + Trigger(c));
    const auto stored = QueryRows(kAll);
    SeenBox box;
    StartCapture();
    RunFailing(c.command, &box);
    StopCapture();
    ASSERT_TRUE(box.seen);
    if (c.errorBox) {
      EXPECT_EQ(box.text, DefaultErrorBoxText("refused"));
      EXPECT_EQ(box.type, GTK_MESSAGE_ERROR);
      // Delete reopens the grid before the error is shown.
      EXPECT_EQ(box.gridRows, c.gridBack ? kGrid : std::vector<std::string>{});
    } else {
      EXPECT_EQ(box.text, "refused");
      EXPECT_EQ(box.type, GTK_MESSAGE_INFO);
      EXPECT_TRUE(box.gridRows.empty());
    }
    EXPECT_EQ(QueryRows(kAll), stored);
    EXPECT_EQ(GridRows(), c.gridBack ? kGrid : std::vector<std::string>{});
    if (c.gridBack) {
      EXPECT_EQ(GridSelectedRow(), 0);
    }
    EXPECT_EQ(dmData->trMain->Active(), c.gridBack);
    EXPECT_EQ(dmData->trQ->Active(), c.trQLeftActive);

    if (!c.trQLeftActive) {
      // Nothing stale is left behind: the next command works.
      StartCapture();
      NewEntry("OK1");
      StopCapture();
      EXPECT_EQ(QueryRows("select call from qslmgrs order by call"),
                (std::vector<std::string>{"DL1ABC", "K3LR", "OK1", "W1AW"}));
      EXPECT_EQ(GridRows().size(), 4u);
      EXPECT_FALSE(dmData->trQ->Active());
      EXPECT_TRUE(dmData->trMain->Active());
    }
    StopProgram();
    ::unlink(DatabasePath().c_str());
  }
}

}  // namespace
