// Every command run once for each N with the Nth allocation, the Nth database
// read/write/sync/truncate, or the Nth write of the trace or the CSV file
// failing, until the command runs whole without reaching N. After each run:
// the failure was shown once, in the command's box, with the fault's text;
// the database is intact; the table holds its state before or after the
// command (an import: also the lines traced so far, but its state before when
// the commit failed); no import transaction stays open; the grid shows every
// row of its query or none; an export holds whole lines or nothing; and the
// next command behaves as it should in the state left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <tuple>

#include "gui/FaultInjection.h"
#include "gui/GuiFixture.h"
#include "platform/forms/Application.h"
#include "platform/forms/DBGrids.h"
#include "platform/rtl/SysUtils.h"

namespace {

using Rows = std::vector<std::string>;

// About 30 entries: three call signs twice with the same manager (Remove dupes
// folds them), three self-managed ones (Remove call=kestrel deletes them).
std::string FixtureSql() {
  std::string sql;
  auto add = [&](const std::string& call, const std::string& via, const std::string& date) {
    sql += "insert into qslmgrs(call,qsl_via,date_to) values('" + call + "','" + via + "','" +
           date + "');";
  };
  for (int i = 0; i < 24; ++i)
    add("DL" + std::to_string((i * 7) % 24) + "AB", "MG" + std::to_string(i % 5) + "X",
        std::to_string(i + 1) + ".1.20");
  add("DL3AB", "MG3X", "9.9.99");
  add("DL10AB", "MG0X", "");
  add("DL17AB", "MG2X", "1.1.01");
  add("W1AW", "W1AW", "");
  add("K3LR", "K3LR", "2.2.22");
  add("OH2BH", "OH2BH", "");
  return sql;
}

std::string CsvFixture() {
  std::string csv;
  for (int i = 0; i < 30; ++i)
    csv += "IM" + std::to_string(i) + "CSV;VIA" + std::to_string(i % 4) + ";" + std::to_string(i) +
           ".3.21\n";
  return csv;
}

// The import's rows as the table stores them after the given ones.
Rows CsvRows(long firstKey, size_t count) {
  Rows rows;
  std::istringstream in(CsvFixture());
  std::string line;
  for (size_t i = 0; i < count && std::getline(in, line); ++i) {
    std::string row = std::to_string(firstKey + static_cast<long>(i)) + "|" + line;
    for (char& c : row)
      if (c == ';') c = '|';
    rows.push_back(row);
  }
  return rows;
}

std::string ReadIfThere(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0 ? ReadFile(path) : "";
}

const char* kAll = "select * from qslmgrs order by id_qslmgrs";

// Where a command shows a failure: the default error box, or (the clean-ups,
// for a failure of their work) the plain message box. A clean-up's own steps
// around the work (ending the browse transaction, the commit, reopening the
// grid) go to the default error box, so both are taken for them.
enum class Box { Default, Plain };

struct Command {
  const char* name;
  Box box;
};

// A message box the program showed while the command ran.
struct Shown {
  GtkMessageType type;
  std::string text;
};

// Records every error box and plain message box as it is shown, and answers
// it with OK before anything else runs in its loop (the dialog guard of the
// fixture never sees it, so a run with no failure costs no waiting).
std::vector<Shown>* recording = nullptr;

void RecordAndAnswer(GtkMessageDialog* box) {
  if (!recording) return;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(box, "message-type", &type, nullptr);
  if (type != GTK_MESSAGE_ERROR && type != GTK_MESSAGE_INFO) return;
  fault::Pause pause;
  gchar* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  recording->push_back({type, text ? text : ""});
  g_free(text);
  RespondSoon(GTK_DIALOG(box), GTK_RESPONSE_OK);
}

class FaultLoopTest : public GuiTest,
                      public ::testing::WithParamInterface<std::tuple<int, fault::Kind>> {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    static const bool watching = [] {
      WatchMessageBoxes(RecordAndAnswer);
      return true;
    }();
    (void)watching;
  }

  // A fresh home with the fixture's database and CSV file; the program not
  // yet started.
  void FreshFixture() {
    if (templateDb_.empty()) {
      StartProgram(FixtureSql());
      StopProgram();
      templateDb_ = ReadFile(DatabasePath());
      ASSERT_FALSE(templateDb_.empty());
    }
    GuiTest::TearDown();
    GuiTest::SetUp();
    const std::string dir = home_->Path() + ".config/" + ApplicationName();
    ::mkdir(dir.c_str(), 0777);
    WriteFile(DatabasePath(), templateDb_);
    WriteFile(CsvPath(), CsvFixture());
    ::unlink(ExportPath().c_str());
  }

  static std::string templateDb_;
  // Scheduled answers, and those that found their dialog.
  int scheduled_ = 0;
  int answered_ = 0;

  // A scheduled answer whose dialog never came (the command failed before
  // showing it) takes a stand-in dialog, so none is left waiting.
  static constexpr const char* kStandIn = "stand-in for a dialog that did not come";
  void ConsumeUnansweredDialogs() {
    while (answered_ < scheduled_) {
      const int waiting = answered_;
      Gtk::Dialog standIn(kStandIn, true);
      standIn.show();
      if (!WaitFor([&] { return answered_ > waiting; })) {
        ADD_FAILURE() << "a scheduled answer took no dialog";
        answered_ = scheduled_;
      }
    }
  }
  // Counts the answer; true when the window is the stand-in (closed here).
  bool TakeAnswer(Gtk::Window& w) {
    ++answered_;
    if (w.get_title() != kStandIn) return false;
    w.hide();
    return true;
  }

  std::string CsvPath() const { return home_->Path() + "in.csv"; }
  std::string ExportPath() const { return home_->Path() + "out.csv"; }

  // The start-up sequence of the program: the three objects, then the main
  // window's show with its refresh. An exception from the creation ends the
  // program after its box (exit code 217).
  bool StartUp() {
    int halted = -1;
    try {
      Application.CreateForm(frmMain);
      Application.CreateForm(frmNewManager);
      Application.CreateForm(dmData);
    } catch (...) {
      try {
        Application.HandleStartupException();
      } catch (const ProgramHalted& h) {
        halted = h.exitCode;
      }
    }
    if (halted >= 0) {
      EXPECT_EQ(halted, 217);
      return false;
    }
    frmMain->Show();
    return true;
  }

  void AfterStartUp() {
    WaitFor([] { return frmMain->Window().get_mapped(); });
    Pump();
  }

  // Answers the file dialog with the path.
  void AnswerFileDialog(const std::string& path) {
    ++scheduled_;
    AnswerNextDialog([this, path](Gtk::Window& w) {
      if (TakeAnswer(w)) return;
      auto* dialog = dynamic_cast<Gtk::FileChooserDialog*>(&w);
      if (!dialog) {
        ADD_FAILURE() << "not a file dialog: " << w.get_title();
        return;
      }
      // The chooser takes the name once it has loaded the folder.
      if (dialog->Gtk::FileChooser::get_action() == Gtk::FILE_CHOOSER_ACTION_SAVE) {
        dialog->set_current_folder(path.substr(0, path.rfind('/')));
        dialog->set_current_name(path.substr(path.rfind('/') + 1));
      } else {
        dialog->set_filename(path);
      }
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (dialog->get_filename() != path && std::chrono::steady_clock::now() < end) {
        if (Gtk::Main::events_pending())
          Gtk::Main::iteration(false);
        else
          g_usleep(1000);
      }
      if (dialog->get_filename() != path) ADD_FAILURE() << "the file dialog did not take " << path;
      dialog->response(Gtk::RESPONSE_ACCEPT);
    });
  }

  // Answers the entry editor with the texts typed and OK.
  void AnswerEditor(const Rows& typed) {
    ++scheduled_;
    AnswerNextDialog([this, typed](Gtk::Window& w) {
      if (TakeAnswer(w)) return;
      const char* ids[] = {"edtNCall", "edtNManager", "edtNDateTo"};
      for (int i = 0; i < 3; ++i)
        if (auto* e = dynamic_cast<Gtk::Entry*>(FindWidget(w, ids[i]))) e->set_text(typed[i]);
      if (Gtk::Button* ok = FindButton(w, "OK"))
        ok->clicked();
      else
        ADD_FAILURE() << "the editor has no OK button";
    });
  }

  void AnswerQuestionYes() {
    ++scheduled_;
    AnswerNextDialog([this](Gtk::Window& w) {
      if (TakeAnswer(w)) return;
      if (auto* d = dynamic_cast<Gtk::Dialog*>(&w)) d->response(Gtk::RESPONSE_YES);
    });
  }

  // Schedules the command's dialogs (before arming) and runs it (armed).
  void Schedule(const std::string& name) {
    if (name == "Import") AnswerFileDialog(CsvPath());
    if (name == "Export") AnswerFileDialog(ExportPath());
    if (name == "New") AnswerEditor({"NEW1", "NEWMGR", "1.1.30"});
    if (name == "Edit") AnswerEditor({"EDITED", "EDMGR", "2.2.30"});
    if (name == "Delete") AnswerQuestionYes();
  }

  // Runs the command; false when the program ended (a failed start-up).
  bool Run(const std::string& name) {
    if (name == "Start-up") return StartUp();
    if (name == "Enter manager box") frmMain->edtQSLVia->grab_focus();
    if (name == "Enter call box") frmMain->edtCall->grab_focus();
    if (name == "Import") frmMain->MenuItem2->activate();
    if (name == "Export") frmMain->MenuItem3->activate();
    if (name == "New") frmMain->btnNew->clicked();
    if (name == "Edit") frmMain->btnEdit->clicked();
    if (name == "Delete") frmMain->btnDelete->clicked();
    if (name == "Remove dupes") frmMain->MenuItem7->activate();
    if (name == "Remove call=kestrel") frmMain->MenuItem9->activate();
    return true;
  }

  // Starts the program unarmed for every command but start-up itself; the
  // call box has the focus, so that entering the manager box refreshes.
  bool Prepare(const std::string& name) {
    if (name == "Start-up") return true;
    if (!StartUp()) return false;
    AfterStartUp();
    if (name == "Enter call box")
      frmMain->edtQSLVia->grab_focus();
    else
      frmMain->edtCall->grab_focus();
    Pump();
    return true;
  }

  // The grid's rows as its model gives them (call|manager|date).
  static Rows ModelRows() {
    Rows rows;
    GtkTreeModel* model = gtk_tree_view_get_model(frmMain->dbgrdQSL->TreeView());
    if (!model) return rows;
    const int columns = gtk_tree_model_get_n_columns(model);
    GtkTreeIter iter;
    for (bool ok = gtk_tree_model_get_iter_first(model, &iter); ok;
         ok = gtk_tree_model_iter_next(model, &iter)) {
      std::string row;
      for (int c = 1; c < columns; ++c) {
        gchar* text = nullptr;
        gtk_tree_model_get(model, &iter, c, &text, -1);
        if (c > 1) row += "|";
        row += text ? text : "";
        g_free(text);
      }
      rows.push_back(row);
    }
    return rows;
  }

  // The browse query's rows read through a separate connection.
  Rows QueryOfGrid() {
    std::string sql = dmData->qMain->SQL.Text();
    sql.replace(0, std::strlen("select *"), "select call,qsl_via,date_to");
    return QueryRows(sql);
  }

  void CheckGrid(const std::string& when) {
    SCOPED_TRACE(when);
    if (!frmMain || !dmData) return;
    if (dmData->qMain->Active()) {
      EXPECT_EQ(ModelRows(), QueryOfGrid()) << "the grid does not show every row of its query";
      EXPECT_EQ(dmData->qMain->FetchedCount(), static_cast<std::int64_t>(QueryOfGrid().size()))
          << "the query holds other rows than the table";
    } else {
      EXPECT_TRUE(ModelRows().empty()) << "the grid shows rows of a closed query";
    }
  }

  static std::vector<std::string> Messages(fault::Kind kind) {
    switch (kind) {
      case fault::Kind::Allocation:
        return {"Out of memory", "out of memory"};
      case fault::Kind::DatabaseIo:
        return {"disk I/O error"};
      case fault::Kind::DatabaseFull:
        return {"database or disk is full"};
      case fault::Kind::WriteError:
        return {IoErrorMessage(EIO)};
      case fault::Kind::WriteDiskFull:
        return {"Disk Full"};
    }
    return {};
  }

  void CheckBox(const Command& command, fault::Kind kind, const Shown& box) {
    std::string message = box.text;
    if (command.box == Box::Default) {
      EXPECT_EQ(box.type, GTK_MESSAGE_ERROR) << "not the default error box: " << box.text;
    }
    if (box.type == GTK_MESSAGE_ERROR) {
      const std::string tail =
          "\n\nPress OK to ignore and risk data corruption.\n"
          "Press Cancel to kill the program.";
      if (message.size() >= tail.size() &&
          message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
        message.resize(message.size() - tail.size());
      if (!message.empty() && message.back() == '.') message.pop_back();
    }
    if (message.rfind("SqlC : ", 0) == 0 && std::string(command.name) == "Start-up")
      message.erase(0, 7);
    const auto allowed = Messages(kind);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), message), allowed.end())
        << "the box shows \"" << box.text << "\"";
  }

  // The whole loop of one command and one fault.
  void Loop(const Command& command, fault::Kind kind) {
    const std::string name = command.name;
    const auto started = std::chrono::steady_clock::now();
    std::vector<Shown> boxes;
    recording = &boxes;

    // The command run whole gives the table's state after it.
    FreshFixture();
    const Rows before = QueryRows(kAll);
    ASSERT_EQ(before.size(), 30u);
    ASSERT_TRUE(Prepare(name));
    Schedule(name);
    fault::StartCapture();
    ASSERT_TRUE(Run(name));
    if (name == "Start-up") AfterStartUp();
    Pump();
    ConsumeUnansweredDialogs();
    fault::StopCapture();
    ASSERT_TRUE(boxes.empty()) << name << " shows \"" << boxes.front().text << "\" without a fault";
    const Rows after = QueryRows(kAll);
    const std::string wholeExport = ReadIfThere(ExportPath());
    StopProgram();

    // The import's echo of the file's last line: once it is on standard
    // output, the whole file has been read.
    const std::string csv = CsvFixture();
    const std::string lastLineEcho = "\n" + csv.substr(csv.rfind('\n', csv.size() - 2) + 1);
    int failedRuns = 0;
    // A long loop runs as several test entries, each over a range of N
    // (FAULT_LOOP_FIRST_N to FAULT_LOOP_LAST_N; the last range is open). A
    // closer look at one failing N may start there too.
    const char* firstN = std::getenv("FAULT_LOOP_FIRST_N");
    const char* lastN = std::getenv("FAULT_LOOP_LAST_N");
    const long first = firstN ? std::atol(firstN) : 1;
    const long last = lastN ? std::atol(lastN) : 0;
    long n = first;
    for (;; ++n) {
      if (last > 0 && n > last) {
        --n;
        break;
      }
      std::ostringstream label;
      label << name << ", " << fault::Name(kind) << " at N = " << n;
      SCOPED_TRACE(label.str());
      if (std::getenv("FAULT_LOOP_VERBOSE")) std::cerr << label.str() << std::endl;
      const int failuresBefore =
          ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
      FreshFixture();
      boxes.clear();
      fault::SetWatchedFile(name == "Export" ? ExportPath() : "");
      bool running = Prepare(name);
      if (!running) {
        ADD_FAILURE() << "the program did not start before the command";
        break;
      }
      Schedule(name);
      fault::StartCapture();
      fault::Arm(kind, n);
      running = Run(name);
      const bool reached = fault::Disarm();
      if (running && name == "Start-up") AfterStartUp();
      Pump();
      ConsumeUnansweredDialogs();
      const std::string trace = fault::StopCapture();
      fault::StartCapture();  // the next command's trace is not looked at
      const Rows table = QueryRows(kAll);

      // The failure is shown once; a fault the command got over shows nothing.
      const bool isAfter = table == after;
      if (boxes.size() > 1) ADD_FAILURE() << "the failure is shown " << boxes.size() << " times";
      if (!boxes.empty()) CheckBox(command, kind, boxes.front());
      if (reached && boxes.empty() && !isAfter)
        ADD_FAILURE() << "the command failed without a message";
      if (!reached) {
        EXPECT_TRUE(boxes.empty());
      }

      // The table: before, after, or (import) the lines traced so far. An
      // import that read its whole file (its last line echoed) failed at its
      // commit, which rolls it back (the table before), or after it (after).
      bool tableOk = table == before || isAfter;
      const bool wholeFile = trace.find(lastLineEcho) != std::string::npos;
      if (!tableOk && name == "Import" && !wholeFile) {
        size_t traced = 0;
        for (size_t at = trace.find("insert into"); at != std::string::npos;
             at = trace.find("insert into", at + 1))
          ++traced;
        for (size_t k : {traced, traced > 0 ? traced - 1 : 0}) {
          Rows expected = before;
          for (const auto& row : CsvRows(static_cast<long>(before.size()) + 1, k))
            expected.push_back(row);
          if (table == expected) tableOk = true;
        }
      }
      if (!tableOk) {
        std::string shown;
        for (const auto& r : table) shown += "\n  " + r;
        ADD_FAILURE() << "the table holds neither its state before nor after the command:" << shown;
      }

      // Export: whole lines of the table's rows, or nothing.
      if (name == "Export") {
        const std::string written = ReadIfThere(ExportPath());
        if (!(written.empty() ||
              (wholeExport.compare(0, written.size(), written) == 0 && written.back() == '\n')))
          ADD_FAILURE() << "the export holds a part line or other bytes: " << written;
      }

      if (running) {
        CheckGrid("after the command");
        // No import transaction stays behind, not even one whose commit failed.
        EXPECT_FALSE(dmData->trQ1->Active()) << "the import transaction stays active";
        // The next command: a New works, or shows the message for the state
        // that the failure left: the work transaction that a failed Edit or
        // New leaves active ("Transaction already active"), or nothing.
        std::string refusal;
        if (dmData->trQ->Active()) refusal = "Transaction already active";
        const Rows beforeNext = QueryRows(kAll);
        boxes.clear();
        AnswerEditor({"NEXT1", "NEXTMGR", "3.3.33"});
        frmMain->btnNew->clicked();
        Pump();
        ConsumeUnansweredDialogs();
        const Rows afterNext = QueryRows(kAll);
        if (!refusal.empty()) {
          EXPECT_EQ(boxes.size(), 1u) << "the next New shows no message";
          if (!boxes.empty()) {
            EXPECT_EQ(boxes.front().text, DefaultErrorBoxText(refusal));
          }
          EXPECT_EQ(afterNext, beforeNext);
        } else {
          for (const auto& b : boxes) ADD_FAILURE() << "the next New shows \"" << b.text << "\"";
          EXPECT_EQ(afterNext.size(), beforeNext.size() + 1) << "the next New stored nothing";
          if (!afterNext.empty()) {
            EXPECT_NE(afterNext.back().find("|NEXT1|NEXTMGR|3.3.33"), std::string::npos);
          }
          CheckGrid("after the next New");
        }
      } else {
        // The program ended; it starts again on what it left.
        boxes.clear();
        if (StartUp()) {
          AfterStartUp();
          for (const auto& b : boxes)
            ADD_FAILURE() << "the next start-up shows \"" << b.text << "\"";
          CheckGrid("after the next start-up");
          EXPECT_EQ(ModelRows().size(), table.size());
        } else {
          ADD_FAILURE() << "the program does not start again";
        }
      }
      StopProgram();
      fault::StopCapture();

      // The file is intact.
      EXPECT_EQ(QueryRows("pragma integrity_check"), Rows{"ok"});

      const int failuresAfter =
          ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
      if (failuresAfter > failuresBefore && ++failedRuns >= 3) {
        ADD_FAILURE() << "the loop stops after three failing runs";
        break;
      }
      if (!reached) break;
    }
    recording = nullptr;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "[ loop     ] " << name << ", " << fault::Name(kind) << ": N = " << first << ".."
              << n << ", " << seconds << " s\n";
  }
};

const Command kCommands[] = {
    {"Start-up", Box::Default},       {"Enter manager box", Box::Default},
    {"Enter call box", Box::Default}, {"Import", Box::Default},
    {"Export", Box::Default},         {"New", Box::Default},
    {"Edit", Box::Default},           {"Delete", Box::Default},
    {"Remove dupes", Box::Plain},     {"Remove call=kestrel", Box::Plain},
};

std::string FaultLoopTest::templateDb_;

const fault::Kind kFaults[] = {fault::Kind::Allocation, fault::Kind::DatabaseIo,
                               fault::Kind::DatabaseFull, fault::Kind::WriteError,
                               fault::Kind::WriteDiskFull};

}  // namespace

TEST_P(FaultLoopTest, EveryNLeavesAConsistentState) {
  Loop(kCommands[std::get<0>(GetParam())], std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    FaultLoops, FaultLoopTest,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kCommands))),
                       ::testing::ValuesIn(kFaults)),
    [](const ::testing::TestParamInfo<std::tuple<int, fault::Kind>>& param) {
      std::string name = std::string(kCommands[std::get<0>(param.param)].name) + "_" +
                         fault::Name(std::get<1>(param.param));
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });
