#include "data/dData.h"

#include <functional>
#include <map>
#include <optional>
#include <type_traits>

#include "platform/db/DataLinks.h"
#include "platform/rtl/Dialogs.h"
#include "platform/rtl/Resources.h"

TdmData* dmData = nullptr;
TGridColumnsAccess* MainFormGrid = nullptr;

namespace {

constexpr const char* kDatabaseFileName = "kestrel.sq3";
constexpr int kSchemaVersion = 1;

// Writes a query's SQL text to standard output before the query runs.
void Trace(const TSQLQuery& query) {
  WriteLineToStdout(query.SQL.Text());
}

// Replaces a query's SQL text by one statement, kept byte for byte.
void SetSQL(TSQLQuery& query, std::string statement) {
  query.SQL.Clear();
  query.SQL.Add(std::move(statement));
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// One object of the stored description: "object Name: Class", its
// "Key = Value" lines and its nested objects, closed by "end".
struct StoredObject {
  std::string Name;
  std::string Class;
  std::vector<std::pair<std::string, std::string>> Properties;
  std::vector<StoredObject> Children;
};

[[noreturn]] void DescriptionError(int line, const std::string& what) {
  throw EDatabaseError("TdmData: stored description, line " + IntToStr(line) + ": " + what);
}

StoredObject ParseDescription(std::string_view text) {
  std::vector<StoredObject> stack;
  std::optional<StoredObject> root;
  int lineNo = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++lineNo;
    if (line.empty()) continue;
    if (root) DescriptionError(lineNo, "text after the last \"end\"");
    if (line.starts_with("object ")) {
      const std::string_view rest = line.substr(7);
      const size_t colon = rest.find(':');
      if (colon == std::string_view::npos) DescriptionError(lineNo, "object without a class");
      StoredObject object;
      object.Name = std::string(Trim(rest.substr(0, colon)));
      object.Class = std::string(Trim(rest.substr(colon + 1)));
      if (object.Name.empty() || object.Class.empty())
        DescriptionError(lineNo, "object without a name or class");
      stack.push_back(std::move(object));
    } else if (line == "end") {
      if (stack.empty()) DescriptionError(lineNo, "\"end\" without an object");
      StoredObject done = std::move(stack.back());
      stack.pop_back();
      if (stack.empty())
        root = std::move(done);
      else
        stack.back().Children.push_back(std::move(done));
    } else {
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos || stack.empty())
        DescriptionError(lineNo, "unexpected text");
      stack.back().Properties.emplace_back(std::string(Trim(line.substr(0, eq))),
                                           std::string(Trim(line.substr(eq + 1))));
    }
  }
  if (!stack.empty())
    DescriptionError(lineNo, "object \"" + stack.back().Name + "\" is not closed");
  if (!root) DescriptionError(lineNo, "no object");
  return std::move(*root);
}

bool ParseBoolean(const std::string& value) {
  if (SameTextAscii(value, "True")) return true;
  if (SameTextAscii(value, "False")) return false;
  throw EDatabaseError("TdmData: \"" + value + "\" is not a Boolean value");
}

}  // namespace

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

// The components the module owns, in the stored description's order, and the
// handler bound to its creation.
struct TdmData::Components {
  std::vector<std::unique_ptr<TDataSource>> sources;
  std::vector<std::unique_ptr<TMemDataset>> memTables;
  std::vector<std::unique_ptr<TSQLite3Connection>> connections;
  std::vector<std::unique_ptr<TSQLQuery>> queries;
  std::vector<std::unique_ptr<TSQLTransaction>> transactions;
  std::function<void()> onCreate;
};

namespace {
std::string_view RegisteredDescription() {
  const TResource* resource = FindResource("TdmData");
  if (!resource) throw EDatabaseError("Resource \"TdmData\" not found");
  return resource->Value;
}
}  // namespace

TdmData::TdmData() : TdmData(RegisteredDescription()) {}

TdmData::TdmData(std::string_view description) : components_(std::make_unique<Components>()) {
  const StoredObject root = ParseDescription(description);
  if (root.Class != "TdmData")
    throw EDatabaseError("TdmData: stored description is of class " + root.Class);

  Components& c = *components_;
  // Handlers of this class that a description may name.
  const std::map<std::string, std::function<void()>> notifyHandlers = {
      {"DataModuleCreate", [this] { DataModuleCreate(); }},
  };
  const std::map<std::string, std::function<void(TDataSet&)>> dataSetHandlers = {
      {"qMainAfterOpen", [this](TDataSet& ds) { qMainAfterOpen(ds); }},
  };
  auto unknownHandler = [](const std::string& owner, const std::string& name) -> EDatabaseError {
    return EDatabaseError("TdmData: " + owner + " names the handler \"" + name +
                          "\", which the class does not have");
  };

  for (const auto& [key, value] : root.Properties) {
    if (key == "OnCreate") {
      auto it = notifyHandlers.find(value);
      if (it == notifyHandlers.end()) throw unknownHandler(root.Name, value);
      c.onCreate = it->second;
    } else if (key == "OldCreateOrder") {
      ParseBoolean(value);
    } else {
      throw EDatabaseError("TdmData: unknown property " + root.Name + "." + key);
    }
  }

  // Components by name, and the references to resolve once all exist.
  using Component = std::variant<std::monostate, TDataSource*, TMemDataset*, TSQLite3Connection*,
                                 TSQLQuery*, TSQLTransaction*>;
  std::map<std::string, Component> byName;
  struct Reference {
    std::string Owner, Property, Target;
  };
  std::vector<Reference> references;
  std::vector<TSQLite3Connection*> connectAfterLoad;

  for (const StoredObject& object : root.Children) {
    if (byName.count(object.Name))
      throw EDatabaseError("TdmData: duplicate component " + object.Name);
    auto unknownProperty = [&object](const std::string& key) {
      return EDatabaseError("TdmData: unknown property " + object.Name + "." + key);
    };
    Component component;
    if (object.Class == "TDataSource") {
      c.sources.push_back(std::make_unique<TDataSource>());
      component = c.sources.back().get();
      for (const auto& [key, value] : object.Properties) {
        if (key != "DataSet") throw unknownProperty(key);
        references.push_back({object.Name, key, value});
      }
    } else if (object.Class == "TMemDataset") {
      auto table = std::make_unique<TMemDataset>(object.Name);
      for (const auto& [key, value] : object.Properties) {
        if (key != "FieldDefs") throw unknownProperty(key);
        table->FieldDefs.clear();
        std::string_view rest = value;
        while (!rest.empty()) {
          const size_t comma = rest.find(',');
          const std::string_view name = Trim(rest.substr(0, comma));
          if (!name.empty()) table->FieldDefs.push_back({std::string(name), TFieldType::ftString});
          rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
      }
      component = table.get();
      c.memTables.push_back(std::move(table));
    } else if (object.Class == "TSQLite3Connection") {
      c.connections.push_back(std::make_unique<TSQLite3Connection>(object.Name));
      TSQLite3Connection* connection = c.connections.back().get();
      component = connection;
      for (const auto& [key, value] : object.Properties) {
        if (key == "Transaction")
          references.push_back({object.Name, key, value});
        else if (key == "Connected") {
          if (ParseBoolean(value)) connectAfterLoad.push_back(connection);
        } else if (key == "DatabaseName")
          connection->DatabaseName = value;
        else
          throw unknownProperty(key);
      }
    } else if (object.Class == "TSQLQuery") {
      c.queries.push_back(std::make_unique<TSQLQuery>(object.Name));
      TSQLQuery* query = c.queries.back().get();
      component = query;
      for (const auto& [key, value] : object.Properties) {
        if (key == "Database" || key == "Transaction") {
          references.push_back({object.Name, key, value});
        } else if (key == "AfterOpen") {
          auto it = dataSetHandlers.find(value);
          if (it == dataSetHandlers.end()) throw unknownHandler(object.Name, value);
          query->AfterOpen = it->second;
        } else {
          throw unknownProperty(key);
        }
      }
    } else if (object.Class == "TSQLTransaction") {
      c.transactions.push_back(std::make_unique<TSQLTransaction>(object.Name));
      component = c.transactions.back().get();
      for (const auto& [key, value] : object.Properties) {
        if (key != "Database") throw unknownProperty(key);
        references.push_back({object.Name, key, value});
      }
    } else if (object.Class == "TSQLDBLibraryLoader") {
      // SQLite is linked to the program, so the loader has nothing to do; it is
      // accepted only in its disabled state.
      for (const auto& [key, value] : object.Properties) {
        if (key == "Enabled") {
          if (ParseBoolean(value))
            throw EDatabaseError("TdmData: " + object.Name + " cannot be enabled");
        } else if (key != "ConnectionType" && key != "LibraryName") {
          throw unknownProperty(key);
        }
      }
    } else {
      throw EDatabaseError("TdmData: unknown component class " + object.Class);
    }
    byName[object.Name] = component;
  }

  // A component of one of the given kinds, by name.
  auto find = [&byName]<typename T>(const std::string& name, const std::string& what) -> T* {
    auto it = byName.find(name);
    T* const* found = it == byName.end() ? nullptr : std::get_if<T*>(&it->second);
    if (!found) throw EDatabaseError("TdmData: " + what + " \"" + name + "\" not found");
    return *found;
  };
  for (const Reference& ref : references) {
    const std::string what = ref.Owner + "." + ref.Property + " refers to";
    const Component& owner = byName[ref.Owner];
    if (auto* source = std::get_if<TDataSource*>(&owner)) {
      auto it = byName.find(ref.Target);
      if (it != byName.end() && std::holds_alternative<TMemDataset*>(it->second))
        (*source)->SetDataSet(std::get<TMemDataset*>(it->second));
      else
        (*source)->SetDataSet(find.operator()<TSQLQuery>(ref.Target, what));
    } else if (auto* connection = std::get_if<TSQLite3Connection*>(&owner)) {
      (*connection)->Transaction = find.operator()<TSQLTransaction>(ref.Target, what);
    } else if (auto* query = std::get_if<TSQLQuery*>(&owner)) {
      if (ref.Property == "Database")
        (*query)->SetDatabase(find.operator()<TSQLite3Connection>(ref.Target, what));
      else
        (*query)->SetTransaction(find.operator()<TSQLTransaction>(ref.Target, what));
    } else {
      std::get<TSQLTransaction*>(owner)->SetDatabase(
          find.operator()<TSQLite3Connection>(ref.Target, what));
    }
  }

  // The fields of this class, found by component name and class.
  auto bind = [&find]<typename T>(T*& field, const std::string& name) {
    field = find.template operator()<T>(name, "the module needs the component");
  };
  bind(dsrMain, "dsrMain");
  bind(mem, "mem");
  bind(SqlC, "SqlC");
  bind(Q, "Q");
  bind(trQ, "trQ");
  bind(qMain, "qMain");
  bind(trMain, "trMain");
  bind(Q1, "Q1");
  bind(trQ1, "trQ1");
  // Windows that name "dmData.dsrMain" are bound to it once the module exists.
  PublishDataSource("dmData.dsrMain", dsrMain);

  for (TSQLite3Connection* connection : connectAfterLoad) connection->Open();
}

TdmData::~TdmData() {
  if (dmData == this) dmData = nullptr;
  if (dsrMain) WithdrawDataSource(dsrMain);
  Components& c = *components_;
  // Every active transaction ends by rollback before the handles go.
  for (auto& connection : c.connections) {
    try {
      connection->Close();
    } catch (...) {
    }
  }
  c.sources.clear();
  c.queries.clear();
  c.memTables.clear();
  c.transactions.clear();
  c.connections.clear();
}

void TdmData::DoCreate() {
  if (components_->onCreate) components_->onCreate();
}

void TdmData::DataModuleCreate() {
  databaseDir_ = ConfigurationBase() + ApplicationName() + "/";
  CreateDir(databaseDir_);
  const std::string file = databaseDir_ + kDatabaseFileName;
  // A zero-byte file (left by a schema creation that failed) is treated like
  // a missing one and gets the schema.
  const bool isNew = !FileExists(file) || IsEmptyRegularFile(file);
  SqlC->DatabaseName = file;
  SqlC->Open();
  if (isNew) CreateTables();
  trMain->StartTransaction();
  qMain->SQL.Clear();
  qMain->SQL.Add("select * from qslmgrs order by call");
  qMain->Open();
}

void TdmData::CreateTables() {
  auto commitIfActive = [this] {
    if (trQ->Active()) trQ->Commit();
  };
  try {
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
    } catch (const Exception& e) {
      WriteLineToStdout(e.Message());
      trQ->Rollback();
    }
  } catch (...) {
    commitIfActive();
    throw;
  }
  commitIfActive();
}

void TdmData::qMainAfterOpen(TDataSet&) {
  if (MainFormGrid && MainFormGrid->ColumnCount() >= 1) MainFormGrid->SetColumnVisible(0, false);
}

bool TdmData::FindRecord(const std::string& fieldName, const TSearchValue& value, bool exact) {
  bool result = false;
  const std::string wanted = std::holds_alternative<std::string>(value)
                                 ? std::get<std::string>(value)
                                 : IntToStr(std::get<std::int64_t>(value));
  qMain->DisableControls();
  try {
    qMain->First();
    while (!qMain->Eof()) {
      // A NULL reads as the empty text. Comparing without regard to ASCII case
      // is comparing both texts upper-cased, without making copies per row.
      const std::string_view have = qMain->FieldByName(fieldName).AsStringView();
      if (exact ? SameTextAscii(have, wanted)
                : (!wanted.empty() && have.size() >= wanted.size() &&
                   SameTextAscii(have.substr(0, wanted.size()), wanted))) {
        result = true;
        break;
      }
      qMain->Next();
    }
  } catch (...) {
    qMain->EnableControls();
    throw;
  }
  qMain->EnableControls();
  return result;
}

// The frame of both clean-up commands: the browse transaction ends, the work
// runs in trQ, a failure is rolled back and shown in a message box, trQ is
// committed when still active, and the browse query comes back only when
// nothing escaped.
void TdmData::RunCleanUp(const std::function<void()>& work) {
  trMain->Rollback();
  auto commitIfActive = [this] {
    if (trQ->Active()) trQ->Commit();
  };
  try {
    try {
      trQ->StartTransaction();
      work();
    } catch (const std::exception& e) {
      trQ->Rollback();
      ShowMessage(e.what());
    }
  } catch (...) {
    commitIfActive();
    throw;
  }
  commitIfActive();
  trMain->StartTransaction();
  qMain->Open();
}

void TdmData::RemoveDupes() {
  RunCleanUp([this] {
    SetSQL(*Q, "select call,qsl_via,min(date_to) from qslmgrs group by call,qsl_via");
    Q->Open();
    mem->CopyFromDataset(*Q);
    Q->Close();
    SetSQL(*Q, "delete from qslmgrs");
    Trace(*Q);
    Q->ExecSQL();
    mem->First();
    while (!mem->Eof()) {
      SetSQL(*Q, "insert into qslmgrs(call,qsl_via,date_to) values(" +
                     QuotedSQLValue(mem->Fields(0).AsStringView()) + "," +
                     QuotedSQLValue(mem->Fields(1).AsStringView()) + "," +
                     QuotedSQLValue(mem->Fields(2).AsStringView()) + ")");
      Trace(*Q);
      Q->ExecSQL();
      mem->Next();
    }
  });
}

void TdmData::RemoveSelfManaged() {
  RunCleanUp([this] {
    Q->Close();
    SetSQL(*Q, "delete from qslmgrs where call=qsl_via");
    Trace(*Q);
    Q->ExecSQL();
  });
}
