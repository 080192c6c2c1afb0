// The window layer and the application object as the program relies on them:
// handlers bound by name, the start-up focus, and the default error handling.
#include <algorithm>

#include "gui/GuiFixture.h"
#include "platform/forms/Application.h"
#include "platform/rtl/Resources.h"

namespace {

const char* kDescription = R"(<?xml version="1.0"?>
<interface>
  <object class="GtkWindow" id="form">
    <child>
      <object class="GtkButton" id="button">
        <property name="visible">True</property>
        <signal name="clicked" handler="%s"/>
      </object>
    </child>
  </object>
</interface>)";

std::string Description(const std::string& handler) {
  std::string text = kDescription;
  text.replace(text.find("%s"), 2, handler);
  return text;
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

TEST_F(GuiTest, AnAbortIsSilent) {
  StartProgram();
  auto done = FailOnAnyDialog();
  StartCapture();
  Guarded([] { throw EAbort("not shown"); });
  Pump();
  EXPECT_EQ(StopCapture(), "");
  *done = true;
}
