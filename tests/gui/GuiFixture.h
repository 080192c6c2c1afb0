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
//
// This is the one header a GUI test includes. The fixture's parts live in
// gui/fixture/: DialogGuard (the guard above, and the scheduled answers),
// Watchdog (the hard limit), Widgets (finding windows and widgets), Input
// (keys, buttons, close-box and focus events), FileChooser (typing a path
// into the file dialog) and Database (SQL through a second connection, a held
// write lock, an immutable file).
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/dData.h"
#include "gui/fixture/Database.h"
#include "gui/fixture/FileChooser.h"
#include "gui/fixture/Input.h"
#include "gui/fixture/Widgets.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"
#include "ui/fMain.h"
#include "ui/fNewManager.h"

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
  std::optional<StdoutCapture> capture_;
};
