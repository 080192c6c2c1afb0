// A page of the manager index damaged on disk: the browse query fails while
// its rows are fetched. The user is told once, the query ends closed and the
// grid empty, and the commands that act on the grid's rows find none, as
// after any failed opening.
#include <cstdio>

#include "gui/GuiFixture.h"
#include "platform/forms/Application.h"

namespace {

constexpr int kEntries = 200;

std::string Seed() {
  // Long manager texts spread the manager index over several pages.
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(kEntries) +
         ") INSERT INTO qslmgrs(call, qsl_via, date_to) SELECT printf('CALL%03d', i), "
         "printf('VIA%03d-%040d', i, 0), '' FROM n";
}

class FetchFailureTest : public GuiTest {
 protected:
  // Overwrites a page of the database file with bytes no page holds.
  void DamagePage(int page) {
    const int pageSize = std::stoi(QueryRows("PRAGMA page_size").at(0));
    std::FILE* f = std::fopen(DatabasePath().c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, static_cast<long>(page - 1) * pageSize, SEEK_SET), 0);
    const std::string garbage(static_cast<std::size_t>(pageSize), '\xff');
    ASSERT_EQ(std::fwrite(garbage.data(), 1, garbage.size(), f), garbage.size());
    ASSERT_EQ(std::fclose(f), 0);
  }

  // Runs a command and records the one error box it shows; `answer` takes
  // the dialog the command opens first, when it opens one.
  SeenBox Run(const std::function<void()>& command,
              std::function<void(Gtk::Window&)> answer = nullptr) {
    SeenBox box;
    if (answer)
      AnswerNextDialog([this, answer, &box](Gtk::Window& w) {
        RecordNextBox(&box);
        answer(w);
      });
    else
      RecordNextBox(&box);
    command();
    Pump();
    WaitFor([&box] { return box.seen; });
    return box;
  }

  std::string EntryCount() { return QueryRows("select count(*) from qslmgrs").at(0); }
};

TEST_F(FetchFailureTest, ADamagedIndexPageLeavesTheBrowseQueryClosedAndTheGridEmpty) {
  StartProgram(Seed());
  ASSERT_EQ(GridRows().size(), static_cast<std::size_t>(kEntries));
  const std::vector<std::string> leaves = QueryRows(
      "select pageno from dbstat where name = 'qsl_via' and pagetype = 'leaf' order by path");
  if (leaves.empty()) GTEST_SKIP() << "this SQLite has no dbstat table to find the pages with";
  ASSERT_GE(leaves.size(), 3u);
  // A page in the middle: the first rows still arrive, the rest fail.
  DamagePage(std::stoi(leaves[leaves.size() / 2]));
  const std::string malformed = DefaultErrorBoxText("database disk image is malformed");

  SeenBox box = Run([] { frmMain->edtQSLVia->grab_focus(); });
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.text, malformed);
  EXPECT_FALSE(dmData->qMain->Active());
  EXPECT_EQ(dmData->qMain->FieldCount(), 0);
  EXPECT_TRUE(GridRows().empty());
  EXPECT_EQ(frmMain->dbgrdQSL->ColumnCount(), 0);

  // Export writes no line.
  const std::string exported = home_->Path() + "out.csv";
  box = Run([] { frmMain->MenuItem3->activate(); },
            [&exported](Gtk::Window& w) {
              ChooseFileByTyping(dynamic_cast<Gtk::FileChooserDialog&>(w), exported);
            });
  EXPECT_EQ(box.text, DefaultErrorBoxText("Operation cannot be performed on an inactive dataset"));
  EXPECT_EQ(ReadFile(exported), "");

  // Edit has no entry to open.
  box = Run([] { frmMain->btnEdit->clicked(); });
  EXPECT_EQ(box.text, DefaultErrorBoxText("List index (1) out of bounds"));

  // Delete + Yes deletes nothing; its refresh meets the damaged page again.
  box = Run([] { frmMain->btnDelete->clicked(); },
            [](Gtk::Window& w) { dynamic_cast<Gtk::Dialog&>(w).response(Gtk::RESPONSE_YES); });
  EXPECT_EQ(box.text, malformed);
  EXPECT_EQ(EntryCount(), std::to_string(kEntries));
  EXPECT_FALSE(dmData->qMain->Active());
  EXPECT_TRUE(GridRows().empty());
}

}  // namespace
