// The Delete button driven through the real question box: what it asks, what
// each answer does, which entry goes, and what a failed delete leaves behind.
#include <gdk/gdkkeysyms.h>

#include "gui/GuiFixture.h"
#include "platform/forms/Application.h"

namespace {

// Keys 1 to 5. Call order: AB1CD, DL1ABC, K3LR, OH2BH, W1AW.
// Manager order: OH2BH, W1AW, AB1CD, K3LR, DL1ABC.
const char* kSeed =
    "insert into qslmgrs(call,qsl_via,date_to) values('K3LR','W3LPL','1.1.14');"
    "insert into qslmgrs(call,qsl_via,date_to) values('DL1ABC','ZZ9Z','');"
    "insert into qslmgrs(call,qsl_via,date_to) values('OH2BH','AA1A','31.12.99');"
    "insert into qslmgrs(call,qsl_via,date_to) values('AB1CD','MM1M','2.2.22');"
    "insert into qslmgrs(call,qsl_via,date_to) values('W1AW','BB2B','');";

// Every stored row in key order; each test takes it once before the delete and compares it again
// afterwards.
const char* kAll = "select * from qslmgrs order by id_qslmgrs";

// The grid's rows in call order as "call|qsl_via|date_to", with no key column; the keys from kSeed
// are AB1CD 4, DL1ABC 2, K3LR 1, OH2BH 3, W1AW 5.
const std::vector<std::string> kCallOrder{"AB1CD|MM1M|2.2.22", "DL1ABC|ZZ9Z|", "K3LR|W3LPL|1.1.14",
                                          "OH2BH|AA1A|31.12.99", "W1AW|BB2B|"};

enum class Answer { Yes, No, Escape, CloseBox };

// seen stays false when no box came or the box was not a message box, and the other fields then
// keep their defaults.
struct Question {
  bool seen = false;
  std::string text, title;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  bool yesIsDefault = false;
};

class DeleteTest : public GuiTest {
 protected:
  // Puts the grid's cursor on a row, as a click on it does.
  void SelectRow(int row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_set_cursor(frmMain->dbgrdQSL->TreeView(), path, nullptr, FALSE);
    gtk_tree_path_free(path);
    Pump();
    // An ASSERT here returns only from this helper, so the test that called it goes on.
    ASSERT_EQ(GridSelectedRow(), row);
  }

  // Clicks Delete and answers its question. With `box` the next message box
  // (the error box) is recorded; without, any further box fails the test.
  Question ClickDelete(Answer answer, SeenBox* box = nullptr) {
    // The handler holds its own copy of the pointer, so what it records is the same record that is
    // returned after the click.
    auto question = std::make_shared<Question>();
    AnswerNextDialog([this, question, answer, box](Gtk::Window& w) {
      auto* dialog = dynamic_cast<Gtk::MessageDialog*>(&w);
      if (!dialog) {
        ADD_FAILURE() << "the question is not a message box";
        return;
      }
      question->seen = true;
      question->text = MessageBoxText(w);
      question->title = w.get_title();
      g_object_get(dialog->gobj(), "message-type", &question->type, nullptr);
      Gtk::Button* yes = FindButton(w, "Yes");
      // Without a Yes button this stays false, and so does the expectation that Yes is the
      // default.
      question->yesIsDefault = yes && yes->has_default();
      switch (answer) {
        case Answer::Yes:
          dialog->response(Gtk::RESPONSE_YES);
          break;
        case Answer::No:
          dialog->response(Gtk::RESPONSE_NO);
          break;
        case Answer::Escape:
          SendKeyToWindow(w, GDK_Escape);
          break;
        case Answer::CloseBox:
          dialog->response(Gtk::RESPONSE_DELETE_EVENT);
          break;
      }
      // The error box is watched only after the answer is given, so the question box itself is
      // never taken for the error box.
      if (box) RecordNextBox(box);
    });
    frmMain->btnDelete->clicked();
    Pump();
    EXPECT_TRUE(question->seen);
    return *question;
  }

  // After a delete that failed: the grid came back before the error was
  // shown, and nothing was lost.
  void ExpectFailedDeleteKeepsEverything(const std::string& message) {
    const auto stored = QueryRows(kAll);
    SelectRow(2);
    SeenBox box;
    StartCapture();
    ClickDelete(Answer::Yes, &box);
    const std::string out = StopCapture();
    // rfind at position 0 is a starts-with check: the delete statement for key 1 (K3LR, row 2) is
    // traced before it fails.
    EXPECT_EQ(out.rfind("delete from qslmgrs where id_qslmgrs = 1\n\n", 0), 0u) << out;
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.text, DefaultErrorBoxText(message));
    // The rows recorded while the error box was up show that the grid was filled again before the
    // error was shown.
    EXPECT_EQ(box.gridRows, kCallOrder);
    EXPECT_EQ(QueryRows(kAll), stored);
    EXPECT_EQ(GridRows(), kCallOrder);
    // After a failed delete the selection falls back to the first row, and only the work
    // transaction trQ is closed again.
    EXPECT_EQ(GridSelectedRow(), 0);
    EXPECT_FALSE(dmData->trQ->Active());
    EXPECT_TRUE(dmData->trMain->Active());
  }
};

TEST_F(DeleteTest, AnythingButYesChangesNothing) {
  StartProgram(kSeed);
  const auto stored = QueryRows(kAll);
  // Row 3 in call order is OH2BH, key 3, which the field check at the end of each pass confirms.
  SelectRow(3);
  // An empty capture for each of these answers means no statement reached the database.
  for (Answer answer : {Answer::No, Answer::Escape, Answer::CloseBox}) {
    StartCapture();
    const Question q = ClickDelete(answer);
    EXPECT_EQ(StopCapture(), "");
    EXPECT_EQ(q.text, "Do you really eant to delete this record?");
    EXPECT_EQ(q.title, "Question ...");
    EXPECT_EQ(q.type, GTK_MESSAGE_QUESTION);
    EXPECT_TRUE(q.yesIsDefault);
    EXPECT_EQ(QueryRows(kAll), stored);
    EXPECT_EQ(GridRows(), kCallOrder);
    EXPECT_EQ(GridSelectedRow(), 3);
    EXPECT_EQ(dmData->qMain->Fields(1).AsString(), "OH2BH");
  }
}

TEST_F(DeleteTest, YesDeletesTheHighlightedEntryAndKeepsTheOrder) {
  StartProgram(kSeed);
  SelectRow(2);  // K3LR, key 1
  StartCapture();
  ClickDelete(Answer::Yes);
  EXPECT_EQ(StopCapture(), "delete from qslmgrs where id_qslmgrs = 1\n\n");
  EXPECT_EQ(GridRows(), (std::vector<std::string>{"AB1CD|MM1M|2.2.22", "DL1ABC|ZZ9Z|",
                                                  "OH2BH|AA1A|31.12.99", "W1AW|BB2B|"}));
  EXPECT_EQ(GridSelectedRow(), 0);

  // Focusing the manager box switches the grid to manager order, where K3LR is already gone:
  // OH2BH, W1AW, AB1CD, DL1ABC, so row 2 is AB1CD with key 4.
  frmMain->edtQSLVia->grab_focus();  // manager order
  Pump();
  SelectRow(2);  // AB1CD, key 4
  StartCapture();
  ClickDelete(Answer::Yes);
  EXPECT_EQ(StopCapture(), "delete from qslmgrs where id_qslmgrs = 4\n\n");
  EXPECT_EQ(GridRows(),
            (std::vector<std::string>{"OH2BH|AA1A|31.12.99", "W1AW|BB2B|", "DL1ABC|ZZ9Z|"}));
  EXPECT_EQ(GridSelectedRow(), 0);
  // Keys 1 and 4 are gone, so 2, 3 and 5 remain.
  EXPECT_EQ(QueryRows("select id_qslmgrs from qslmgrs order by 1"),
            (std::vector<std::string>{"2", "3", "5"}));
  EXPECT_FALSE(dmData->trQ->Active());
  EXPECT_TRUE(dmData->trMain->Active());
}

// With no rows the current key reads as 0, and the delete matches nothing while the browse query
// stays open.
TEST_F(DeleteTest, EmptyTableDeletesKeyZeroHarmlessly) {
  StartProgram();
  StartCapture();
  ClickDelete(Answer::Yes);
  EXPECT_EQ(StopCapture(), "delete from qslmgrs where id_qslmgrs = 0\n\n");
  EXPECT_TRUE(GridRows().empty());
  EXPECT_TRUE(dmData->qMain->Active());
  EXPECT_FALSE(dmData->trQ->Active());
}

TEST_F(DeleteTest, LockedDatabaseShowsSqliteTextAfterTheGridCameBack) {
  StartProgram(kSeed);
  // The test holds a write lock on the file itself, so SQLite refuses the delete with its own
  // text.
  DatabaseLock lock(DatabasePath(), DatabaseLock::Kind::Write);
  ASSERT_TRUE(lock.Held());
  ExpectFailedDeleteKeepsEverything("database is locked");
}

TEST_F(DeleteTest, ReadOnlyDatabaseShowsSqliteTextAfterTheGridCameBack) {
  StartProgram(kSeed);
  // The program is stopped before the file is made unchangeable and started again afterwards, so
  // it opens a file it cannot write.
  StopProgram();
  ImmutableFile readOnly(DatabasePath());
  ASSERT_TRUE(readOnly.Set());
  StartProgram();
  ExpectFailedDeleteKeepsEverything("attempt to write a readonly database");
}

TEST_F(DeleteTest, AfterAFailedEditRestoresTheGridAndReportsTheMissingField) {
  StartProgram(kSeed);
  const auto stored = QueryRows(kAll);
  // What a failed Edit leaves: the browse query closed, the work transaction open.
  dmData->trMain->Rollback();
  dmData->trQ->StartTransaction();
  Pump();
  ASSERT_TRUE(GridRows().empty());

  SeenBox box;
  StartCapture();
  ClickDelete(Answer::Yes, &box);
  // Nothing is traced, because reading the current row of the empty grid fails first with index 0;
  // the grid is refilled in call order all the same.
  EXPECT_EQ(StopCapture().find("delete from"), std::string::npos);
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.text, DefaultErrorBoxText("List index (0) out of bounds"));
  EXPECT_EQ(box.gridRows, kCallOrder);
  EXPECT_EQ(QueryRows(kAll), stored);
  EXPECT_FALSE(dmData->trQ->Active());
  EXPECT_TRUE(dmData->trMain->Active());
}

}  // namespace
