#include "data/dData.h"

#include "platform/rtl/ExceptionText.h"
#include "platform/rtl/MessageHook.h"
#include "platform/rtl/Resources.h"
#include "platform/rtl/TryFinally.h"

TdmData* dmData = nullptr;
TGridColumnsAccess* MainFormGridColumns = nullptr;

namespace {

constexpr const char* kDatabaseFileName = "kestrel.sq3";
constexpr int kSchemaVersion = 1;

// Writes a query's SQL text to standard output before the query runs.
void Trace(const TSQLQuery& query) {
  WriteLineToStdout(query.SQL.Text());
}

}  // namespace

void SetSQL(TSQLQuery& query, std::string statement) {
  query.SQL.Clear();
  query.SQL.Add(std::move(statement));
}

void ExecTraced(TSQLQuery& query, std::string statement) {
  SetSQL(query, std::move(statement));
  ExecTraced(query);
}

void ExecTraced(TSQLQuery& query) {
  Trace(query);
  query.ExecSQL();
}

void OpenTraced(TSQLQuery& query, std::string statement) {
  SetSQL(query, std::move(statement));
  Trace(query);
  query.Open();
}

std::string QuotedSQLValue(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  for (char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string InsertStatement(std::string_view call, std::string_view qslVia,
                            std::string_view dateTo) {
  return "insert into qslmgrs(call,qsl_via,date_to) values(" + QuotedSQLValue(call) + "," +
         QuotedSQLValue(qslVia) + "," + QuotedSQLValue(dateTo) + ")";
}

std::string UpdateStatement(std::string_view call, std::string_view qslVia, std::string_view dateTo,
                            std::int64_t key) {
  return "update qslmgrs set call=" + QuotedSQLValue(call) + ",qsl_via=" + QuotedSQLValue(qslVia) +
         ",date_to=" + QuotedSQLValue(dateTo) + " where id_qslmgrs = " + IntToStr(key);
}

namespace {
std::string_view RegisteredDescription() {
  const TResource* resource = FindResource("TdmData");
  if (!resource) throw EDatabaseError("Resource \"TdmData\" not found");
  return resource->Value;
}
}  // namespace

TdmData::TdmData() : TdmData(RegisteredDescription()) {}

TdmData::TdmData(std::string_view description)
    : TDataModule("TdmData", description,
                  {{{"DataModuleCreate", [this] { DataModuleCreate(); }}},
                   {{"qMainAfterOpen", [this](TDataSet& dataSet) { qMainAfterOpen(dataSet); }}}}) {
  dsrMain = Component<TDataSource>("dsrMain");
  mem = Component<TMemDataset>("mem");
  SqlC = Component<TSQLite3Connection>("SqlC");
  Q = Component<TSQLQuery>("Q");
  trQ = Component<TSQLTransaction>("trQ");
  qMain = Component<TSQLQuery>("qMain");
  trMain = Component<TSQLTransaction>("trMain");
  Q1 = Component<TSQLQuery>("Q1");
  trQ1 = Component<TSQLTransaction>("trQ1");
}

TdmData::~TdmData() {
  if (dmData == this) dmData = nullptr;
}

void TdmData::DataModuleCreate() {
  const std::string databaseDir = ConfigurationBase() + ApplicationName() + "/";
  CreateDir(databaseDir);
  const std::string file = databaseDir + kDatabaseFileName;
  // A zero-byte file (left by a schema creation that failed) is treated like
  // a missing one and gets the schema.
  const bool isNew = !FileExists(file) || IsEmptyRegularFile(file);
  SqlC->DatabaseName = file;
  SqlC->Open();
  if (isNew) CreateTables();
  trMain->StartTransaction();
  SetSQL(*qMain, "select * from qslmgrs order by call");
  qMain->Open();
}

void TdmData::CreateTables() {
  auto createSchema = [this] {
    try {
      trQ->StartTransaction();
      Q->SQL.Clear();
      Q->SQL.Add("CREATE TABLE qslmgrs (");
      Q->SQL.Add("id_qslmgrs INTEGER NOT NULL PRIMARY KEY,");
      Q->SQL.Add("call VARCHAR(20),");
      Q->SQL.Add("qsl_via VARCHAR(20),");
      Q->SQL.Add("date_to VARCHAR(8)");
      Q->SQL.Add(")");
      Q->ExecSQL();
      for (const char* index :
           {"CREATE INDEX id_qslmgrs ON qslmgrs(id_qslmgrs)", "CREATE INDEX call ON qslmgrs(call)",
            "CREATE INDEX qsl_via ON qslmgrs(qsl_via)",
            "CREATE INDEX date_to ON qslmgrs(date_to)"}) {
        SetSQL(*Q, index);
        Q->ExecSQL();
      }
      SetSQL(*Q, "CREATE TABLE version(vernr INTEGER DEFAULT " + IntToStr(kSchemaVersion) + ")");
      Q->ExecSQL();
    } catch (...) {
      // Whatever failed (a database error, an allocation), nothing of the
      // schema stays: the rollback runs even when the message cannot be
      // written, and that write error then leaves the schema creation.
      const std::exception_ptr error = std::current_exception();
      TryFinally([&] { WriteLineToStdout(ExceptionMessage(error)); }, [this] { trQ->Rollback(); });
    }
  };
  TryFinally(createSchema, [this] { CommitWorkIfActive(); });
}

void TdmData::CommitWorkIfActive() {
  if (trQ->Active()) trQ->Commit();
}

void TdmData::qMainAfterOpen(TDataSet&) {
  if (MainFormGridColumns && MainFormGridColumns->ColumnCount() >= 1)
    MainFormGridColumns->SetColumnVisible(0, false);
}

bool TdmData::FindRecord(const std::string& fieldName, const TSearchValue& value, bool exact) {
  const std::string wanted = std::holds_alternative<std::string>(value)
                                 ? std::get<std::string>(value)
                                 : IntToStr(std::get<std::int64_t>(value));
  qMain->DisableControls();
  auto search = [&] {
    qMain->First();
    while (!qMain->Eof()) {
      // A NULL reads as the empty text. Comparing without regard to ASCII case
      // is comparing both texts upper-cased, without making copies per row.
      const std::string_view have = qMain->FieldByName(fieldName).AsStringView();
      if (exact ? SameTextAscii(have, wanted)
                : (!wanted.empty() && have.size() >= wanted.size() &&
                   SameTextAscii(have.substr(0, wanted.size()), wanted)))
        return true;
      qMain->Next();
    }
    return false;
  };
  return TryFinally(search, [this] { qMain->EnableControls(); });
}

// The frame of both clean-up commands: the browse transaction ends, the work
// runs in trQ, a failure is rolled back and shown in a message box, trQ is
// committed when still active, and the browse query comes back only when
// nothing escaped.
void TdmData::RunCleanUp(const std::function<void()>& work) {
  trMain->Rollback();
  auto runWork = [&] {
    try {
      trQ->StartTransaction();
      work();
    } catch (const std::exception&) {
      trQ->Rollback();
      ShowMessage(ExceptionMessage(std::current_exception()));
    }
  };
  TryFinally(runWork, [this] { CommitWorkIfActive(); });
  ReopenBrowseQuery();
}

void TdmData::ReopenBrowseQuery() {
  qMain->Close();
  if (trMain->Active()) trMain->Rollback();
  trMain->StartTransaction();
  qMain->Open();
}

void TdmData::RemoveDupes() {
  RunCleanUp([this] {
    SetSQL(*Q, "select call,qsl_via,min(date_to) from qslmgrs group by call,qsl_via");
    Q->Open();
    mem->CopyFromDataset(*Q);
    Q->Close();
    ExecTraced(*Q, "delete from qslmgrs");
    mem->First();
    while (!mem->Eof()) {
      ExecTraced(*Q, InsertStatement(mem->Fields(0).AsStringView(), mem->Fields(1).AsStringView(),
                                     mem->Fields(2).AsStringView()));
      mem->Next();
    }
  });
}

void TdmData::RemoveSelfManaged() {
  RunCleanUp([this] {
    Q->Close();
    ExecTraced(*Q, "delete from qslmgrs where call=qsl_via");
  });
}
