// The two clean-up operations: folding duplicates and removing entries that
// name themselves as their manager.
#include <unistd.h>

#include <string>
#include <vector>

#include "ModuleFixture.h"

namespace {

class CleanupTest : public ModuleTest {
 protected:
  // The state every command leaves behind, failure or not.
  static void ExpectBrowsing(TdmData& dm, const std::string& sql) {
    // The work transaction trQ is over, and the browse query qMain is open again under trMain with
    // exactly the given SQL text, final line feed included.
    EXPECT_FALSE(dm.trQ->Active());
    EXPECT_TRUE(dm.trMain->Active());
    EXPECT_TRUE(dm.qMain->Active());
    EXPECT_EQ(dm.qMain->SQL.Text(), sql);
  }
};

TEST_F(CleanupTest, RemoveDupesOutcomeRules) {
  struct Case {
    std::string what;
    std::string rows;  // values for insert into qslmgrs(call,qsl_via,date_to)
    std::vector<std::string> table;
  };
  // Expected rows read key|call|qsl_via|date_to, with keys renumbered 1..N in byte order of call:
  // DL1ABC, then DL1ABC with a trailing blank, then dl1abc. NULL qsl_via values group together and
  // min skips a NULL date, so ('A',NULL,'5') and ('A',NULL,NULL) become 2|A||5.
  const std::vector<Case> cases = {
      {"empty table", "", {}},
      {"smallest date byte-wise",
       "('DL1ABC','DL2XYZ','1.3.14'),('DL1ABC','DL2XYZ','1.1.14'),('DL1ABC','DL2XYZ','31.1.14')",
       {"1|DL1ABC|DL2XYZ|1.1.14"}},
      {"empty date wins",
       "('DL1ABC','DL2XYZ','1.3.14'),('DL1ABC','DL2XYZ','')",
       {"1|DL1ABC|DL2XYZ|"}},
      {"case and trailing blank keep apart; other managers kept",
       "('dl1abc','DL2XYZ','1'),('DL1ABC','DL2XYZ','2'),('DL1ABC "
       "','DL2XYZ','3'),('DL1ABC','DL3AA','4')",
       {"1|DL1ABC|DL2XYZ|2", "2|DL1ABC|DL3AA|4", "3|DL1ABC |DL2XYZ|3", "4|dl1abc|DL2XYZ|1"}},
      {"no duplicates: keys renumbered",
       "('B','M','1'),('A','M','2'),('C','M','3')",
       {"1|A|M|2", "2|B|M|1", "3|C|M|3"}},
      {"quotes and long texts come back whole",
       "('O''BRIEN','A''''B','1''2'),('ABCDEFGHIJKLMNOPQRSTUVWXY','M','31.12.2014')",
       {"1|ABCDEFGHIJKLMNOPQRSTUVWXY|M|31.12.2014", "2|O'BRIEN|A''B|1'2"}},
      {"NULLs stored back as empty texts",
       "(NULL,'M',NULL),('A',NULL,'5'),('A',NULL,NULL)",
       {"1||M|", "2|A||5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir base;
    ::setenv("XDG_CONFIG_HOME", base.Path().c_str(), 1);
    auto dm = Create();
    // Once the row with key 100 is deleted again, the seeded rows hold keys from 101 upward.
    if (!c.rows.empty()) {
      // Keys far from 1..N, so that the renumbering shows.
      Seed(*dm,
           "insert into qslmgrs(id_qslmgrs,call,qsl_via,date_to) values(100,'x','x','x');"
           "insert into qslmgrs(call,qsl_via,date_to) values" +
               c.rows + "; delete from qslmgrs where id_qslmgrs=100");
    }
    StdoutCapture out;
    dm->RemoveDupes();
    out.Stop();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(Table(*dm), c.table);
    ExpectBrowsing(*dm, "select * from qslmgrs order by call\n");
    // After the command, mem has three fields, and the third is named after the min aggregate
    // rather than date_to.
    EXPECT_EQ(dm->mem->FieldCount(), 3);
    EXPECT_EQ(dm->mem->Fields(2).FieldName(), "min(date_to)");
  }
}

// qMain is first reopened with another order and a four-column grid is installed. This shows that
// RemoveDupes restores the browse query it found, hides its key column and leaves the cursor on
// record 0. Each executed statement is traced and followed by an empty line; the quote in O'K
// appears doubled.
TEST_F(CleanupTest, RemoveDupesTracesEachCommandFollowedByAnEmptyLine) {
  auto dm = CreateWith(
      "insert into qslmgrs(call,qsl_via,date_to) "
      "values('DL1ABC','DL2XYZ','1.3.14'),('DL1ABC','DL2XYZ','1.1.14'),"
      "('O''K','M','')");
  dm->trMain->Rollback();
  dm->qMain->SQL.Clear();
  dm->qMain->SQL.Add("select * from qslmgrs order by qsl_via,date_to");
  dm->trMain->StartTransaction();
  dm->qMain->Open();
  FakeGrid grid(4);
  MainFormGridColumns = &grid;

  StdoutCapture out;
  dm->RemoveDupes();
  EXPECT_EQ(out.Stop(),
            "delete from qslmgrs\n\n"
            "insert into qslmgrs(call,qsl_via,date_to) values('DL1ABC','DL2XYZ','1.1.14')\n\n"
            "insert into qslmgrs(call,qsl_via,date_to) values('O''K','M','')\n\n");
  // The browse query comes back with the order it had and its key column hidden.
  ExpectBrowsing(*dm, "select * from qslmgrs order by qsl_via,date_to\n");
  EXPECT_EQ(grid.visible[0], false);
  EXPECT_EQ(dm->qMain->RecNo(), 0);
}

// Only rows whose call and qsl_via are equal byte for byte are deleted: keys 1, 4 and 7. A case
// difference or a trailing blank keeps a row, and NULL=NULL is not true in SQL, so keys 5 and 6
// stay. The keys left are not renumbered.
TEST_F(CleanupTest, RemoveSelfManagedDeletesExactSelfReferencesOnly) {
  auto dm = CreateWith(
      "insert into qslmgrs(call,qsl_via,date_to) "
      "values('DL1ABC','DL1ABC','1'),('DL1ABC','dl1abc','2'),"
      "('DL1ABC','DL1ABC ','3'),('','','4'),(NULL,NULL,'5'),('A',NULL,'6'),('W1AW','W1AW','7')");
  StdoutCapture out;
  dm->RemoveSelfManaged();
  EXPECT_EQ(out.Stop(), "delete from qslmgrs where call=qsl_via\n\n");
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(Table(*dm), (std::vector<std::string>{"2|DL1ABC|dl1abc|2", "3|DL1ABC|DL1ABC |3",
                                                  "5|<NULL>|<NULL>|5", "6|A|<NULL>|6"}));
  ExpectBrowsing(*dm, "select * from qslmgrs order by call\n");

  // On an empty table: nothing to delete, nothing shown.
  Seed(*dm, "delete from qslmgrs");
  dm->RemoveSelfManaged();
  EXPECT_TRUE(shown.empty());
  ExpectBrowsing(*dm, "select * from qslmgrs order by call\n");
}

// When it finds trQ already active, each command shows Transaction already active, traces nothing
// and ends that transaction without its pending insert. A second call then runs normally: it folds
// the two A|A rows into one or removes both.
TEST_F(CleanupTest, ALeftOverWorkTransactionIsEndedWithoutChanges) {
  for (bool dupes : {true, false}) {
    SCOPED_TRACE(dupes ? "RemoveDupes" : "RemoveSelfManaged");
    TempDir base;
    ::setenv("XDG_CONFIG_HOME", base.Path().c_str(), 1);
    auto dm =
        CreateWith("insert into qslmgrs(call,qsl_via,date_to) values('A','A','1'),('A','A','2')");
    const auto before = Table(*dm);
    // A failed edit leaves trQ active with a change in it.
    dm->trMain->Rollback();
    dm->Q->SQL.Clear();
    dm->Q->SQL.Add("insert into qslmgrs(call,qsl_via,date_to) values('LEFT','OVER','')");
    dm->Q->ExecSQL();
    ASSERT_TRUE(dm->trQ->Active());

    shown.clear();
    StdoutCapture out;
    dupes ? dm->RemoveDupes() : dm->RemoveSelfManaged();
    EXPECT_EQ(out.Stop(), "");
    EXPECT_EQ(shown, (std::vector<std::string>{"Transaction already active"}));
    EXPECT_EQ(Table(*dm), before);
    ExpectBrowsing(*dm, "select * from qslmgrs order by call\n");

    shown.clear();
    dupes ? dm->RemoveDupes() : dm->RemoveSelfManaged();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(Table(*dm), dupes ? std::vector<std::string>{"1|A|A|1"} : std::vector<std::string>{});
  }
}

// The trigger aborts the insert of BAD. The table must match its earlier state, original keys 7, 9
// and 11 included, so the delete and the insert of A that ran before the failure are undone as
// well.
TEST_F(CleanupTest, AFailingInsertRollsEverythingBack) {
  auto dm = CreateWith(
      "insert into qslmgrs(id_qslmgrs,call,qsl_via,date_to) "
      "values(7,'A','M','1'),(9,'BAD','M','2'),(11,'C','M','3');"
      "create trigger refuse before insert on qslmgrs when new.call='BAD' begin select "
      "raise(abort,'refused'); end");
  const auto before = Table(*dm);
  StdoutCapture out;
  dm->RemoveDupes();
  // Every trace line up to and including the failing insert stays written.
  EXPECT_EQ(out.Stop(),
            "delete from qslmgrs\n\n"
            "insert into qslmgrs(call,qsl_via,date_to) values('A','M','1')\n\n"
            "insert into qslmgrs(call,qsl_via,date_to) values('BAD','M','2')\n\n");
  EXPECT_EQ(shown, (std::vector<std::string>{"refused"}));
  EXPECT_EQ(Table(*dm), before);
  EXPECT_EQ(before.front(), "7|A|M|1");
  ExpectBrowsing(*dm, "select * from qslmgrs order by call\n");
}

// Standard output is a broken pipe, so writing the trace raises EInOutError. Its EPIPE message is
// shown and the table stays as it was.
TEST_F(CleanupTest, ATraceLineThatCannotBeWrittenStopsTheStatement) {
  for (bool dupes : {true, false}) {
    SCOPED_TRACE(dupes ? "RemoveDupes" : "RemoveSelfManaged");
    TempDir base;
    ::setenv("XDG_CONFIG_HOME", base.Path().c_str(), 1);
    auto dm =
        CreateWith("insert into qslmgrs(call,qsl_via,date_to) values('A','A','1'),('A','A','2')");
    const auto before = Table(*dm);
    shown.clear();

    {
      BrokenPipeStdout brokenStdout;
      dupes ? dm->RemoveDupes() : dm->RemoveSelfManaged();
    }

    EXPECT_EQ(shown, (std::vector<std::string>{IoErrorMessage(EPIPE)}));
    EXPECT_EQ(Table(*dm), before);
    ExpectBrowsing(*dm, "select * from qslmgrs order by call\n");
  }
}

}  // namespace
