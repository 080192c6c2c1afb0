// CSV import and export through the File menu and the real file dialogs:
// the line splitting, what reaches the table and standard output, the bytes
// written, and what a failure leaves behind.
#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "gui/GuiFixture.h"
#include "platform/forms/Application.h"

namespace {

const char* kStored =
    "select call,qsl_via,date_to,typeof(date_to) from qslmgrs order by id_qslmgrs";

std::string Insert(const std::string& call, const std::string& via, const std::string& date) {
  return "insert into qslmgrs(call,qsl_via,date_to) values('" + call + "','" + via + "','" + date +
         "')\n\n";
}

using namespace std::chrono_literals;

// Frees a command that waits in opening a named pipe for its other end: unless
// released first, a thread of the test opens that end after a few seconds
// (without waiting itself), so the command returns and the test fails instead
// of hanging. A writing end is closed at once (the reader meets the end of the
// file), a reading end is held until the rescue is dropped.
class PipeRescue {
 public:
  PipeRescue(const std::string& path, int flags)
      : thread_([this, path, flags] {
          std::unique_lock lock(mutex_);
          if (released_.wait_for(lock, 5s, [this] { return done_; })) return;
          fired_ = true;
          fd_ = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
          if (fd_ >= 0 && (flags & O_ACCMODE) == O_WRONLY) {
            ::close(fd_);
            fd_ = -1;
          }
        }) {}
  ~PipeRescue() {
    Release();
    if (fd_ >= 0) ::close(fd_);
  }
  // Called once the command has returned: true when it had to be freed.
  bool Release() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    released_.notify_one();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool done_ = false, fired_ = false;
  int fd_ = -1;
  std::thread thread_;  // last: starts once the rest is in place
};

// Feeds a named pipe from a thread of the test. Its writing end is open from
// before the command opens the pipe; the pieces are written with short pauses,
// and once the reader has taken every byte (or after ten seconds) the end is
// closed, so the reader then meets the end of the file.
class SlowPipeFeeder {
 public:
  SlowPipeFeeder(const std::string& path, std::vector<std::string> pieces)
      : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)),  // a writer that waits for no reader
        thread_([this, pieces = std::move(pieces)] {
          for (const std::string& piece : pieces) {
            std::this_thread::sleep_for(30ms);
            if (::write(fd_, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
              break;
          }
          const auto deadline = std::chrono::steady_clock::now() + 10s;
          int unread = 0;
          while (::ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0 &&
                 std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
          ::close(fd_);
        }) {}
  ~SlowPipeFeeder() { Join(); }
  bool Opened() const { return fd_ >= 0; }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  const int fd_;
  std::thread thread_;
};

// Reads a named pipe from a thread of the test, a little at a time with short
// pauses, from before the command opens it until its writer has closed it;
// gives up after ten seconds.
class SlowPipeReader {
 public:
  explicit SlowPipeReader(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), thread_([this] {
          if (fd_ < 0) return;
          const auto deadline = std::chrono::steady_clock::now() + 10s;
          for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Until a writer has come, the pipe shows neither data nor its end.
            pollfd readable{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
              return;
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
              ended_ = n == 0;
              return;
            }
            if (n > 0) data_.append(chunk, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  ~SlowPipeReader() { Join(); }
  bool Opened() const { return fd_ >= 0; }
  // What was read; empty unless the writer closed its end in time.
  std::string Join() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return ended_ ? data_ : std::string();
  }

 private:
  int fd_;
  bool ended_ = false;
  std::string data_;
  std::thread thread_;
};

class CsvTest : public GuiTest {
 protected:
  // Runs a File menu command and answers its file dialog with a typed path
  // (or Cancel for an empty one). With `box` the next message box is
  // recorded; without, any further box fails the test.
  void RunWithFile(Gtk::MenuItem* item, const std::string& path, SeenBox* box = nullptr,
                   std::function<void()> afterAccept = {}) {
    AnswerNextDialog([this, path, box, afterAccept](Gtk::Window& w) {
      auto* dialog = dynamic_cast<Gtk::FileChooserDialog*>(&w);
      if (!dialog) {
        ADD_FAILURE() << "not a file dialog";
        return;
      }
      // The dialog answers once it has checked the typed name; what follows
      // is watched from then on.
      dialog->signal_response().connect([this, box, afterAccept](int r) {
        if (r == Gtk::RESPONSE_ACCEPT && afterAccept) afterAccept();
        if (box) RecordNextBox(box);
      });
      if (path.empty())
        dialog->response(Gtk::RESPONSE_CANCEL);
      else
        ChooseFileByTyping(*dialog, path);
    });
    item->activate();
    Pump();
  }

  std::string Import(const std::string& name, const std::string& content, SeenBox* box = nullptr) {
    WriteFile(home_->Path() + name, content);
    StartCapture();
    RunWithFile(frmMain->MenuItem2, home_->Path() + name, box);
    return StopCapture();
  }

  std::string Export(const std::string& name) {
    RunWithFile(frmMain->MenuItem3, home_->Path() + name);
    return ReadFile(home_->Path() + name);
  }

  // Empties the table through a second connection while the browse
  // transaction is ended (it holds a read lock).
  void EmptyTable() {
    dmData->trMain->Rollback();
    ExecSql("delete from qslmgrs");
    dmData->trMain->StartTransaction();
    dmData->qMain->Open();
  }
};

TEST_F(CsvTest, ExplodeSplitsAtEveryOccurrence) {
  StartProgram();
  struct Case {
    std::string separator, text;
    std::vector<std::string> pieces;
  } cases[] = {
      {";", "DL1ABC;DL2XYZ;1.2.14", {"DL1ABC", "DL2XYZ", "1.2.14"}},
      {";", "", {""}},
      {";", "abc", {"abc"}},
      {";", ";", {"", ""}},
      {";", ";a;;b;", {"", "a", "", "b", ""}},
      {"", "a;b", {"a;b"}},
      {"ab", "xabyabab", {"x", "y", "", ""}},
      {"aa", "aaa", {"", "a"}},  // from the left, without overlap
      {"\xE2\x82\xAC",
       "1\xE2\x82\xAC"
       "2\xE2\x82\xAC",
       {"1", "2", ""}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frmMain->Explode(c.separator, c.text), c.pieces) << "'" << c.text << "'";
}

TEST_F(CsvTest, ImportStoresLinesAsReadWhateverTheLineEnds) {
  StartProgram();
  const std::string expectedOut = Insert("DL1ABC", "DL2XYZ", "1.2.14") + "DL1ABC;DL2XYZ;1.2.14\n" +
                                  Insert("dl1abc ", "DL2XYZ", "") + "dl1abc ;DL2XYZ;\n" +
                                  Insert("O''NEIL", "W1AW", "x") + "O'NEIL;W1AW;x\n" +  //
                                  Insert("A", "B", "C") + "A;B;C;D;E\n";
  const std::vector<std::string> expectedRows{"DL1ABC|DL2XYZ|1.2.14|text", "dl1abc |DL2XYZ||text",
                                              "O'NEIL|W1AW|x|text", "A|B|C|text"};
  for (const char* end : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(end[0] == '\n' ? "LF" : end[1] ? "CR LF" : "CR");
    EmptyTable();
    // The last line has no line end.
    const std::string file = std::string("DL1ABC;DL2XYZ;1.2.14") + end + "dl1abc ;DL2XYZ;" + end +
                             "O'NEIL;W1AW;x" + end + "A;B;C;D;E";
    EXPECT_EQ(Import("in.csv", file), expectedOut);
    EXPECT_EQ(QueryRows(kStored), expectedRows);
    EXPECT_EQ(GridRows(), (std::vector<std::string>{"A|B|C", "DL1ABC|DL2XYZ|1.2.14",
                                                    "O'NEIL|W1AW|x", "dl1abc |DL2XYZ|"}));
    EXPECT_EQ(GridSelectedRow(), 0);
    EXPECT_FALSE(frmMain->dbgrdQSL->Columns(0).Visible());
    EXPECT_FALSE(dmData->trQ1->Active());
  }
}

TEST_F(CsvTest, ImportSkipsBlankLinesAndFillsShortOnes) {
  StartProgram("insert into qslmgrs(call,qsl_via,date_to) values('K3LR','W3LPL','1.1.14');");
  EXPECT_EQ(Import("empty.csv", ""), "");
  EXPECT_EQ(GridRows(), (std::vector<std::string>{"K3LR|W3LPL|1.1.14"}));
  EXPECT_TRUE(dmData->qMain->Active());

  const std::string longCall(280, 'C');
  const std::string longLine = longCall + ";MGR;20.02.20";  // 293 bytes plus the CR LF
  EXPECT_EQ(Import("short.csv", "\n\nA;B\r\n\r\nX\n" + longLine + "\r\n\n"),
            Insert("A", "B", "") + "A;B\n" + Insert("X", "", "") + "X\n" +
                Insert(longCall, "MGR", "20.02.20") + longLine + "\n");
  EXPECT_EQ(QueryRows(kStored),
            (std::vector<std::string>{"K3LR|W3LPL|1.1.14|text", "A|B||text", "X|||text",
                                      longCall + "|MGR|20.02.20|text"}));
}

TEST_F(CsvTest, ImportOfAMissingFileShowsItsOwnError) {
  StartProgram("insert into qslmgrs(call,qsl_via,date_to) values('K3LR','W3LPL','1.1.14');");
  SeenBox box;
  StartCapture();
  RunWithFile(frmMain->MenuItem2, home_->Path() + "missing.csv", &box);
  EXPECT_EQ(StopCapture().find("insert"), std::string::npos);
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.text, DefaultErrorBoxText("File not found"));
  EXPECT_EQ(QueryRows(kStored), (std::vector<std::string>{"K3LR|W3LPL|1.1.14|text"}));
  EXPECT_TRUE(GridRows().empty());
  EXPECT_FALSE(dmData->trQ1->Active());
  EXPECT_FALSE(dmData->trMain->Active());

  // An export now meets the closed browse query after creating its file.
  SeenBox exportBox;
  RunWithFile(frmMain->MenuItem3, home_->Path() + "out.csv", &exportBox);
  ASSERT_TRUE(exportBox.seen);
  EXPECT_EQ(exportBox.text,
            DefaultErrorBoxText("Operation cannot be performed on an inactive dataset"));
  EXPECT_EQ(ReadFile(home_->Path() + "out.csv"), "");
  // The grid follows the query again once it reopens.
  frmMain->edtCall->grab_focus();
  Pump();
  EXPECT_EQ(GridRows(), (std::vector<std::string>{"K3LR|W3LPL|1.1.14"}));
  EXPECT_EQ(GridSelectedRow(), 0);
}

TEST_F(CsvTest, AFailingLineKeepsTheLinesBeforeIt) {
  StartProgram(
      "CREATE TRIGGER reject BEFORE INSERT ON qslmgrs WHEN new.call='BAD' "
      "BEGIN SELECT RAISE(ABORT,'bad line'); END;");
  struct Case {
    std::string line, message;
  } cases[] = {
      {"BAD;x;y", "bad line"},
      // The statement ends at the NUL, inside a quoted value.
      {std::string("N\0UL;x;y", 8), "unrecognized token: \"'N\""},
  };
  const std::string firstFour = "L1;a;1\nL2;b;2\nL3;c;3\nL4;d;4\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EmptyTable();
    SeenBox box;
    const std::string out = Import("fail.csv", firstFour + c.line + "\nL6;f;6\n", &box);
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.text, DefaultErrorBoxText(c.message));
    // The failing statement's trace is written, its echo is not.
    const std::string failing = "insert into qslmgrs(call,qsl_via,date_to) values('" +
                                c.line.substr(0, c.line.find(';')) + "','x','y')\n\n";
    const std::string traced = Insert("L1", "a", "1") + "L1;a;1\n" + Insert("L2", "b", "2") +
                               "L2;b;2\n" + Insert("L3", "c", "3") + "L3;c;3\n" +
                               Insert("L4", "d", "4") + "L4;d;4\n" + failing;
    // Then only the platform's report of the exception.
    EXPECT_EQ(out.substr(0, traced.size()), traced);
    EXPECT_EQ(out.substr(traced.size(), 20), "Unhandled exception ");
    EXPECT_EQ(QueryRows(kStored), (std::vector<std::string>{"L1|a|1|text", "L2|b|2|text",
                                                            "L3|c|3|text", "L4|d|4|text"}));
    EXPECT_TRUE(GridRows().empty());
    EXPECT_FALSE(dmData->trQ1->Active());
  }
}

// Another program reads the list while an import runs (a second Kestrel, or
// the sqlite3 shell with a read transaction left open), so SQLite refuses the
// import's commit. The import is rolled back: no lock of the program stays
// behind, the table holds its state before, the program goes on, and the same
// import goes through once the reader has let go.
TEST_F(CsvTest, AnImportWhoseCommitIsRefusedIsRolledBack) {
  StartProgram(
      "with recursive n(i) as (select 1 union all select i+1 from n where i<10) "
      "insert into qslmgrs(call,qsl_via,date_to) select 'OLD'||i,'MGR','1.1.20' from n;");
  const auto before = QueryRows(kStored);
  ASSERT_EQ(before.size(), 10u);
  const std::string file = "N1;A;1\nN2;B;2\nN3;C;3\nN4;D;4\nN5;E;5\n";
  {
    DatabaseLock reader(DatabasePath(), DatabaseLock::Kind::Read);
    ASSERT_TRUE(reader.Held());
    SeenBox box;
    Import("in.csv", file, &box);
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.text, DefaultErrorBoxText("database is locked"));
    EXPECT_FALSE(dmData->trQ1->Active());
    // A new reader gets in (a lock kept for the refused commit would shut it
    // out, and QueryRows would find no rows).
    EXPECT_EQ(QueryRows(kStored), before);
    EXPECT_TRUE(GridRows().empty());
    // Entering a search box reopens the grid, on the table as it was.
    frmMain->edtQSLVia->grab_focus();
    Pump();
    EXPECT_EQ(GridRows().size(), 10u);
    EXPECT_TRUE(dmData->trMain->Active());
  }
  StartCapture();
  RunWithFile(frmMain->MenuItem2, home_->Path() + "in.csv");
  StopCapture();
  auto after = before;
  for (const char* row :
       {"N1|A|1|text", "N2|B|2|text", "N3|C|3|text", "N4|D|4|text", "N5|E|5|text"})
    after.push_back(row);
  EXPECT_EQ(QueryRows(kStored), after);
  EXPECT_EQ(GridRows().size(), 15u);
  EXPECT_FALSE(dmData->trQ1->Active());
}

TEST_F(CsvTest, ANameWithoutExtensionGetsCsvUnlessItExists) {
  StartProgram();
  WriteFile(home_->Path() + "list.csv", "A;B;C\n");
  StartCapture();
  RunWithFile(frmMain->MenuItem2, home_->Path() + "list");
  EXPECT_EQ(StopCapture(), Insert("A", "B", "C") + "A;B;C\n");
  EXPECT_EQ(frmMain->dlgOpen.FileName, home_->Path() + "list.csv");

  WriteFile(home_->Path() + "plain", "P;Q;R\n");
  StartCapture();
  RunWithFile(frmMain->MenuItem2, home_->Path() + "plain");
  EXPECT_EQ(StopCapture(), Insert("P", "Q", "R") + "P;Q;R\n");

  RunWithFile(frmMain->MenuItem3, home_->Path() + "out");
  EXPECT_EQ(ReadFile(home_->Path() + "out.csv"), "A;B;C\nP;Q;R\n");
}

TEST_F(CsvTest, CancellingEitherDialogChangesNothing) {
  StartProgram(
      "insert into qslmgrs(call,qsl_via,date_to) values('K3LR','W3LPL','1.1.14');"
      "insert into qslmgrs(call,qsl_via,date_to) values('DL1ABC','DL2XYZ','');");
  GtkTreePath* path = gtk_tree_path_new_from_indices(1, -1);
  gtk_tree_view_set_cursor(frmMain->dbgrdQSL->TreeView(), path, nullptr, FALSE);
  gtk_tree_path_free(path);
  Pump();
  for (Gtk::MenuItem* item : {frmMain->MenuItem2, frmMain->MenuItem3}) {
    StartCapture();
    RunWithFile(item, "");
    EXPECT_EQ(StopCapture(), "");
    EXPECT_EQ(GridRows(), (std::vector<std::string>{"DL1ABC|DL2XYZ|", "K3LR|W3LPL|1.1.14"}));
    EXPECT_EQ(GridSelectedRow(), 1);
    EXPECT_TRUE(dmData->trMain->Active());
  }
}

TEST_F(CsvTest, ExportWritesTheGridsOrderAndEndsOnTheLastRow) {
  StartProgram(
      "insert into qslmgrs(call,qsl_via,date_to) values('K3LR','X','2.2.22');"
      "insert into qslmgrs(call,qsl_via,date_to) values('DL1ABC','DL2XYZ',NULL);"
      "insert into qslmgrs(call,qsl_via,date_to) values('OH2BH','AA1A','');"
      "insert into qslmgrs(call,qsl_via,date_to) values('K3LR','W3LPL','1.1.14');");
  EXPECT_EQ(Export("out.csv"), "DL1ABC;DL2XYZ;\nK3LR;X;2.2.22\nK3LR;W3LPL;1.1.14\nOH2BH;AA1A;\n");
  EXPECT_EQ(GridSelectedRow(), 3);
  EXPECT_EQ(dmData->qMain->Fields(1).AsString(), "OH2BH");

  // The same file again, overwritten without a question, in each box's order.
  frmMain->edtQSLVia->grab_focus();
  Pump();
  EXPECT_EQ(Export("out.csv"), "OH2BH;AA1A;\nDL1ABC;DL2XYZ;\nK3LR;W3LPL;1.1.14\nK3LR;X;2.2.22\n");
  frmMain->edtCall->grab_focus();
  Pump();
  EXPECT_EQ(Export("out.csv"), "DL1ABC;DL2XYZ;\nK3LR;W3LPL;1.1.14\nK3LR;X;2.2.22\nOH2BH;AA1A;\n");
  EXPECT_EQ(GridSelectedRow(), 3);
  EXPECT_TRUE(dmData->trMain->Active());
}

TEST_F(CsvTest, ExportOfAnEmptyTableWritesZeroBytes) {
  StartProgram();
  EXPECT_EQ(Export("empty.csv"), "");
  EXPECT_TRUE(dmData->qMain->Active());
}

TEST_F(CsvTest, ExportThatCannotCreateItsFileChangesNothing) {
  StartProgram(
      "insert into qslmgrs(call,qsl_via,date_to) values('K3LR','W3LPL','1.1.14');"
      "insert into qslmgrs(call,qsl_via,date_to) values('DL1ABC','DL2XYZ','');");
  const std::string dir = home_->Path() + "gone/";
  const std::string locked = home_->Path() + "locked.csv";
  WriteFile(locked, "old\n");
  ImmutableFile immutable(locked);
  ASSERT_TRUE(immutable.Set());
  const std::string pipe = home_->Path() + "pipe.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  struct Case {
    std::string path, message;
    std::function<void()> afterAccept;
  } cases[] = {
      // The directory goes away after the dialog accepted the name in it.
      {dir + "out.csv", "File not found", [dir] { ::rmdir(dir.c_str()); }},
      {locked, "Access denied", {}},
      // Nothing reads the named pipe: it is not waited for.
      {pipe, "Access denied", {}},
  };
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SeenBox box;
    PipeRescue rescue(pipe, O_RDONLY);
    RunWithFile(frmMain->MenuItem3, c.path, &box, c.afterAccept);
    EXPECT_FALSE(rescue.Release()) << "the export waited for the pipe's reader";
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.text, DefaultErrorBoxText(c.message));
    EXPECT_EQ(GridRows(), (std::vector<std::string>{"DL1ABC|DL2XYZ|", "K3LR|W3LPL|1.1.14"}));
    EXPECT_EQ(GridSelectedRow(), 0);
    EXPECT_TRUE(dmData->trMain->Active());
  }
  EXPECT_EQ(ReadFile(locked), "old\n");
}

TEST_F(CsvTest, ExportThatFailsWhileWritingGivesTheGridBackItsRow) {
  // More rows than the file's buffer holds, so a write fails during the walk.
  StartProgram(
      "with recursive n(i) as (select 1 union all select i+1 from n where i<3000) "
      "insert into qslmgrs(call,qsl_via,date_to) "
      "select printf('C%05d',i),'MANAGER-OF-THE-CALL','1.1.2000' from n;");
  SeenBox box;
  // A device on which every write fails for want of space.
  RunWithFile(frmMain->MenuItem3, "/dev/full", &box);
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.text, DefaultErrorBoxText("Disk Full"));
  // The walk stopped inside the list; the grid shows the row it stopped on.
  const int stopped = static_cast<int>(dmData->qMain->RecNo());
  EXPECT_GT(stopped, 0);
  EXPECT_LT(stopped, 2999);
  EXPECT_EQ(GridSelectedRow(), stopped);
  EXPECT_TRUE(dmData->trMain->Active());
  // And follows the cursor again.
  frmMain->edtCall->set_text("C00003");
  SendKey(*frmMain->edtCall, GDK_Return);
  EXPECT_EQ(GridSelectedRow(), 2);
}

TEST_F(CsvTest, ImportFromANamedPipeReadsWhatItsWriterSends) {
  StartProgram("insert into qslmgrs(call,qsl_via,date_to) values('K3LR','W3LPL','1.1.14');");
  const std::string path = home_->Path() + "pipe.csv";
  ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
  {
    SCOPED_TRACE("no writer: an empty file");
    PipeRescue rescue(path, O_WRONLY);
    StartCapture();
    RunWithFile(frmMain->MenuItem2, path);
    EXPECT_EQ(StopCapture(), "");
    EXPECT_FALSE(rescue.Release()) << "the import waited for the pipe's writer";
    EXPECT_EQ(GridRows(), (std::vector<std::string>{"K3LR|W3LPL|1.1.14"}));
    EXPECT_TRUE(dmData->trMain->Active());
  }
  {
    SCOPED_TRACE("a writer that sends slowly, a line split between two sends");
    SlowPipeFeeder feeder(path, {"DL1ABC;DL2XYZ;1.2.14\n", "OH2BH;AA", "1A;\r\n", "W1AW;K1;x"});
    ASSERT_TRUE(feeder.Opened());
    StartCapture();
    RunWithFile(frmMain->MenuItem2, path);
    EXPECT_EQ(StopCapture(), Insert("DL1ABC", "DL2XYZ", "1.2.14") + "DL1ABC;DL2XYZ;1.2.14\n" +
                                 Insert("OH2BH", "AA1A", "") + "OH2BH;AA1A;\n" +
                                 Insert("W1AW", "K1", "x") + "W1AW;K1;x\n");
    feeder.Join();
    EXPECT_EQ(GridRows(), (std::vector<std::string>{"DL1ABC|DL2XYZ|1.2.14", "K3LR|W3LPL|1.1.14",
                                                    "OH2BH|AA1A|", "W1AW|K1|x"}));
  }
}

TEST_F(CsvTest, ExportWritesEveryLineToAPipesReaderAndToTheNullDevice) {
  // More than a pipe holds, so the export waits for the reader as it goes.
  StartProgram(
      "with recursive n(i) as (select 1 union all select i+1 from n where i<3000) "
      "insert into qslmgrs(call,qsl_via,date_to) "
      "select printf('C%05d',i),'MANAGER-OF-THE-CALL','1.1.2000' from n;");
  std::string expected;
  for (int i = 1; i <= 3000; ++i) {
    char line[64];
    snprintf(line, sizeof line, "C%05d;MANAGER-OF-THE-CALL;1.1.2000\n", i);
    expected += line;
  }
  const std::string path = home_->Path() + "pipe.csv";
  ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
  SlowPipeReader reader(path);
  ASSERT_TRUE(reader.Opened());
  RunWithFile(frmMain->MenuItem3, path);
  const std::string got = reader.Join();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the pipe's reader got other lines";
  EXPECT_EQ(GridSelectedRow(), 2999);

  frmMain->edtCall->grab_focus();  // back to the first row
  Pump();
  ASSERT_EQ(GridSelectedRow(), 0);
  RunWithFile(frmMain->MenuItem3, "/dev/null");
  EXPECT_EQ(GridSelectedRow(), 2999);
}

// Any texts without ';', CR, LF and NUL, within the declared lengths, come
// back unchanged from an export imported into an empty table; NULL as ''.
TEST_F(CsvTest, ExportThenImportGivesTheSameEntries) {
  StartProgram();
  std::mt19937 random(20240607);
  auto text = [&](size_t maxLength) {
    std::string hex;
    const size_t length = random() % (maxLength + 1);
    for (size_t i = 0; i < length; ++i) {
      unsigned char byte;
      do byte = static_cast<unsigned char>(1 + random() % 255);
      while (byte == ';' || byte == '\r' || byte == '\n');
      char digits[3];
      snprintf(digits, sizeof digits, "%02X", byte);
      hex += digits;
    }
    return "cast(X'" + hex + "' as text)";
  };
  std::string seed;
  for (int i = 0; i < 60; ++i)
    seed += "insert into qslmgrs(call,qsl_via,date_to) values(" + text(20) + "," + text(20) + "," +
            (i % 7 == 0 ? std::string("NULL") : text(8)) + ");";
  seed += "insert into qslmgrs(call,qsl_via,date_to) values('O''NEIL','\xC3\xA4\xFF\x80','''');";
  dmData->trMain->Rollback();
  ExecSql(seed);
  dmData->trMain->StartTransaction();
  dmData->qMain->Open();
  const char* entries =
      "select hex(call),hex(qsl_via),hex(ifnull(date_to,'')) from qslmgrs order by 1,2,3";
  const auto before = QueryRows(entries);

  const std::string file = Export("round.csv");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 61);
  EmptyTable();
  StartCapture();
  RunWithFile(frmMain->MenuItem2, home_->Path() + "round.csv");
  StopCapture();
  EXPECT_EQ(QueryRows(entries), before);
  EXPECT_EQ(QueryRows("select count(*) from qslmgrs where date_to is null"),
            std::vector<std::string>{"0"});
}

}  // namespace
