// The main window's placement as the show handler applies it: the position
// stored in the window's description before the first show, and stored sizes
// and positions at the ends of the 32-bit range passed on without a warning
// of the toolkit.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "gui/GuiFixture.h"

namespace {

class PlacementTest : public GuiTest {
 protected:
  void WriteSettings(const std::string& text) { std::ofstream(SettingsFileName()) << text; }
};

TEST_F(PlacementTest, TheDesignedPositionHoldsWhereTheShowHandlerSetsNone) {
  struct {
    const char* step;
    bool settingsAreADirectory;
  } cases[] = {{"Max=1: the normal placement stays the designed one", false},
               {"the settings cannot be read: the show handler fails", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    std::string error;
    ::unlink(SettingsFileName().c_str());
    if (c.settingsAreADirectory) {
      ASSERT_EQ(::mkdir(SettingsFileName().c_str(), 0777), 0);
      ExpectErrorBox(&error);
    } else {
      WriteSettings("[Main]\nMax=1\nwidth=300\nheight=200\ntop=5\nleft=6\n");
    }
    StartCapture();  // the debug report of the failed show handler
    StartProgram();
    if (c.settingsAreADirectory) {
      EXPECT_TRUE(WaitFor([&] { return !error.empty(); }));
    }
    StopCapture();
    EXPECT_EQ(frmMain->Left(), 574);
    EXPECT_EQ(frmMain->Top(), 168);
    StopProgram();
    if (c.settingsAreADirectory) ::rmdir(SettingsFileName().c_str());
  }
}

// Counts the criticals and warnings that GLib, GDK and GTK log while it lives.
class ToolkitWarnings {
 public:
  ToolkitWarnings() {
    for (const char* domain : kDomains)
      ids_.push_back(g_log_set_handler(
          domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
          [](const gchar* from, GLogLevelFlags, const gchar* message, gpointer self) {
            static_cast<ToolkitWarnings*>(self)->seen_ +=
                std::string(from ? from : "") + ": " + message + "\n";
          },
          this));
  }
  ~ToolkitWarnings() {
    for (size_t i = 0; i < ids_.size(); ++i) g_log_remove_handler(kDomains[i], ids_[i]);
  }
  const std::string& Seen() const { return seen_; }

 private:
  static constexpr const char* kDomains[] = {"Gtk", "Gdk", "GLib", "GLib-GObject", "Pango"};
  std::vector<guint> ids_;
  std::string seen_;
};

struct Extreme {
  const char* key;
  long long value;
  int requested = 0;  // when set: the window's requested width or height
};
void PrintTo(const Extreme& e, std::ostream* out) {
  *out << e.key << "=" << e.value;
}

class HugePlacementTest : public PlacementTest, public ::testing::WithParamInterface<Extreme> {};

TEST_P(HugePlacementTest, IsPassedOnWithoutAToolkitWarning) {
  const Extreme& e = GetParam();
  WriteSettings("[Main]\n" + std::string(e.key) + "=" + std::to_string(e.value) + "\n");
  ToolkitWarnings warnings;
  StartProgram("insert into qslmgrs(call,qsl_via,date_to) values('A','B','1');");
  Pump();
  EXPECT_EQ(warnings.Seen(), "");
  if (e.requested) {
    int width = 0, height = 0;
    frmMain->Window().get_default_size(width, height);
    EXPECT_EQ(std::string(e.key) == "width" ? width : height, e.requested);
  }
  // The program goes on as usual.
  EXPECT_EQ(GridRows(), (std::vector<std::string>{"A|B|1"}));
}

INSTANTIATE_TEST_SUITE_P(
    Extremes, HugePlacementTest,
    // The largest size a native window may have is 32767 pixels.
    ::testing::Values(Extreme{"width", INT_MAX, 32767}, Extreme{"width", INT_MIN},
                      Extreme{"height", INT_MAX, 32767}, Extreme{"height", INT_MAX - 10},
                      Extreme{"height", INT_MIN}, Extreme{"height", 0}, Extreme{"top", INT_MAX},
                      Extreme{"top", INT_MIN}, Extreme{"left", INT_MAX}, Extreme{"left", INT_MIN}),
    [](const ::testing::TestParamInfo<Extreme>& param) {
      const long long v = param.param.value;
      return std::string(param.param.key) + "_" + (v < 0 ? "minus" : "") +
             std::to_string(v < 0 ? -v : v);
    });

}  // namespace
