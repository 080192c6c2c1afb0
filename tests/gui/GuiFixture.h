// In-process GUI tests: the real main window, editor dialog and data module
// on a fresh database per test, driven through their real widgets. Modal
// dialogs are answered from callbacks scheduled before the command runs.
//
// A test fails, it never hangs: while a GuiTest runs, a modal window that no
// scheduled answer is waiting for fails the test with its title and text and
// is closed (an error box with OK, any other window as its close box does),
// so the command returns and the test goes on to its own failures. A window
// that stays open after its answer is closed the same way. A test that runs
// longer than kTestTimeLimitSeconds fails and gets every modal window closed;
// one that still has not ended kTestHardLimitSeconds after its start ends the
// whole run with a message naming it.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/dData.h"
#include "support/TempDir.h"
#include "ui/fMain.h"
#include "ui/fNewManager.h"

struct sqlite3;

// Thrown in place of ending the process when the program halts.
struct ProgramHalted {
  int exitCode;
};

inline constexpr int kTestTimeLimitSeconds = 20;
inline constexpr int kTestHardLimitSeconds = 40;

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the three start-up objects (main window, editor instance, data
  // module) on the database directory of this test, optionally seeding the
  // database first with SQL, and shows the main window.
  void StartProgram(const std::string& seedSql = "");
  void StopProgram();

  // Runs the event loop until nothing is pending.
  static void Pump();
  // Runs the event loop until the condition holds or the time runs out.
  static bool WaitFor(const std::function<bool()>& condition, int milliseconds = 5000);

  // Schedules an answer to the next modal window that appears: the callback
  // gets the new toplevel window. Bounded: fails the test if none appears.
  void AnswerNextDialog(std::function<void(Gtk::Window&)> answer);
  // Records the next default error box's text and answers OK.
  void ExpectErrorBox(std::string* text);

  // Sends a key press and release to a widget (keyval from gdk/gdkkeysyms.h).
  static void SendKey(Gtk::Widget& widget, guint keyval, guint state = 0);

  // Captures what the program writes to standard output.
  void StartCapture();
  std::string StopCapture();
  // What has been captured so far, while the capture goes on.
  std::string CapturedSoFar() const;

  // SQL against the test's database file through a separate connection.
  std::string DatabasePath() const;
  void ExecSql(const std::string& sql);
  // Rows as "a|b|c" lines, in the query's order.
  std::vector<std::string> QueryRows(const std::string& sql);

  // The grid's rows as shown: the visible columns' texts joined by "|".
  std::vector<std::string> GridRows();
  int GridSelectedRow();

  // What a message box showed, and the grid's rows while it was open.
  struct SeenBox {
    bool seen = false;
    std::string text, title;
    int type = -1;                     // GtkMessageType
    std::vector<std::string> buttons;  // labels, in the order added
    std::string defaultButton;         // label of the window's default button
    std::vector<std::string> gridRows;
    std::string output;  // standard output captured until the box showed
  };
  // Records the next message box and answers it with OK (the error box's
  // first button, the plain message box's only one).
  void RecordNextBox(SeenBox* seen);

  std::unique_ptr<TempDir> home_;

 private:
  int savedStdout_ = -1;
  std::string captureFile_;
};

// The toplevel windows that are visible now.
std::vector<Gtk::Window*> VisibleToplevels();
// Finds a button by its label inside a window.
Gtk::Button* FindButton(Gtk::Window& window, const std::string& label);
// The text of a message box.
std::string MessageBoxText(Gtk::Window& window);

// A widget of a window by its id in the window's description, or nullptr.
Gtk::Widget* FindWidget(Gtk::Window& window, const std::string& id);
// The description id of the window's focus widget ("" when none has it).
std::string FocusId(Gtk::Window& window);
// Sends a key press and release to a toplevel window as the display would:
// the window hands it to its focus widget, then applies its own bindings
// (Tab moves the focus).
void SendKeyToWindow(Gtk::Window& window, guint keyval, guint state = 0);
// Sends a pointer button event to a GDK window of a widget, at (x, y) in that
// window's coordinates, through the toolkit's event dispatch.
void SendButton(GdkWindow* window, GdkEventType type, double x, double y);
// The window manager's request to close a window (its close box).
void SendDeleteEvent(Gtk::Window& window);
// The window manager giving a window the keyboard focus, as a desktop does
// for a new dialog (GTK's own focus moves depend on it).
void SendFocusIn(Gtk::Window& window);

// Types a whole path into a file dialog the way a user does: the dialog goes
// to the path's folder, shows its typed-location entry, takes the path there,
// and is accepted.
void ChooseFileByTyping(Gtk::FileChooserDialog& dialog, const std::string& path);

// A second connection to a database file that holds its write lock (an open
// write transaction) until released: readers go on, writers get "database is
// locked".
class DatabaseWriteLock {
 public:
  explicit DatabaseWriteLock(const std::string& path);
  ~DatabaseWriteLock() { Release(); }
  DatabaseWriteLock(const DatabaseWriteLock&) = delete;
  DatabaseWriteLock& operator=(const DatabaseWriteLock&) = delete;
  bool Held() const { return held_; }
  void Release();

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

// Makes a file immutable (as chattr +i does) until dropped: not even root
// can open it for writing then.
class ImmutableFile {
 public:
  explicit ImmutableFile(const std::string& path);
  ~ImmutableFile();
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool Set() const { return set_; }

 private:
  std::string path_;
  bool set_ = false;
};
