// FindRecord: walking the browse query to the first matching row.
#include <string>
#include <vector>

#include "ModuleFixture.h"

namespace {

// In "order by call,date_to" the rows come as: NULL(12), ''(5), A142(142),
// A420(420), DL1ABC(8, 0.9.14), DL1ABC(1, 1.3.14), 'DL1ABC '(3), DL1ABC/P(4),
// W1AW (10), W1AW/P(11), Z42(42), dl1abc(2), k9lower(9), ö(6).
const char* kRows =
    "insert into qslmgrs values"
    "(1,'DL1ABC','DL2XYZ','1.3.14'),(2,'dl1abc','M2','1.1.14'),(3,'DL1ABC ','M3',''),"
    "(4,'DL1ABC/P','M4','x'),(5,'','EMPTY','y'),(6,'ö','M6','z'),(8,'DL1ABC','M8','0.9.14'),"
    "(9,'k9lower','M9',NULL),(10,'W1AW ','M10',NULL),(11,'W1AW/P','M11','Q'),"
    "(42,'Z42','M42','w'),(420,'A420','M420','w'),(142,'A142','M142','w'),(12,NULL,'NQ',NULL)";

class FindRecordTest : public ModuleTest {
 protected:
  void SetUp() override {
    dm = CreateWith(kRows);
    dm->trMain->Rollback();
    dm->qMain->SQL.Clear();
    dm->qMain->SQL.Add("select * from qslmgrs order by call,date_to");
    dm->trMain->StartTransaction();
    dm->qMain->Open();
  }
  std::int64_t CurrentKey() { return dm->qMain->Fields(0).AsLargeInt(); }
  std::unique_ptr<TdmData> dm;
};

TEST_F(FindRecordTest, FindsTheFirstMatchingRowInTheCurrentOrder) {
  struct Case {
    std::string field;
    TSearchValue value;
    bool exact;
    std::int64_t key;  // 0: no match
  };
  const std::vector<Case> cases = {
      {"call", std::string("dl1abc"), true, 8},  // folded both ways; smallest date first
      {"CALL", std::string("DL1ABC"), true, 8},
      {"call", std::string("K9LOWER"), true, 9},
      {"call", std::string("DL1ABC "), true, 3},
      {"call", std::string("W1AW"), true, 0},  // neither 'W1AW ' nor 'W1AW/P'
      {"call", std::string(""), true, 12},     // a NULL reads as the empty text
      {"id_qslmgrs", std::int64_t{42}, true, 42},
      {"ID_QSLMGRS", std::int64_t{-42}, true, 0},
      {"call", std::string("ö"), true, 6},
      {"call", std::string("Ö"), true, 0},  // not folded beyond ASCII
      {"qsl_via", std::string("dl2xyz"), true, 1},
      {"date_to", std::string("q"), true, 11},  // passes NULL dates without error
      {"call", std::string("dl"), false, 8},
      {"call", std::string("W1AW"), false, 10},
      {"call", std::string("DL1ABC/PX"), false, 0},
      {"call", std::string(""), false, 0},  // an empty value never matches by prefix
      {"id_qslmgrs", std::int64_t{14}, false, 142},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " " +
                 (std::holds_alternative<std::string>(c.value)
                      ? std::get<std::string>(c.value)
                      : IntToStr(std::get<std::int64_t>(c.value))) +
                 (c.exact ? " exact" : " prefix"));
    dm->qMain->First();
    const bool found = dm->FindRecord(c.field, c.value, c.exact);
    EXPECT_EQ(found, c.key != 0);
    EXPECT_FALSE(dm->qMain->ControlsDisabled());
    if (found) {
      EXPECT_FALSE(dm->qMain->Eof());
      EXPECT_EQ(CurrentKey(), c.key);
    } else {
      EXPECT_TRUE(dm->qMain->Eof());
      EXPECT_EQ(CurrentKey(), 6);  // the last row
    }
  }
}

struct CountingLink : TDataLink {
  int active = 0, record = 0, dataset = 0;
  void ActiveChanged(bool) override { ++active; }
  void RecordChanged() override { ++record; }
  void DataSetChanged() override { ++dataset; }
};

TEST_F(FindRecordTest, ControlsAreToldOnceWhateverTheOutcome) {
  CountingLink link;
  dm->dsrMain->AddLink(&link);
  dm->FindRecord("call", std::string("nobody"), true);
  EXPECT_EQ(link.record, 0);
  EXPECT_EQ(link.dataset, 1);

  // An unknown field fails on the first row, which the cursor keeps.
  dm->qMain->Next();
  EXPECT_EQ(MessageOf([&] { dm->FindRecord("callsign", std::string("X"), true); }),
            "EDatabaseError: qMain : Field not found : \"callsign\"");
  EXPECT_FALSE(dm->qMain->ControlsDisabled());
  EXPECT_EQ(dm->qMain->RecNo(), 0);
  EXPECT_EQ(link.dataset, 2);

  // A closed browse query: the error, controls resumed, and the grid follows
  // the query again once it reopens.
  dm->trMain->Rollback();
  EXPECT_EQ(MessageOf([&] { dm->FindRecord("call", std::string("X"), true); }),
            "EDatabaseError: Operation cannot be performed on an inactive dataset");
  EXPECT_FALSE(dm->qMain->ControlsDisabled());
  const int activeBefore = link.active;
  dm->trMain->StartTransaction();
  dm->qMain->Open();
  EXPECT_EQ(link.active, activeBefore + 1);
  EXPECT_TRUE(dm->FindRecord("call", std::string("z42"), true));
  dm->dsrMain->RemoveLink(&link);
}

TEST_F(FindRecordTest, AQueryWithoutRowsLooksUpNothing) {
  dm->trMain->Rollback();
  dm->qMain->SQL.Clear();
  dm->qMain->SQL.Add("select * from qslmgrs where 0");
  dm->qMain->Open();
  EXPECT_FALSE(dm->FindRecord("no such field", std::string("X"), true));
  EXPECT_FALSE(dm->FindRecord("call", std::int64_t{1}, false));
  EXPECT_TRUE(dm->qMain->Eof());
  EXPECT_FALSE(dm->qMain->ControlsDisabled());
}

}  // namespace
