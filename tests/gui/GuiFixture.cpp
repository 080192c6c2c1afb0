#include "gui/GuiFixture.h"

#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/forms/Application.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a dialog may stay open after its answer has returned (or after
// the guard closed it) before it counts as stuck.
constexpr auto kAnsweredDialogLimit = std::chrono::seconds(2);

// The dialog guard of the running test (see GuiFixture.h).
struct DialogGuard {
  Clock::time_point testStart;
  int pendingAnswers = 0;
  std::vector<sigc::connection> answers;
  bool overTime = false;
  sigc::connection tick;
} guard;

// A window handed to an answer (or closed by the guard) carries the time when
// that was done (the far future while the answer runs): the mark goes with
// the window, whose address a later one may reuse.
const char* kAnsweredKey = "gui-test-answered";

const Clock::time_point* AnsweredAt(Gtk::Window& w) {
  return static_cast<const Clock::time_point*>(g_object_get_data(G_OBJECT(w.gobj()), kAnsweredKey));
}
void MarkAnswered(GtkWindow* w, Clock::time_point when = Clock::now()) {
  g_object_set_data_full(G_OBJECT(w), kAnsweredKey, new Clock::time_point(when),
                         [](gpointer p) { delete static_cast<Clock::time_point*>(p); });
}
void MarkAnswered(Gtk::Window& w) {
  MarkAnswered(w.gobj());
}

std::string Describe(Gtk::Window& w) {
  std::string text = "\"" + w.get_title() + "\"";
  const std::string message = MessageBoxText(w);
  if (!message.empty()) text += ": " + message;
  return text;
}

// Closes a modal window the way that lets the command behind it return: an
// error box goes on with OK, every other window as with its close box.
void CloseDialog(Gtk::Window& w) {
  if (auto* box = dynamic_cast<Gtk::MessageDialog*>(&w)) {
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(box->gobj(), "message-type", &type, nullptr);
    box->response(type == GTK_MESSAGE_ERROR ? Gtk::RESPONSE_OK : Gtk::RESPONSE_DELETE_EVENT);
  } else if (auto* dialog = dynamic_cast<Gtk::Dialog*>(&w)) {
    dialog->response(Gtk::RESPONSE_DELETE_EVENT);
  } else {
    SendDeleteEvent(w);
  }
}

bool GuardTick() {
  const auto now = Clock::now();
  std::vector<Gtk::Window*> dialogs;
  for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
    if (!w->get_visible() || !w->get_mapped())
      g_object_set_data(G_OBJECT(w->gobj()), kAnsweredKey, nullptr);  // shown anew later
    else if (w->get_modal() && !(frmMain && w == &frmMain->Window()))
      dialogs.push_back(w);
  }
  if (!guard.overTime && now - guard.testStart > std::chrono::seconds(kTestTimeLimitSeconds)) {
    guard.overTime = true;
    std::string open;
    for (Gtk::Window* w : dialogs) {
      open += ' ';
      open += Describe(*w);
    }
    ADD_FAILURE() << "the test still runs after " << kTestTimeLimitSeconds
                  << " s; its modal windows are closed:" << (open.empty() ? " none" : open);
  }
  for (Gtk::Window* w : dialogs) {
    const Clock::time_point* answered = AnsweredAt(*w);
    if (guard.overTime) {
      if (!answered || *answered == Clock::time_point::max() ||
          now - *answered > std::chrono::milliseconds(500)) {
        MarkAnswered(*w);
        CloseDialog(*w);
      }
      continue;
    }
    if (answered) {
      if (now - *answered > kAnsweredDialogLimit) {
        ADD_FAILURE() << "a dialog stayed open after its answer: " << Describe(*w);
        MarkAnswered(*w);
        CloseDialog(*w);
      }
      continue;
    }
    // An answer scheduled by the test takes the next dialog.
    if (guard.pendingAnswers > 0) continue;
    ADD_FAILURE() << "unexpected dialog " << Describe(*w);
    MarkAnswered(*w);
    CloseDialog(*w);
  }
  return true;
}

// Ends the whole run when a test has not ended long after its time limit: a
// test stuck outside the event loop cannot be failed any other way.
class Watchdog {
 public:
  void Arm(const std::string& test) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Watch(); });
    test_ = test;
    deadline_ = Clock::now() + std::chrono::seconds(kTestHardLimitSeconds);
    armed_ = true;
    wake_.notify_all();
  }
  void Disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
    wake_.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!armed_) {
        wake_.wait(lock);
      } else if (Clock::now() >= deadline_) {
        const std::string text = "\n" + test_ + " has not ended " +
                                 std::to_string(kTestHardLimitSeconds) +
                                 " s after its start: it hangs; the run is ended.\n";
        (void)!::write(STDERR_FILENO, text.data(), text.size());
        std::_Exit(1);
      } else {
        wake_.wait_until(lock, deadline_);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool armed_ = false;
  Clock::time_point deadline_;
  std::string test_;
  std::thread thread_;
};

// Lives until the process ends, with its thread.
Watchdog& TheWatchdog() {
  static Watchdog* dog = new Watchdog;
  return *dog;
}

}  // namespace

void GuiTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  TheWatchdog().Arm(std::string(info->test_suite_name()) + "." + info->name());
  guard.testStart = Clock::now();
  guard.pendingAnswers = 0;
  guard.overTime = false;
  guard.tick = Glib::signal_timeout().connect(&GuardTick, 20);
  home_ = std::make_unique<TempDir>();
  setenv("HOME", home_->Path().c_str(), 1);
  std::string config = home_->Path() + ".config/";
  ::mkdir(config.c_str(), 0777);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  Application.OnHalt = [](int code) { throw ProgramHalted{code}; };
}

void GuiTest::TearDown() {
  if (savedStdout_ >= 0) StopCapture();
  if (guard.pendingAnswers > 0)
    ADD_FAILURE() << guard.pendingAnswers << " scheduled answer(s) found no dialog";
  for (sigc::connection& answer : guard.answers) answer.disconnect();
  guard.answers.clear();
  guard.pendingAnswers = 0;
  guard.tick.disconnect();
  StopProgram();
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
    dmData->trMain->Rollback();
    ExecSql(seedSql);
    dmData->trMain->StartTransaction();
    dmData->qMain->Open();
  }
  frmMain->Show();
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
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (Gtk::Main::events_pending())
      Gtk::Main::iteration(false);
    else
      g_usleep(2000);
  }
  return true;
}

std::vector<Gtk::Window*> VisibleToplevels() {
  std::vector<Gtk::Window*> out;
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    if (w->get_visible() && w->get_mapped()) out.push_back(w);
  return out;
}

void GuiTest::AnswerNextDialog(std::function<void(Gtk::Window&)> answer) {
  // Polls for a modal toplevel other than the main window that no answer has
  // taken yet; gives up after 10 s.
  const auto started = Clock::now();
  ++guard.pendingAnswers;
  guard.answers.push_back(Glib::signal_timeout().connect(
      [answer, started]() {
        for (Gtk::Window* w : VisibleToplevels()) {
          if (frmMain && w == &frmMain->Window()) continue;
          if (!w->get_modal() || AnsweredAt(*w)) continue;
          --guard.pendingAnswers;
          GtkWindow* window = GTK_WINDOW(g_object_ref(w->gobj()));
          MarkAnswered(window, Clock::time_point::max());
          answer(*w);
          MarkAnswered(window);
          g_object_unref(window);
          return false;
        }
        if (Clock::now() - started > std::chrono::seconds(10)) {
          --guard.pendingAnswers;
          ADD_FAILURE() << "no dialog appeared";
          return false;
        }
        return true;
      },
      20));
}

void GuiTest::ExpectErrorBox(std::string* text) {
  AnswerNextDialog([text](Gtk::Window& w) {
    if (text) *text = MessageBoxText(w);
    auto* dialog = dynamic_cast<Gtk::Dialog*>(&w);
    if (dialog) dialog->response(Gtk::RESPONSE_OK);
  });
}

namespace {
// The first widget, depth first from the window, that the test accepts.
Gtk::Widget* FindWidgetWhere(Gtk::Widget* widget,
                             const std::function<bool(Gtk::Widget*)>& accepted) {
  if (accepted(widget)) return widget;
  if (auto* container = dynamic_cast<Gtk::Container*>(widget))
    for (Gtk::Widget* child : container->get_children())
      if (Gtk::Widget* found = FindWidgetWhere(child, accepted)) return found;
  return nullptr;
}
}  // namespace

Gtk::Button* FindButton(Gtk::Window& window, const std::string& label) {
  return static_cast<Gtk::Button*>(FindWidgetWhere(&window, [&](Gtk::Widget* w) {
    auto* button = dynamic_cast<Gtk::Button*>(w);
    return button && button->get_label() == label;
  }));
}

std::string MessageBoxText(Gtk::Window& window) {
  auto* box = dynamic_cast<Gtk::MessageDialog*>(&window);
  if (!box) return "";
  gchar* text = nullptr;
  g_object_get(box->gobj(), "text", &text, nullptr);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

namespace {
// A key event as the X server would deliver it to the window.
GdkEvent* NewKeyEvent(GdkWindow* window, GdkEventType type, guint keyval, guint state) {
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = state;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n) && n > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    g_free(keys);
  }
  return event;
}
}  // namespace

void GuiTest::SendKey(Gtk::Widget& widget, guint keyval, guint state) {
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = NewKeyEvent(widget.get_window()->gobj(), type, keyval, state);
    gtk_widget_event(widget.gobj(), event);
    gdk_event_free(event);
  }
  Pump();
}

void GuiTest::StartCapture() {
  fflush(stdout);
  captureFile_ = home_->Path() + "stdout.txt";
  savedStdout_ = dup(STDOUT_FILENO);
  int fd = open(captureFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, STDOUT_FILENO);
  close(fd);
}

std::string GuiTest::CapturedSoFar() const {
  if (savedStdout_ < 0) return "";
  fflush(stdout);
  return ReadFile(captureFile_);
}

std::string GuiTest::StopCapture() {
  fflush(stdout);
  dup2(savedStdout_, STDOUT_FILENO);
  close(savedStdout_);
  savedStdout_ = -1;
  return ReadFile(captureFile_);
}

void GuiTest::ExecSql(const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

std::vector<std::string> GuiTest::QueryRows(const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  sqlite3_open(DatabasePath().c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i) row += "|";
        if (sqlite3_column_type(stmt, i) == SQLITE_NULL)
          row += "<NULL>";
        else
          row += reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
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
    for (int c = 0; c < frmMain->dbgrdQSL->ColumnCount(); ++c) {
      if (!frmMain->dbgrdQSL->Columns(c).Visible()) continue;
      gchar* text = nullptr;
      gtk_tree_model_get(model, &iter, c, &text, -1);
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

Gtk::Widget* FindWidget(Gtk::Window& window, const std::string& id) {
  return FindWidgetWhere(&window, [&](Gtk::Widget* w) {
    const gchar* name = gtk_buildable_get_name(GTK_BUILDABLE(w->gobj()));
    return name && id == name;
  });
}

std::string FocusId(Gtk::Window& window) {
  Gtk::Widget* focus = window.get_focus();
  if (!focus) return "";
  const gchar* name = gtk_buildable_get_name(GTK_BUILDABLE(focus->gobj()));
  return name ? name : "";
}

void SendKeyToWindow(Gtk::Window& window, guint keyval, guint state) {
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = NewKeyEvent(window.get_window()->gobj(), type, keyval, state);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

void SendButton(GdkWindow* window, GdkEventType type, double x, double y) {
  GdkEvent* event = gdk_event_new(type);
  event->button.window = GDK_WINDOW(g_object_ref(window));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  gint rootX = 0, rootY = 0;
  gdk_window_get_origin(window, &rootX, &rootY);
  event->button.x_root = rootX + x;
  event->button.y_root = rootY + y;
  event->button.button = 1;
  event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
  event->button.device = gdk_device_get_core_pointer();
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void SendDeleteEvent(Gtk::Window& window) {
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void SendFocusIn(Gtk::Window& window) {
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

namespace {
// The chooser's list of files: the tree view with the "Name" column.
GtkTreeView* FileList(Gtk::Widget* widget) {
  if (GTK_IS_TREE_VIEW(widget->gobj())) {
    GtkTreeViewColumn* first = gtk_tree_view_get_column(GTK_TREE_VIEW(widget->gobj()), 0);
    const gchar* title = first ? gtk_tree_view_column_get_title(first) : nullptr;
    if (title && g_str_equal(title, "Name")) return GTK_TREE_VIEW(widget->gobj());
  }
  if (auto* c = dynamic_cast<Gtk::Container*>(widget))
    for (Gtk::Widget* child : c->get_children())
      if (GtkTreeView* found = FileList(child)) return found;
  return nullptr;
}
}  // namespace

void ChooseFileByTyping(Gtk::FileChooserDialog& dialog, const std::string& path) {
  std::function<Gtk::Widget*(Gtk::Widget*, const char*, const char*)> find =
      [&](Gtk::Widget* widget, const char* type, const char* tip) -> Gtk::Widget* {
    if (g_str_equal(G_OBJECT_TYPE_NAME(widget->gobj()), type) &&
        (!tip || widget->get_tooltip_text() == tip))
      return widget;
    if (auto* c = dynamic_cast<Gtk::Container*>(widget))
      for (Gtk::Widget* child : c->get_children())
        if (Gtk::Widget* found = find(child, type, tip)) return found;
    return nullptr;
  };
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  // The chooser loads a folder in the background. When the load ends it
  // selects the file it was given (the program passes the previous name) or
  // its first file, and a selection replaces the text of the name entry: a
  // path typed before that would be lost while the chooser checks it. So the
  // folder is loaded (anew) first, as a user sees it before typing: the list
  // gets a new model, and the busy cursor goes once the selection is made.
  GtkTreeView* list = FileList(&dialog);
  static const char* kOldModel = "gui-test-old-model";
  if (list && gtk_tree_view_get_model(list))
    g_object_set_data(G_OBJECT(gtk_tree_view_get_model(list)), kOldModel, &dialog);
  // Leaves "Recently Used" for the folder, as typing a path does.
  dialog.set_current_folder(folder);
  const auto end = Clock::now() + std::chrono::seconds(10);
  auto settled = [&] {
    GtkTreeModel* model = list ? gtk_tree_view_get_model(list) : nullptr;
    GdkWindow* window = GTK_WIDGET(dialog.gobj())->window;
    return model && !g_object_get_data(G_OBJECT(model), kOldModel) && window &&
           !gdk_window_get_cursor(window);
  };
  while (!settled()) {
    if (Clock::now() > end) {
      ADD_FAILURE() << "the file dialog did not finish loading " << folder;
      break;
    }
    if (Gtk::Main::events_pending())
      Gtk::Main::iteration(false);
    else
      g_usleep(2000);
  }
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
  if (dialog.Gtk::FileChooser::get_action() == Gtk::FILE_CHOOSER_ACTION_OPEN) {
    auto* toggle =
        dynamic_cast<Gtk::ToggleButton*>(find(&dialog, "GtkToggleButton", "Type a file name"));
    if (toggle) toggle->set_active(true);
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
  }
  auto* entry = dynamic_cast<Gtk::Entry*>(find(&dialog, "GtkFileChooserEntry", nullptr));
  if (!entry) {
    ADD_FAILURE() << "the file dialog shows no name entry";
    dialog.response(Gtk::RESPONSE_CANCEL);
    return;
  }
  entry->grab_focus();
  entry->set_text(path);
  dialog.response(Gtk::RESPONSE_ACCEPT);
}

DatabaseWriteLock::DatabaseWriteLock(const std::string& path) {
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return;
  held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

void DatabaseWriteLock::Release() {
  if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  held_ = false;
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

ImmutableFile::ImmutableFile(const std::string& path) : path_(path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= FS_IMMUTABLE_FL;
    set_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
}

ImmutableFile::~ImmutableFile() {
  if (!set_) return;
  int fd = open(path_.c_str(), O_RDONLY);
  if (fd < 0) return;
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  close(fd);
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
