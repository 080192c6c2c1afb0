/*
 * Implements the GuiTest fixture: each test's setup and teardown, starting and stopping the
 * program, driving the GTK event loop, capturing standard output, and reading the grid and message
 * boxes. SetUp arms the watchdog, starts the dialog guard, gives the test a fresh HOME and
 * XDG_CONFIG_HOME, and turns a program halt into a thrown ProgramHalted. TearDown undoes these in
 * reverse order after ending any capture. The dialog helpers schedule answers that record what a
 * box showed, and then answer it.
 */
#include "gui/GuiFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "gui/fixture/DialogGuard.h"
#include "gui/fixture/Watchdog.h"
#include "platform/forms/Application.h"

void GuiTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The watchdog gets the name as "Suite.Name", so a test that overruns can be named.
  TheWatchdog().Arm(std::string(info->test_suite_name()) + "." + info->name());
  StartDialogGuard();
  home_ = std::make_unique<TempDir>();
  setenv("HOME", home_->Path().c_str(), 1);
  std::string config = home_->Path() + ".config/";
  ::mkdir(config.c_str(), 0777);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // Throwing instead of ending the process lets a test catch the halt, and the rest of the run
  // goes on.
  Application.OnHalt = [](int code) { throw ProgramHalted{code}; };
}

void GuiTest::TearDown() {
  capture_.reset();
  StopDialogGuard();
  StopProgram();
  // The home directory is removed only after StopProgram has freed the program's objects, which
  // use the database inside it.
  home_.reset();
  TheWatchdog().Disarm();
}

std::string GuiTest::DatabasePath() const {
  return home_->Path() + ".config/" + ApplicationName() + "/kestrel.sq3";
}

void GuiTest::StartProgram(const std::string& seedSql) {
  if (!seedSql.empty()) {
    // The program creates the schema; seed afterwards through our own link.
    std::string dir = home_->Path() + ".config/" + ApplicationName();
    ::mkdir(dir.c_str(), 0777);
  }
  Application.CreateForm(frmMain);
  Application.CreateForm(frmNewManager);
  Application.CreateForm(dmData);
  if (!seedSql.empty()) {
    // Ending the program's open transaction before seeding lets the second connection write. The
    // new transaction and the reopened query then show the seeded rows.
    dmData->trMain->Rollback();
    ExecSql(seedSql);
    dmData->trMain->StartTransaction();
    dmData->qMain->Open();
  }
  frmMain->Show();
  // The result is ignored, so a window that never maps only delays the test by WaitFor's five
  // seconds.
  WaitFor([] { return frmMain->Window().get_mapped(); });
  Pump();
}

void GuiTest::StopProgram() {
  Application.FreeOwnedObjects();
  Pump();
}

void GuiTest::Pump() {
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

bool GuiTest::WaitFor(const std::function<bool()>& condition, int milliseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // Pending events are handled, with a 2 ms sleep when idle, so the condition is checked again
  // until the deadline. After the deadline it returns false.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (Gtk::Main::events_pending())
      Gtk::Main::iteration(false);
    else
      g_usleep(2000);
  }
  return true;
}

void GuiTest::ExpectErrorBox(std::string* text) {
  AnswerNextDialog([text](Gtk::Window& w) {
    if (text) *text = MessageBoxText(w);
    auto* dialog = dynamic_cast<Gtk::Dialog*>(&w);
    if (dialog) dialog->response(Gtk::RESPONSE_OK);
  });
}

void GuiTest::StartCapture() {
  capture_.emplace();
}

std::string GuiTest::CapturedSoFar() const {
  return capture_ ? capture_->SoFar() : "";
}

std::string GuiTest::StopCapture() {
  if (!capture_) return "";
  std::string text = capture_->Stop();
  capture_.reset();
  return text;
}

std::vector<std::string> GuiTest::GridRows() {
  std::vector<std::string> rows;
  GtkTreeView* tree = frmMain->dbgrdQSL->TreeView();
  GtkTreeModel* model = gtk_tree_view_get_model(tree);
  if (!model) return rows;
  GtkTreeIter iter;
  for (bool ok = gtk_tree_model_get_iter_first(model, &iter); ok;
       ok = gtk_tree_model_iter_next(model, &iter)) {
    std::string row;
    // Model column c is read for grid column c; hidden columns are skipped.
    for (int c = 0; c < frmMain->dbgrdQSL->ColumnCount(); ++c) {
      if (!frmMain->dbgrdQSL->Columns(c).Visible()) continue;
      gchar* text = nullptr;
      gtk_tree_model_get(model, &iter, c, &text, -1);
      // Column 1 opens the line without a separator, and later columns are always preceded by one.
      // For example, an empty call with qsl_via "X" and an empty date gives "|X|".
      if (!row.empty() || c > 1) row += "|";
      row += text ? text : "";
      g_free(text);
    }
    rows.push_back(row);
  }
  return rows;
}

int GuiTest::GridSelectedRow() {
  return frmMain->dbgrdQSL->SelectedRow();
}

void GuiTest::RecordNextBox(SeenBox* seen) {
  AnswerNextDialog([this, seen](Gtk::Window& w) {
    auto* box = dynamic_cast<Gtk::MessageDialog*>(&w);
    if (!box) {
      ADD_FAILURE() << "not a message box: " << w.get_title();
      w.hide();
      return;
    }
    seen->seen = true;
    seen->text = MessageBoxText(w);
    seen->title = w.get_title();
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(box->gobj(), "message-type", &type, nullptr);
    seen->type = type;
    seen->gridRows = GridRows();
    seen->output = CapturedSoFar();
    std::vector<Gtk::Widget*> buttons = box->get_action_area()->get_children();
    for (Gtk::Widget* b : buttons)
      if (auto* button = dynamic_cast<Gtk::Button*>(b))
        seen->buttons.push_back(button->get_label());
    // The window's own default, not the focused button that stands in for it.
    if (auto* button = dynamic_cast<Gtk::Button*>(
            Glib::wrap(gtk_window_get_default_widget(box->Gtk::Window::gobj()))))
      seen->defaultButton = button->get_label();
    box->response(Gtk::RESPONSE_OK);
  });
}
