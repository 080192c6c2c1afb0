// The data module: its components, the database file and its schema, and the
// quoting of values in statements.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "ModuleFixture.h"
#include "platform/AllocationFaults.h"
#include "platform/rtl/ExceptionText.h"
#include "platform/rtl/Resources.h"

namespace {

// SQLite keeps each statement exactly as it received it: the table's six
// lines joined by line feeds, the indexes without a line end.
const std::vector<std::vector<std::string>> kSchema = {
    {"table", "qslmgrs",
     "CREATE TABLE qslmgrs (\nid_qslmgrs INTEGER NOT NULL PRIMARY KEY,\ncall VARCHAR(20),\nqsl_via "
     "VARCHAR(20),\n"
     "date_to VARCHAR(8)\n)"},
    {"index", "id_qslmgrs", "CREATE INDEX id_qslmgrs ON qslmgrs(id_qslmgrs)"},
    {"index", "call", "CREATE INDEX call ON qslmgrs(call)"},
    {"index", "qsl_via", "CREATE INDEX qsl_via ON qslmgrs(qsl_via)"},
    {"index", "date_to", "CREATE INDEX date_to ON qslmgrs(date_to)"},
    {"table", "version", "CREATE TABLE version(vernr INTEGER DEFAULT 1)"},
};

// Reads every schema object of the database at path through a separate RawDb connection, in
// creation order, as type, name and SQL text.
std::vector<std::vector<std::string>> SchemaOf(const std::string& path) {
  RawDb db(path);
  return db.Rows("select type, name, sql from sqlite_master order by rowid");
}

// A module built from its stored description links each query to the connection SqlC and to its
// own transaction. It connects nothing and starts no transaction yet.
TEST_F(ModuleTest, ComponentsAreBuiltAndLinkedFromTheStoredDescription) {
  TdmData dm;
  EXPECT_EQ(dm.dsrMain->DataSet(), dm.qMain);
  EXPECT_EQ(dm.SqlC->Name(), "SqlC");
  EXPECT_FALSE(dm.SqlC->Connected());
  const std::vector<std::pair<TSQLQuery*, TSQLTransaction*>> pairs = {
      {dm.Q, dm.trQ}, {dm.qMain, dm.trMain}, {dm.Q1, dm.trQ1}};
  for (auto [q, t] : pairs) {
    EXPECT_EQ(q->Database(), dm.SqlC) << q->Name();
    EXPECT_EQ(q->Transaction(), t) << q->Name();
    EXPECT_EQ(t->Database(), dm.SqlC) << t->Name();
    EXPECT_FALSE(t->Active());
  }
  ASSERT_EQ(dm.mem->FieldDefs.size(), 3u);
  EXPECT_EQ(dm.mem->FieldDefs[2].Name, "date_to");
  EXPECT_EQ(dm.qMain->Name(), "qMain");
}

// Each case changes the stored description in one place and expects the creation to fail with a
// message containing the given text. Examples are the misspelt handler, the renamed trQ1, the
// loader switched on, or not closed when the text is cut before its last end.
TEST_F(ModuleTest, DescriptionErrorsFailTheCreation) {
  const std::string good = FindResource("TdmData")->Value;
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {replaced("OnCreate = DataModuleCreate", "OnCreate = DataModuleCreat"), "DataModuleCreat"},
      {replaced("AfterOpen = qMainAfterOpen", "AfterOpen = DataModuleCreate"), "DataModuleCreate"},
      {replaced("DataSet = qMain", "DataSet = qMane"), "qMane"},
      {replaced("object trQ1: TSQLTransaction", "object trQ2: TSQLTransaction"), "trQ1"},
      {replaced("TMemDataset", "TBufDataset"), "TBufDataset"},
      {replaced("Enabled = False", "Enabled = True"), "SQLDBLibraryLoader1"},
      {good.substr(0, good.rfind("end")), "not closed"},
  };
  for (const auto& [text, mentioned] : cases) {
    const std::string message = MessageOf([&] { TdmData dm(text); });
    EXPECT_NE(message.find(mentioned), std::string::npos) << message;
  }
  // The create handler does not run while the module is built.
  TdmData dm(good);
  EXPECT_FALSE(std::filesystem::exists(AppDir()));
}

// Create makes the directory and the database with the full schema and an empty version table, and
// it writes nothing. qMain is left open under trMain on an empty table, with the grid's first
// column, the key, hidden.
TEST_F(ModuleTest, FirstRunCreatesDirectoryFileAndSchemaSilently) {
  FakeGrid grid(4);
  MainFormGridColumns = &grid;
  StdoutCapture out;
  auto dm = Create();
  EXPECT_EQ(out.Stop(), "");

  EXPECT_TRUE(std::filesystem::is_directory(AppDir()));
  EXPECT_EQ(SchemaOf(DbPath()), kSchema);
  EXPECT_EQ(RawDb(DbPath()).Rows("select count(*) from version")[0][0], "0");

  EXPECT_TRUE(dm->SqlC->Connected());
  EXPECT_EQ(dm->SqlC->DatabaseName, DbPath());
  EXPECT_TRUE(dm->trMain->Active());
  EXPECT_FALSE(dm->trQ->Active());
  EXPECT_FALSE(dm->trQ1->Active());
  EXPECT_TRUE(dm->qMain->Active());
  EXPECT_TRUE(dm->qMain->Eof());
  EXPECT_EQ(dm->qMain->SQL.Text(), "select * from qslmgrs order by call\n");
  ASSERT_EQ(dm->qMain->FieldCount(), 4);
  EXPECT_EQ(dm->qMain->Fields(0).FieldName(), "id_qslmgrs");
  EXPECT_EQ(dm->qMain->Fields(3).FieldName(), "date_to");
  EXPECT_EQ(grid.visible, (std::vector<bool>{false, true, true, true}));
}

// Opening qMain hides column 0 only when the grid has at least one column. An empty grid is never
// asked, and having no grid at all does not stop the opening.
TEST_F(ModuleTest, AfterOpenHidesNothingWithoutGridColumns) {
  // A grid that counts what it is asked to hide.
  struct CountingGrid : FakeGrid {
    using FakeGrid::FakeGrid;
    void SetColumnVisible(int index, bool v) override {
      ++calls;
      FakeGrid::SetColumnVisible(index, v);
    }
    int calls = 0;
  };
  CountingGrid empty(0), one(1);
  MainFormGridColumns = &empty;
  auto dm = Create();
  EXPECT_EQ(empty.calls, 0);
  // No grid at all: the reopening goes through.
  MainFormGridColumns = nullptr;
  dm->qMain->Close();
  dm->qMain->Open();
  EXPECT_TRUE(dm->qMain->Active());
  // A grid with one column has it hidden.
  MainFormGridColumns = &one;
  dm->qMain->Close();
  dm->qMain->Open();
  EXPECT_EQ(one.visible, std::vector<bool>{false});
  EXPECT_EQ(empty.calls, 0);
}

// The first module is destroyed at the end of the block, so the second run finds the file with its
// data. The schema stays as it is, and rows come back ordered by call byte by byte, upper-case B
// before a and b.
TEST_F(ModuleTest, SecondRunUsesTheFileAsItIs) {
  {
    auto dm = CreateWith(
        "insert into qslmgrs(call,qsl_via,date_to) "
        "values('b','X','1'),('B','Y','2'),('a','Z','3')");
  }
  const auto schema = SchemaOf(DbPath());
  StdoutCapture out;
  auto dm = Create();
  EXPECT_EQ(out.Stop(), "");
  EXPECT_EQ(SchemaOf(DbPath()), schema);
  std::string order;
  for (dm->qMain->First(); !dm->qMain->Eof(); dm->qMain->Next())
    order += dm->qMain->FieldByName("call").AsString();
  EXPECT_EQ(order, "Bab");  // byte-wise: upper case first
}

// A zero-byte file at the database path is treated as new and is given the schema.
TEST_F(ModuleTest, AZeroByteFileGetsTheSchema) {
  std::filesystem::create_directory(AppDir());
  WriteFile(DbPath(), "");
  auto dm = Create();
  EXPECT_EQ(SchemaOf(DbPath()), kSchema);
  EXPECT_TRUE(dm->qMain->Active());
}

// After the rollback only version is left, so CreateTables builds qslmgrs and its indexes and then
// fails on version. The SQLite message goes to standard output with a line feed, and the earlier
// statements are rolled back, leaving only version.
TEST_F(ModuleTest, AFailedSchemaCreationWritesItsMessageAndUndoesEverything) {
  auto dm = Create();
  dm->trMain->Rollback();
  // Only "version" is left, so the last schema statement fails.
  RawExec(dm->SqlC->Handle(), "drop table qslmgrs");
  StdoutCapture out;
  dm->CreateTables();
  EXPECT_EQ(out.Stop(), "table version already exists\n");
  EXPECT_FALSE(dm->trQ->Active());
  EXPECT_EQ(RawRows(dm->SqlC->Handle(), "select name from sqlite_master"),
            (std::vector<std::vector<std::string>>{{"version"}}));
}

// Schema creation with the nth allocation of the program failing, for every n
// until it runs whole: the schema is there whole or not at all, and the next
// start has it.
TEST_F(ModuleTest, AnAllocationFailureDuringSchemaCreationKeepsNothingOfIt) {
  // n grows until the nth allocation is never reached, which means CreateTables ran to its end.
  // That last pass must leave the full schema, write nothing and let nothing escape.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    std::filesystem::remove_all(AppDir());
    std::filesystem::create_directory(AppDir());
    std::exception_ptr escaped;
    bool reached = false;
    StdoutCapture out;
    {
      TdmData dm;
      dm.SqlC->DatabaseName = DbPath();
      dm.SqlC->Open();
      ArmNewFailure(n);
      try {
        dm.CreateTables();
      } catch (...) {
        escaped = std::current_exception();
      }
      DisarmNewFailure();
      reached = NewFailureFired();
    }
    const std::string written = out.Stop();
    const auto schema = SchemaOf(DbPath());
    // A handled failure writes Out of memory and keeps no schema object. An escaped failure writes
    // nothing and may come from the commit, so the file holds either none of the schema or all of
    // it.
    if (!reached) {
      EXPECT_EQ(schema, kSchema);
      EXPECT_EQ(written, "");
      EXPECT_FALSE(escaped);
      break;
    }
    if (!escaped) {  // the failure was handled: written and rolled back
      EXPECT_EQ(written, "Out of memory\n");
      EXPECT_TRUE(schema.empty()) << schema.size() << " schema objects kept";
    } else {  // only the final commit lets a failure out, before or after it ran
      EXPECT_EQ(ExceptionMessage(escaped), "Out of memory");
      EXPECT_EQ(written, "");
      EXPECT_TRUE(schema.empty() || schema == kSchema) << schema.size() << " schema objects kept";
    }
    // Whatever a pass left behind, a fresh Create must succeed and finish with the whole schema.
    std::unique_ptr<TdmData> next;
    EXPECT_EQ(MessageOf([&] { next = Create(); }), "<no exception>");
    EXPECT_EQ(SchemaOf(DbPath()), kSchema);
    if (HasFailure()) break;  // one n is enough to show a fault
  }
}

// Writing the failure message raises EInOutError for EPIPE, which escapes CreateTables with its
// class name in the text. The created tables are still rolled back and trQ is ended.
TEST_F(ModuleTest, AFailureMessageThatCannotBeWrittenStillRollsTheSchemaBack) {
  auto dm = Create();
  dm->trMain->Rollback();
  RawExec(dm->SqlC->Handle(), "drop table qslmgrs");  // the last statement fails
  std::string message;
  {
    BrokenPipeStdout brokenStdout;
    message = MessageOf([&] { dm->CreateTables(); });
  }

  EXPECT_EQ(message, "EInOutError: " + IoErrorMessage(EPIPE));
  EXPECT_FALSE(dm->trQ->Active());
  EXPECT_EQ(RawRows(dm->SqlC->Handle(), "select name from sqlite_master"),
            (std::vector<std::vector<std::string>>{{"version"}}));
}

// Each case prepares the configuration base differently and expects Create to fail with the SQLite
// text, class name first, while writing nothing. The database lives at the base, then the
// application name and a slash, then kestrel.sq3.
TEST_F(ModuleTest, StartUpFailuresCarrySQLiteText) {
  struct Case {
    std::string what;
    std::function<void(const std::string& base)> prepare;
    std::string message;
  };
  const std::string app = ApplicationName() + "/";
  const std::vector<Case> cases = {
      // A directory counts as an existing file: no schema, and SQLite cannot open it.
      {"directory named like the file",
       [&](const std::string& base) {
         std::filesystem::create_directories(base + app + "kestrel.sq3");
       },
       "EDatabaseError: SqlC : unable to open database file"},
      {"not a database",
       [&](const std::string& base) {
         std::filesystem::create_directory(base + app);
         // The file holds 2048 bytes of x, so it is not empty, gets no schema and is not a
         // database either.
         WriteFile(base + app + "kestrel.sq3", std::string(2048, 'x'));
       },
       "EDatabaseError: file is not a database"},
      {"database without the table",
       [&](const std::string& base) {
         std::filesystem::create_directory(base + app);
         RawDb(base + app + "kestrel.sq3").Exec("create table other(x)");
       },
       "EDatabaseError: no such table: qslmgrs"},
      // The base itself is never created, so neither is the directory below it.
      {"missing configuration base",
       [&](const std::string& base) { ::setenv("XDG_CONFIG_HOME", (base + "missing").c_str(), 1); },
       "EDatabaseError: SqlC : unable to open database file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir base;
    ::setenv("XDG_CONFIG_HOME", base.Path().c_str(), 1);
    c.prepare(base.Path());
    StdoutCapture out;
    EXPECT_EQ(MessageOf([] { Create(); }), c.message);
    EXPECT_EQ(out.Stop(), "");
    // No case creates a directory named missing below the base.
    EXPECT_FALSE(std::filesystem::exists(base / "missing"));
  }
}

// QuotedSQLValue wraps the text in single quotes and doubles each quote inside it. Two quotes
// become four, six characters in all, and a backslash stays as it is.
TEST_F(ModuleTest, QuotedValuesDoubleInnerQuotes) {
  EXPECT_EQ(QuotedSQLValue(""), "''");
  EXPECT_EQ(QuotedSQLValue("it's"), "'it''s'");
  EXPECT_EQ(QuotedSQLValue("''"), "''''''");
  EXPECT_EQ(QuotedSQLValue("a\\b"), "'a\\b'");
}

// Each hostile value is inserted through Q inside its own quotes and read back through qMain, in
// key order, from column 1, call. Every value must come back byte for byte, including quotes,
// comment and separator text, line breaks, invalid UTF-8 and 300 characters.
TEST_F(ModuleTest, HostileValuesRoundTripThroughAStatement) {
  auto dm = Create();
  const std::vector<std::string> values = {
      "O'BRIEN",
      "'",
      "''; drop table qslmgrs; --",
      "-- comment",
      "a;b",
      "back\\slash\\'",
      "ÄÖÜ ß ö",
      "\xff\xfe\xc3",
      "line\nbreak\r\nx",
      "",
      std::string(300, 'Z'),
  };
  // trMain is rolled back before Q writes and started again afterwards, so that qMain can reopen
  // on the committed rows.
  dm->trMain->Rollback();
  for (const std::string& v : values) {
    dm->Q->SQL.Clear();
    dm->Q->SQL.Add("insert into qslmgrs(call,qsl_via,date_to) values(" + QuotedSQLValue(v) +
                   ",'M','D')");
    dm->Q->ExecSQL();
  }
  dm->trQ->Commit();
  dm->trMain->StartTransaction();
  dm->qMain->SQL.Clear();
  dm->qMain->SQL.Add("select * from qslmgrs order by id_qslmgrs");
  dm->qMain->Open();
  std::vector<std::string> back;
  for (dm->qMain->First(); !dm->qMain->Eof(); dm->qMain->Next())
    back.push_back(dm->qMain->Fields(1).AsString());
  EXPECT_EQ(back, values);

  // A NUL ends the statement text, so the statement fails and changes nothing.
  dm->trMain->Rollback();
  dm->Q->SQL.Clear();
  dm->Q->SQL.Add("insert into qslmgrs(call,qsl_via,date_to) values(" +
                 QuotedSQLValue(std::string("A\0B", 3)) + ",'M','D')");
  EXPECT_EQ(MessageOf([&] { dm->Q->ExecSQL(); }), "EDatabaseError: unrecognized token: \"'A\"");
  dm->trQ->Commit();
  // Committing trQ keeps only the earlier rows, exactly as many as there are values.
  EXPECT_EQ(Table(*dm).size(), values.size());
}

}  // namespace
