// The window layer and the application object as the program relies on them:
// handlers bound by name, the start-up focus, and the default error handling.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <new>

#include "gui/GuiFixture.h"
#include "platform/forms/Application.h"
#include "platform/rtl/ExceptionHook.h"
#include "platform/rtl/Resources.h"

namespace {

// A window with one button whose click is bound to the handler named.
std::string Description(const std::string& handler) {
  return R"(<?xml version="1.0"?>
<interface>
  <object class="GtkWindow" id="form">
    <child>
      <object class="GtkButton" id="button">
        <property name="visible">True</property>
        <signal name="clicked" handler=")" +
         handler + R"("/>
      </object>
    </child>
  </object>
</interface>)";
}

}  // namespace

TEST(FormsTest, HandlersAreBoundByNameAndAnUnknownNameIsAnError) {
  RegisterResource("TBoundForm", "FORMDATA", {Description("ButtonClick")});
  int clicks = 0;
  TForm form("TBoundForm", {{"ButtonClick", TNotifyHandler([&] { ++clicks; })}});
  PerformClick(form.Widget<Gtk::Button>("button"));
  EXPECT_EQ(clicks, 1);

  RegisterResource("TUnboundForm", "FORMDATA", {Description("NoSuchHandler")});
  try {
    TForm broken("TUnboundForm", {{"ButtonClick", TNotifyHandler([] {})}});
    FAIL() << "a handler the class does not have was accepted";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("\"NoSuchHandler\""), std::string::npos) << e.Message();
  }
  // A handler of the wrong kind for its event is refused as well.
  EXPECT_THROW(TForm("TBoundForm", {{"ButtonClick", TCloseHandler([](TCloseAction&) {})}}),
               Exception);
}

TEST_F(GuiTest, AtStartTheFocusRestsOnTheTopPanelAndTheStartUpOrderStays) {
  StartProgram(
      "insert into qslmgrs(call,qsl_via,date_to) values('B','A','2');"
      "insert into qslmgrs(call,qsl_via,date_to) values('A','B','1');");
  EXPECT_EQ(frmMain->Window().get_focus(), frmMain->Panel2);
  EXPECT_EQ(dmData->qMain->SQL.Text(), "select * from qslmgrs order by call\n");
  EXPECT_EQ(GridRows(), (std::vector<std::string>{"A|B|1", "B|A|2"}));
  EXPECT_FALSE(frmNewManager->Visible());
}

TEST_F(GuiTest, AnUncaughtErrorShowsTheDefaultBoxAndTheProgramGoesOn) {
  StartProgram("insert into qslmgrs(call,qsl_via,date_to) values('A','B','1');");
  // An earlier failure left the browse query closed: Edit fails before its
  // dialog, on the first field it reads.
  dmData->trMain->Rollback();
  SeenBox box;
  RecordNextBox(&box);
  StartCapture();
  PerformClick(frmMain->btnEdit);
  ASSERT_TRUE(WaitFor([&] { return box.seen; }));
  StopCapture();
  EXPECT_EQ(box.text,
            "List index (1) out of bounds.\n\nPress OK to ignore and risk data corruption.\n"
            "Press Cancel to kill the program.");
  EXPECT_EQ(box.title, ApplicationName());
  EXPECT_EQ(box.type, GTK_MESSAGE_ERROR);
  std::sort(box.buttons.begin(), box.buttons.end());
  EXPECT_EQ(box.buttons, (std::vector<std::string>{"Cancel", "OK"}));
  EXPECT_EQ(box.defaultButton, "OK");
  // The debug report is written before the box is shown; no editor was shown.
  EXPECT_NE(box.output.find("EListError: List index (1) out of bounds"), std::string::npos)
      << box.output;
  // After OK the program goes on: the next refresh brings the grid back.
  frmMain->RefreshGrid();
  EXPECT_EQ(GridRows(), (std::vector<std::string>{"A|B|1"}));
}

TEST_F(GuiTest, AnAllocationFailureReadsOutOfMemory) {
  StartProgram();
  SeenBox box;
  RecordNextBox(&box);
  StartCapture();
  Guarded([] { throw std::bad_alloc(); });
  ASSERT_TRUE(WaitFor([&] { return box.seen; }));
  const std::string out = StopCapture();
  EXPECT_EQ(box.text, DefaultErrorBoxText("Out of memory"));
  EXPECT_NE(out.find("EOutOfMemory: Out of memory\n"), std::string::npos) << out;
}

TEST_F(GuiTest, AnAbortIsSilent) {
  StartProgram();
  StartCapture();
  Guarded([] { throw EAbort("not shown"); });
  Pump();
  EXPECT_EQ(StopCapture(), "");
}

TEST_F(GuiTest, TabLeavesTheSearchBoxesForTheWindowsOtherControls) {
  StartProgram("insert into qslmgrs(call,qsl_via,date_to) values('A','B','1');");
  Gtk::Window& window = frmMain->Window();
  Gtk::Widget* grid = Glib::wrap(GTK_WIDGET(frmMain->dbgrdQSL->TreeView()));
  // Tab order: Panel1 (Close, New, Edit, Delete), the grid, Panel2 (call box,
  // manager box), wrapping at the ends; Panel2 itself is never a stop.
  struct {
    const char* step;
    Gtk::Widget* from;
    guint keyval, state;
    Gtk::Widget* to;
  } cases[] = {
      {"Tab from the top panel at start-up", frmMain->Panel2, GDK_Tab, 0, frmMain->edtCall},
      {"Tab from the call box", frmMain->edtCall, GDK_Tab, 0, frmMain->edtQSLVia},
      {"Tab from the manager box", frmMain->edtQSLVia, GDK_Tab, 0, frmMain->btnClose},
      {"Tab from Close", frmMain->btnClose, GDK_Tab, 0, frmMain->btnNew},
      {"Tab from Delete", frmMain->btnDelete, GDK_Tab, 0, grid},
      {"Shift+Tab from the manager box", frmMain->edtQSLVia, GDK_ISO_Left_Tab, GDK_SHIFT_MASK,
       frmMain->edtCall},
      {"Shift+Tab from the call box", frmMain->edtCall, GDK_ISO_Left_Tab, GDK_SHIFT_MASK, grid},
      {"Shift+Tab from Close", frmMain->btnClose, GDK_ISO_Left_Tab, GDK_SHIFT_MASK,
       frmMain->edtQSLVia},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    c.from->grab_focus();
    Pump();
    ASSERT_EQ(window.get_focus(), c.from);
    SendKeyToWindow(window, c.keyval, c.state);
    EXPECT_EQ(window.get_focus(), c.to) << "focus on \"" << FocusId(window) << "\"";
  }
  // Leaving the manager box forward does not enter the call box again: the
  // grid stays in manager order.
  frmMain->edtQSLVia->grab_focus();
  Pump();
  SendKeyToWindow(window, GDK_Tab);
  EXPECT_EQ(dmData->qMain->SQL.Text(), "select * from qslmgrs order by qsl_via,date_to\n");
}
