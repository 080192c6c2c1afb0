// The entry editor behind New, Edit and the grid's double click, driven
// through the real dialog: what it shows, what it stores and traces, and what
// a cancelled or failed command leaves behind.
#include <gdk/gdkkeysyms.h>

#include <cstdio>
#include <optional>

#include "gui/GuiFixture.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"

namespace {

// Call order (call,date_to): DL1ABC, K3LR, oh2bh. Manager order: DL2XYZ, W3LPL, oh2bh.
const char* kSeed =
    "insert into qslmgrs(call,qsl_via,date_to) values('K3LR','W3LPL','1.1.14');"
    "insert into qslmgrs(call,qsl_via,date_to) values('DL1ABC','DL2XYZ','');"
    "insert into qslmgrs(call,qsl_via,date_to) values('oh2bh','oh2bh','31.12.99');";

const char* kAll = "select * from qslmgrs order by id_qslmgrs";

enum class Leave { OK, Cancel, CloseBox };

// What the dialog showed when it opened.
struct Shown {
  bool seen = false;
  std::string caption, focus, call, manager, date;
};

Gtk::Entry* Box(Gtk::Window& w, const char* id) {
  return dynamic_cast<Gtk::Entry*>(FindWidget(w, id));
}

class EditorTest : public GuiTest {
 protected:
  // Clicks the button (New or Edit) and answers its editor: records what it
  // shows, types the texts if given, and leaves it as asked. `then` runs
  // after the answer, still inside the command (to expect an error box).
  Shown Run(Gtk::Button* button, std::optional<std::vector<std::string>> typed, Leave leave,
            std::function<void()> then = {}) {
    Shown shown;
    AnswerNextDialog([&](Gtk::Window& w) {
      shown.seen = true;
      shown.caption = w.get_title();
      shown.focus = FocusId(w);
      shown.call = Box(w, "edtNCall")->get_text();
      shown.manager = Box(w, "edtNManager")->get_text();
      shown.date = Box(w, "edtNDateTo")->get_text();
      if (typed) {
        Box(w, "edtNCall")->set_text((*typed)[0]);
        Box(w, "edtNManager")->set_text((*typed)[1]);
        Box(w, "edtNDateTo")->set_text((*typed)[2]);
      }
      if (leave == Leave::CloseBox)
        SendDeleteEvent(w);
      else
        FindButton(w, leave == Leave::OK ? "OK" : "Cancel")->clicked();
      if (then) then();
    });
    button->clicked();
    Pump();
    EXPECT_TRUE(shown.seen);
    return shown;
  }
};

TEST_F(EditorTest, NewStoresUpperCaseAndGoesToTheEntryInTheCurrentOrder) {
  StartProgram(kSeed);
  frmMain->edtQSLVia->grab_focus();  // manager order
  Pump();
  StartCapture();
  Shown shown =
      Run(frmMain->btnNew, std::vector<std::string>{"dl1äß", "o'brien", "1.1.20"}, Leave::OK);
  EXPECT_EQ(StopCapture(),
            "insert into qslmgrs(call,qsl_via,date_to) values('DL1ÄSS','O''BRIEN','1.1.20')\n\n"
            "select max(id_qslmgrs) from qslmgrs\n\n");
  EXPECT_EQ(shown.caption, "New QSL manager");
  EXPECT_EQ(shown.focus, "edtNCall");
  EXPECT_EQ(shown.call + shown.manager + shown.date, "");
  EXPECT_EQ(QueryRows("select * from qslmgrs where id_qslmgrs = 4"),
            std::vector<std::string>{"4|DL1ÄSS|O'BRIEN|1.1.20"});
  EXPECT_EQ(dmData->qMain->SQL.Text(), "select * from qslmgrs order by qsl_via,date_to\n");
  EXPECT_EQ(GridRows(), (std::vector<std::string>{"DL1ABC|DL2XYZ|", "DL1ÄSS|O'BRIEN|1.1.20",
                                                  "K3LR|W3LPL|1.1.14", "oh2bh|oh2bh|31.12.99"}));
  EXPECT_EQ(GridSelectedRow(), 1);
  EXPECT_EQ(dmData->qMain->RecNo(), 1);
  EXPECT_TRUE(dmData->trMain->Active());
  EXPECT_FALSE(dmData->trQ->Active());

  // Empty boxes store empty texts, which sort first by call sign.
  frmMain->edtCall->grab_focus();
  Pump();
  StartCapture();
  Run(frmMain->btnNew, std::nullopt, Leave::OK);
  EXPECT_EQ(StopCapture(),
            "insert into qslmgrs(call,qsl_via,date_to) values('','','')\n\n"
            "select max(id_qslmgrs) from qslmgrs\n\n");
  EXPECT_EQ(QueryRows("select * from qslmgrs where id_qslmgrs = 5"),
            std::vector<std::string>{"5|||"});
  EXPECT_EQ(GridRows().front(), "||");
  EXPECT_EQ(GridSelectedRow(), 0);
}

TEST_F(EditorTest, EditShowsTheCurrentRowAndStoresItUpperCased) {
  StartProgram(kSeed);
  frmMain->edtCall->grab_focus();  // call order
  Pump();
  dmData->qMain->MoveTo(2);  // oh2bh, key 3
  Pump();

  // OK without typing stores the stored lower case upper-cased.
  StartCapture();
  Shown shown = Run(frmMain->btnEdit, std::nullopt, Leave::OK);
  EXPECT_EQ(StopCapture(),
            "update qslmgrs set call='OH2BH',qsl_via='OH2BH',date_to='31.12.99' "
            "where id_qslmgrs = 3\n\n");
  EXPECT_EQ(shown.caption, "Edit QSL manager");
  EXPECT_EQ(shown.focus, "edtNCall");
  EXPECT_EQ(shown.call + "|" + shown.manager + "|" + shown.date, "OH2BH|OH2BH|31.12.99");
  EXPECT_EQ(GridSelectedRow(), 2);

  // A new call sign moves the entry to its new place; the grid follows it.
  StartCapture();
  Run(frmMain->btnEdit, std::vector<std::string>{"a'b", "x", "ä"}, Leave::OK);
  EXPECT_EQ(StopCapture(),
            "update qslmgrs set call='A''B',qsl_via='X',date_to='Ä' where id_qslmgrs = 3\n\n");
  EXPECT_EQ(QueryRows(kAll),
            (std::vector<std::string>{"1|K3LR|W3LPL|1.1.14", "2|DL1ABC|DL2XYZ|", "3|A'B|X|Ä"}));
  EXPECT_EQ(GridRows().front(), "A'B|X|Ä");
  EXPECT_EQ(GridSelectedRow(), 0);
  EXPECT_EQ(dmData->qMain->RecNo(), 0);
  EXPECT_EQ(dmData->qMain->SQL.Text(), "select * from qslmgrs order by call,date_to\n");
  EXPECT_TRUE(dmData->trMain->Active());
  EXPECT_FALSE(dmData->trQ->Active());
}

// What SQLite receives for Edit and New, and at each BEGIN the SQL text that
// the work query Q holds then: a statement's text is set before its work
// transaction starts; New's key query is set only after its own start.
TEST_F(EditorTest, TheStatementIsSetBeforeItsWorkTransactionStarts) {
  StartProgram(kSeed);  // call order: DL1ABC (key 2) is the current row
  const std::string update =
      "update qslmgrs set call='X',qsl_via='Y',date_to='Z' where id_qslmgrs = 2";
  const std::string insert = "insert into qslmgrs(call,qsl_via,date_to) values('N','M','D')";
  const std::string keyQuery = "select max(id_qslmgrs) from qslmgrs";
  const std::string browse = "select * from qslmgrs order by call";
  auto begin = [](const std::string& q) { return "BEGIN, Q: " + q + "\n"; };
  struct Case {
    const char* name;
    Gtk::Button* TfrmMain::*button;
    std::vector<std::string> typed, sent;
  };
  const Case cases[] = {
      {"Edit",
       &TfrmMain::btnEdit,
       {"x", "y", "z"},
       {"ROLLBACK", begin(update), update, "COMMIT", begin(update), browse}},
      {"New",
       &TfrmMain::btnNew,
       {"n", "m", "d"},
       {"ROLLBACK", begin(insert), insert, "COMMIT", begin(insert), keyQuery, "ROLLBACK",
        begin(keyQuery), browse}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sent;
    StatementWatch watch(dmData->SqlC->Handle(), [&sent](const std::string& sql) {
      sent.push_back(sql == "BEGIN" ? "BEGIN, Q: " + dmData->Q->SQL.Text() : sql);
    });
    StartCapture();
    Run(frmMain->*c.button, c.typed, Leave::OK);
    StopCapture();
    EXPECT_EQ(sent, c.sent);
  }
}

// The editor leaves the screen as soon as it is left with OK, before the
// command's work (which takes a while on a long list): no statement reaches
// SQLite while it is still shown.
TEST_F(EditorTest, TheEditorIsHiddenBeforeTheCommandsWork) {
  StartProgram(kSeed);
  for (Gtk::Button* button : {frmMain->btnNew, frmMain->btnEdit}) {
    SCOPED_TRACE(button->get_label());
    Gtk::Window* editor = nullptr;  // while the command runs
    int statements = 0;
    std::vector<std::string> whileShown;
    StatementWatch watch(dmData->SqlC->Handle(), [&](const std::string& sql) {
      if (!editor) return;
      ++statements;
      if (editor->get_visible() || editor->get_mapped()) whileShown.push_back(sql);
    });
    AnswerNextDialog([&editor](Gtk::Window& w) {
      editor = &w;
      FindButton(w, "OK")->clicked();
    });
    StartCapture();
    button->clicked();  // the editor is freed before this returns
    editor = nullptr;
    StopCapture();
    EXPECT_GT(statements, 0);
    EXPECT_EQ(whileShown, std::vector<std::string>{});
  }
}

TEST_F(EditorTest, EditWithoutTypingStoresTextsLongerThanAnEntryHoldsWhole) {
  // An entry holds at most 65,535 bytes; such texts arrive by import.
  const std::string call = "dl" + std::string(99998, 'a');
  const std::string date = std::string(79999, 'x') + "y";
  StartProgram("insert into qslmgrs(call,qsl_via,date_to) values('" + call + "','m','" + date +
               "');");
  Shown shown = Run(frmMain->btnEdit, std::nullopt, Leave::OK);
  EXPECT_LT(shown.call.size(), call.size());  // the box shows only the beginning
  EXPECT_EQ(QueryRows("select length(call),length(date_to),call=upper('" + call +
                      "'),date_to=upper('" + date + "'),qsl_via from qslmgrs"),
            std::vector<std::string>{"100000|80000|1|1|M"});
}

// Bytes that are not UTF-8 (a list imported from an 8-bit file) cannot stand
// in a box, which shows U+FFFD for each. OK without typing stores them as they
// were, the UTF-8 around them upper-cased; a box the user changes stores what
// it holds.
TEST_F(EditorTest, EditWithoutTypingKeepsBytesThatAreNotUtf8) {
  struct {
    const char* name;
    const char* stored;  // hex of the bytes in all three columns
    const char* kept;    // hex of the bytes after OK
  } cases[] = {
      {"a Latin-1 letter between ASCII letters", "63E474", "43E454"},
      {"two bytes that start no character", "44FFFE45", "44FFFE45"},
      {"a character cut at the end", "6162C3", "4142C3"},
      {"UTF-8 letters beside a stray byte", "78E4C39F", "58E45353"},
      // No statement text can hold a NUL: it stays replaced as the box shows it.
      {"a NUL byte", "610062", "41EFBFBD42"},
  };
  // One entry per case (keys 1 to 5), and one more for typing (key 6).
  std::string seed;
  for (const auto& c : cases)
    seed += std::string("insert into qslmgrs(call,qsl_via,date_to) values(cast(x'") + c.stored +
            "' as text),cast(x'" + c.stored + "' as text),cast(x'" + c.stored + "' as text));";
  seed +=
      "insert into qslmgrs(call,qsl_via,date_to) select call,qsl_via,date_to from qslmgrs "
      "where id_qslmgrs = 1;";
  StartProgram(seed);
  auto storedBytes = [&](int key) {
    return QueryRows("select hex(call),hex(qsl_via),hex(date_to) from qslmgrs where id_qslmgrs = " +
                     std::to_string(key));
  };
  int key = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++key;
    ASSERT_TRUE(dmData->FindRecord("id_qslmgrs", TSearchValue(std::int64_t{key}), true));
    Run(frmMain->btnEdit, std::nullopt, Leave::OK);
    EXPECT_EQ(storedBytes(key),
              std::vector<std::string>{std::string(c.kept) + "|" + c.kept + "|" + c.kept});
  }

  // Typing into one box stores what that box holds; the others keep their bytes.
  ASSERT_TRUE(dmData->FindRecord("id_qslmgrs", TSearchValue(std::int64_t{6}), true));
  AnswerNextDialog([](Gtk::Window& w) {
    EXPECT_EQ(Box(w, "edtNCall")->get_text(), "C\xEF\xBF\xBDT");
    Box(w, "edtNCall")->set_text("c\xC3\xA4t");
    FindButton(w, "OK")->clicked();
  });
  frmMain->btnEdit->clicked();
  Pump();
  EXPECT_EQ(storedBytes(6), std::vector<std::string>{"43C38454|43E454|43E454"});
}

TEST_F(EditorTest, CancelAndTheCloseBoxChangeNothing) {
  StartProgram(kSeed);
  frmMain->edtQSLVia->grab_focus();
  Pump();
  const auto stored = QueryRows(kAll);
  struct {
    const char* name;
    Gtk::Button* button;
    Leave leave;
  } cases[] = {
      {"New, Cancel", frmMain->btnNew, Leave::Cancel},
      {"New, close box", frmMain->btnNew, Leave::CloseBox},
      {"Edit, Cancel", frmMain->btnEdit, Leave::Cancel},
      {"Edit, close box", frmMain->btnEdit, Leave::CloseBox},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dmData->qMain->MoveTo(1);
    Pump();
    const auto rows = GridRows();
    StartCapture();
    Run(c.button, std::vector<std::string>{"zz", "zz", "zz"}, c.leave);
    EXPECT_EQ(StopCapture(), "");
    EXPECT_EQ(QueryRows(kAll), stored);
    EXPECT_EQ(GridRows(), rows);
    EXPECT_EQ(GridSelectedRow(), 1);
    EXPECT_EQ(dmData->qMain->RecNo(), 1);
    EXPECT_EQ(dmData->qMain->SQL.Text(), "select * from qslmgrs order by qsl_via,date_to\n");
    EXPECT_TRUE(dmData->trMain->Active());
    EXPECT_FALSE(dmData->trQ->Active());
  }
}

TEST_F(EditorTest, EditWithNoRowsUpdatesKeyZero) {
  StartProgram();
  StartCapture();
  Shown shown = Run(frmMain->btnEdit, std::nullopt, Leave::OK);
  EXPECT_EQ(StopCapture(),
            "update qslmgrs set call='',qsl_via='',date_to='' where id_qslmgrs = 0\n\n");
  EXPECT_EQ(shown.call + shown.manager + shown.date, "");
  EXPECT_TRUE(QueryRows(kAll).empty());
  EXPECT_TRUE(GridRows().empty());
  EXPECT_EQ(frmMain->dbgrdQSL->ColumnCount(), 4);
  EXPECT_TRUE(dmData->trMain->Active());
}

TEST_F(EditorTest, TabOrderIsCallManagerDateOkCancel) {
  StartProgram(kSeed);
  for (Gtk::Button* button : {frmMain->btnNew, frmMain->btnEdit}) {
    SCOPED_TRACE(button->get_label());
    std::vector<std::string> focus;
    AnswerNextDialog([&](Gtk::Window& w) {
      focus.push_back(FocusId(w));
      SendFocusIn(w);
      for (int i = 0; i < 5; ++i) {
        SendKeyToWindow(w, GDK_Tab);
        focus.push_back(FocusId(w));
      }
      FindButton(w, "Cancel")->clicked();
    });
    button->clicked();
    Pump();
    EXPECT_EQ(focus, (std::vector<std::string>{"edtNCall", "edtNManager", "edtNDateTo", "Button1",
                                               "Button2", "edtNCall"}));
  }
}

// Edit and New against a database another program holds locked: the
// statement's trace is written before it fails, the error reaches the default
// box, nothing is stored, the grid stays empty and trQ stays active.
TEST_F(EditorTest, EditAndNewAgainstALockedDatabaseTraceFailAndLeaveTheWorkTransactionActive) {
  struct Case {
    const char* what;
    Gtk::Button* TfrmMain::*button;
    std::vector<std::string> typed;
    std::string traced;
  };
  const Case cases[] = {
      {"Edit",
       &TfrmMain::btnEdit,
       {"x", "y", "z"},
       "update qslmgrs set call='X',qsl_via='Y',date_to='Z' where id_qslmgrs = 2\n\n"},
      {"New",
       &TfrmMain::btnNew,
       {"n1", "m", "d"},
       "insert into qslmgrs(call,qsl_via,date_to) values('N1','M','D')\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartProgram(kSeed);
    const auto stored = QueryRows(kAll);
    DatabaseLock lock(DatabasePath(), DatabaseLock::Kind::Write);
    ASSERT_TRUE(lock.Held());

    std::string box;
    StartCapture();
    Run(frmMain->*c.button, c.typed, Leave::OK, [&] { ExpectErrorBox(&box); });
    WaitFor([&] { return !box.empty(); });
    const std::string out = StopCapture();
    EXPECT_EQ(box, DefaultErrorBoxText("database is locked"));
    // The trace comes first, then the debug report of the failure.
    EXPECT_EQ(out.rfind(c.traced + "Unhandled exception ", 0), 0u) << out;
    lock.Release();
    EXPECT_EQ(QueryRows(kAll), stored);
    EXPECT_TRUE(GridRows().empty());
    EXPECT_EQ(frmMain->dbgrdQSL->ColumnCount(), 0);
    EXPECT_FALSE(dmData->trMain->Active());
    EXPECT_TRUE(dmData->trQ->Active());

    // The next New then fails at starting the work transaction, before its trace.
    box.clear();
    StartCapture();
    Run(frmMain->btnNew, std::vector<std::string>{"n", "n", "n"}, Leave::OK,
        [&] { ExpectErrorBox(&box); });
    WaitFor([&] { return !box.empty(); });
    EXPECT_EQ(StopCapture().find("insert"), std::string::npos);
    EXPECT_EQ(box, DefaultErrorBoxText("Transaction already active"));
    EXPECT_EQ(QueryRows(kAll), stored);
    EXPECT_TRUE(GridRows().empty());

    // The next case starts the program anew on a fresh database.
    StopProgram();
    std::remove(DatabasePath().c_str());
  }
}

}  // namespace

namespace {

TEST_F(EditorTest, CaptionsAreShownWholeAtTheirPlaces) {
  StartProgram();
  struct Caption {
    const char* id;
    const char* text;
    int left, top;
    int width = 0, needed = 0, x = -1, y = -1;
  };
  std::vector<Caption> captions = {
      {"Label1", "Call:", 8, 8}, {"Label2", "Manager:", 8, 64}, {"Label3", "Date to:", 8, 117}};
  AnswerNextDialog([&](Gtk::Window& w) {
    for (Caption& c : captions) {
      auto* label = dynamic_cast<Gtk::Label*>(FindWidget(w, c.id));
      if (!label) continue;
      int textWidth = 0, textHeight = 0;
      label->get_layout()->get_pixel_size(textWidth, textHeight);
      int xpad = 0, ypad = 0;
      label->get_padding(xpad, ypad);
      c.needed = textWidth + 2 * xpad;
      c.width = label->get_allocation().get_width();
      c.x = ChildLeft(GTK_WIDGET(label->gobj()));
      gtk_container_child_get(GTK_CONTAINER(label->get_parent()->gobj()), GTK_WIDGET(label->gobj()),
                              "y", &c.y, nullptr);
      EXPECT_EQ(label->get_text(), c.text);
    }
    FindButton(w, "Cancel")->clicked();
  });
  frmMain->btnNew->clicked();
  Pump();
  for (const Caption& c : captions) {
    SCOPED_TRACE(c.text);
    EXPECT_GT(c.needed, 0);
    EXPECT_GE(c.width, c.needed);
    EXPECT_EQ(c.x, c.left);
    EXPECT_EQ(c.y, c.top);
  }
}

}  // namespace
