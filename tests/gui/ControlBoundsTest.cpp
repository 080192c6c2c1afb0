// Where every control of the two windows stands and how big it is, at the
// windows' stored sizes: a control moved over another (a click on the visible
// Edit then runs Delete) or out of its window fails here.
#include "gui/GuiFixture.h"

namespace {

struct Bounds {
  int left, top, width, height;
  bool operator==(const Bounds&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Bounds& b) {
  return out << "left " << b.left << ", top " << b.top << ", " << b.width << " x " << b.height;
}

struct Expected {
  const char* id;
  const char* parent;  // the description id of the area its place counts in
  Bounds bounds;
  bool sized = true;  // a label takes the size of its caption
};

// A control's place within its parent's area and its size, as laid out now.
Bounds Measure(Gtk::Window& window, const Expected& e) {
  Gtk::Widget* widget = FindWidget(window, e.id);
  Gtk::Widget* parent = FindWidget(window, e.parent);
  if (!widget || !parent) {
    ADD_FAILURE() << "no \"" << e.id << "\" or \"" << e.parent << "\" in the window";
    return {};
  }
  int x = 0, y = 0;
  EXPECT_TRUE(widget->translate_coordinates(*parent, 0, 0, x, y));
  const Gtk::Allocation a = widget->get_allocation();
  return {x, y, a.get_width(), a.get_height()};
}

void ExpectBounds(Gtk::Window& window, const std::vector<Expected>& table) {
  for (const Expected& e : table) {
    SCOPED_TRACE(e.id);
    Bounds measured = Measure(window, e);
    Bounds expected = e.bounds;
    if (!e.sized) {
      measured.width = measured.height = 0;
      expected.width = expected.height = 0;
    }
    EXPECT_EQ(measured, expected);
  }
}

// No rows: the grid paints no cell, so the search boxes stay where the
// description puts them (a painted cell moves them above its column).
TEST_F(GuiTest, MainWindowControlsStandAtTheirDesignedPlaces) {
  StartProgram();
  Gtk::Window& window = frmMain->Window();
  ASSERT_TRUE(WaitFor([&] { return frmMain->Panel1->get_allocation().get_width() == 706; }));
  ExpectBounds(window, {
                           {"client", "client", {0, 0, 706, 516}},
                           {"Panel2", "client", {0, 0, 706, 50}},
                           {"edtCall", "Panel2", {10, 16, 104, 27}},
                           {"edtQSLVia", "Panel2", {120, 16, 80, 27}},
                           {"dbgrdQSL", "client", {0, 50, 706, 416}},
                           {"Panel1", "client", {0, 466, 706, 50}},
                           {"btnClose", "Panel1", {616, 13, 75, 25}},
                           {"btnNew", "Panel1", {8, 13, 75, 25}},
                           {"btnEdit", "Panel1", {96, 13, 75, 25}},
                           {"btnDelete", "Panel1", {184, 13, 75, 25}},
                       });
}

TEST_F(GuiTest, EditorControlsStandAtTheirDesignedPlaces) {
  StartProgram();
  bool measured = false;
  AnswerNextDialog([&](Gtk::Window& w) {
    measured = true;
    ExpectBounds(w, {
                        {"client", "client", {0, 0, 246, 189}},
                        {"Label1", "client", {8, 8, 0, 0}, false},
                        {"edtNCall", "client", {24, 24, 104, 27}},
                        {"Label2", "client", {8, 64, 0, 0}, false},
                        {"edtNManager", "client", {24, 80, 104, 27}},
                        {"Label3", "client", {8, 117, 0, 0}, false},
                        {"edtNDateTo", "client", {24, 136, 104, 27}},
                        {"Button1", "client", {160, 8, 75, 25}},
                        {"Button2", "client", {160, 48, 75, 25}},
                    });
    // The client area is the whole dialog.
    EXPECT_EQ(w.get_allocation().get_width(), 246);
    EXPECT_EQ(w.get_allocation().get_height(), 189);
    FindButton(w, "Cancel")->clicked();
  });
  frmMain->btnNew->clicked();
  Pump();
  EXPECT_TRUE(measured);
}

}  // namespace
