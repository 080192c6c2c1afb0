/*
 * Builds a data module's components from its text description in three passes: the text is parsed
 * into a tree of objects, each child becomes a component with its settings while references by
 * name are collected, and those references are resolved once every component exists. Data sources
 * are then published for windows, and connections marked Connected are opened last. A failed load
 * frees what was built in the same order as the destructor: data sources withdrawn, connections
 * closed, then every component released.
 */
#include "platform/db/DataModule.h"

#include <optional>

#include "platform/db/DataLinks.h"

namespace {

// One object of the stored description: "object Name: Class", its
// "Key = Value" lines and its nested objects, closed by "end".
struct StoredObject {
  std::string Name;
  std::string Class;
  std::vector<std::pair<std::string, std::string>> Properties;
  std::vector<StoredObject> Children;
};

// Every description error names the one-based line where it was found.
[[noreturn]] void DescriptionError(int line, const std::string& what) {
  throw EDatabaseError("stored description, line " + IntToStr(line) + ": " + what);
}

// Keeps a stack of open objects: "object" pushes, "end" pops into its parent or, when the stack
// empties, becomes the root; any other non-blank line must be "Key = Value" for the innermost open
// object. Only one top-level object is accepted.
StoredObject ParseDescription(std::string_view text) {
  std::vector<StoredObject> stack;
  std::optional<StoredObject> root;
  int lineNo = 0;
  size_t pos = 0;
  // The <= reads the last line even without a final newline; text ending in '\n' yields one extra
  // empty line, which is skipped. Empty text reads one empty line and ends in "no object".
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++lineNo;
    if (line.empty()) continue;
    // Any non-blank line after the root's "end" is an error.
    if (root) DescriptionError(lineNo, "text after the last \"end\"");
    if (line.starts_with("object ")) {
      // 7 is the length of "object " with its space.
      const std::string_view rest = line.substr(7);
      const size_t colon = rest.find(':');
      if (colon == std::string_view::npos) DescriptionError(lineNo, "object without a class");
      StoredObject object;
      object.Name = std::string(Trim(rest.substr(0, colon)));
      // For "object dsMain: TDataSource", Name is "dsMain" and Class "TDataSource".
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
      // Splits at the first '=', so "A = b=c" gives key "A" and value "b=c"; a property before any
      // "object" line is also rejected.
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos || stack.empty())
        DescriptionError(lineNo, "unexpected text");
      stack.back().Properties.emplace_back(std::string(Trim(line.substr(0, eq))),
                                           std::string(Trim(line.substr(eq + 1))));
    }
  }
  // lineNo is then the last line read, not the object's own line.
  if (!stack.empty())
    DescriptionError(lineNo, "object \"" + stack.back().Name + "\" is not closed");
  if (!root) DescriptionError(lineNo, "no object");
  return std::move(*root);
}

// Accepts "True" or "False" in any ASCII case; anything else throws.
bool ParseBoolean(const std::string& value) {
  if (SameTextAscii(value, "True")) return true;
  if (SameTextAscii(value, "False")) return false;
  throw EDatabaseError("\"" + value + "\" is not a Boolean value");
}

}  // namespace

TDataModule::TDataModule(const std::string& className, std::string_view description,
                         const Handlers& handlers)
    : className_(className) {
  // A module that fails to load takes its components down as its destructor
  // does: data sources withdrawn and freed before the datasets they show.
  try {
    Load(description, handlers);
  } catch (...) {
    FreeComponents();
    throw;
  }
}

// A failure at any step throws with the components built so far still held; the constructor frees
// them.
void TDataModule::Load(std::string_view description, const Handlers& handlers) {
  const std::string& className = className_;
  const StoredObject root = ParseDescription(description);
  // The root's class must be the class the module was built for.
  if (root.Class != className)
    throw EDatabaseError(className + ": stored description is of class " + root.Class);
  name_ = root.Name;
  const auto& notifyHandlers = handlers.Notify;
  const auto& dataSetHandlers = handlers.DataSet;
  auto unknownHandler = [this](const std::string& owner, const std::string& name) {
    return EDatabaseError(className_ + ": " + owner + " names the handler \"" + name +
                          "\", which the class does not have");
  };
  for (const auto& [key, value] : root.Properties) {
    if (key == "OnCreate") {
      auto it = notifyHandlers.find(value);
      if (it == notifyHandlers.end()) throw unknownHandler(root.Name, value);
      onCreate_ = it->second;
    } else if (key == "OldCreateOrder") {
      // Checked to be a Boolean, then ignored.
      ParseBoolean(value);
    } else {
      throw EDatabaseError(className_ + ": unknown property " + root.Name + "." + key);
    }
  }

  // Components by name, and the references to resolve once all exist.
  using Component = ComponentRef;
  std::map<std::string, Component>& byName = byName_;
  struct Reference {
    std::string Owner, Property, Target;
  };
  // Kept as names and resolved after every component exists, so a component may name one declared
  // later in the description.
  std::vector<Reference> references;
  std::vector<TSQLite3Connection*> connectAfterLoad;

  for (const StoredObject& object : root.Children) {
    // A duplicate is rejected before anything is created for it.
    if (byName.count(object.Name))
      throw EDatabaseError(className_ + ": duplicate component " + object.Name);
    auto unknownProperty = [this, &object](const std::string& key) {
      return EDatabaseError(className_ + ": unknown property " + object.Name + "." + key);
    };
    Component component;
    if (object.Class == "TDataSource") {
      sources_.push_back(std::make_unique<TDataSource>());
      component = sources_.back().get();
      for (const auto& [key, value] : object.Properties) {
        if (key != "DataSet") throw unknownProperty(key);
        references.push_back({object.Name, key, value});
      }
    } else if (object.Class == "TMemDataset") {
      auto table = std::make_unique<TMemDataset>(object.Name);
      for (const auto& [key, value] : object.Properties) {
        if (key != "FieldDefs") throw unknownProperty(key);
        // Each FieldDefs line replaces the whole list, so the last one wins.
        table->FieldDefs.clear();
        std::string_view rest = value;
        // Splits on commas and skips blank names: "Id, ,Name," gives the fields Id and Name, all
        // string-typed.
        while (!rest.empty()) {
          const size_t comma = rest.find(',');
          const std::string_view name = Trim(rest.substr(0, comma));
          if (!name.empty()) table->FieldDefs.push_back({std::string(name), TFieldType::ftString});
          rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
      }
      component = table.get();
      memTables_.push_back(std::move(table));
    } else if (object.Class == "TSQLite3Connection") {
      connections_.push_back(std::make_unique<TSQLite3Connection>(object.Name));
      TSQLite3Connection* connection = connections_.back().get();
      component = connection;
      for (const auto& [key, value] : object.Properties) {
        if (key == "Transaction")
          references.push_back({object.Name, key, value});
        else if (key == "Connected") {
          // Only remembered here; the connection opens at the end of Load.
          if (ParseBoolean(value)) connectAfterLoad.push_back(connection);
        } else if (key == "DatabaseName")
          connection->DatabaseName = value;
        else
          throw unknownProperty(key);
      }
    } else if (object.Class == "TSQLQuery") {
      queries_.push_back(std::make_unique<TSQLQuery>(object.Name));
      TSQLQuery* query = queries_.back().get();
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
      transactions_.push_back(std::make_unique<TSQLTransaction>(object.Name));
      component = transactions_.back().get();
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
            throw EDatabaseError(className_ + ": " + object.Name + " cannot be enabled");
        } else if (key != "ConnectionType" && key != "LibraryName") {
          throw unknownProperty(key);
        }
      }
    } else {
      throw EDatabaseError(className_ + ": unknown component class " + object.Class);
    }
    // A library loader is recorded as the empty variant: its name counts against duplicates, but
    // no reference can resolve to it.
    byName[object.Name] = component;
  }

  // A component of one of the given kinds, by name.
  auto find = [this, &byName]<typename T>(const std::string& name, const std::string& what) -> T* {
    auto it = byName.find(name);
    T* const* found = it == byName.end() ? nullptr : std::get_if<T*>(&it->second);
    if (!found) throw EDatabaseError(className_ + ": " + what + " \"" + name + "\" not found");
    return *found;
  };
  for (const Reference& ref : references) {
    const std::string what = ref.Owner + "." + ref.Property + " refers to";
    // The owner is always present, since every reference was collected from a recorded component.
    const Component& owner = byName[ref.Owner];
    // A data source may show a memory table or a query; any other target is reported as a missing
    // query.
    if (auto* source = std::get_if<TDataSource*>(&owner)) {
      auto it = byName.find(ref.Target);
      if (it != byName.end() && std::holds_alternative<TMemDataset*>(it->second))
        (*source)->SetDataSet(std::get<TMemDataset*>(it->second));
      else
        (*source)->SetDataSet(find.operator()<TSQLQuery>(ref.Target, what));
    } else if (std::holds_alternative<TSQLite3Connection*>(owner)) {
      // A connection's default transaction must exist, but nothing uses it:
      // every query names its own.
      find.operator()<TSQLTransaction>(ref.Target, what);
    } else if (auto* query = std::get_if<TSQLQuery*>(&owner)) {
      if (ref.Property == "Database")
        (*query)->SetDatabase(find.operator()<TSQLite3Connection>(ref.Target, what));
      else
        (*query)->SetTransaction(find.operator()<TSQLTransaction>(ref.Target, what));
    } else {
      // Only transactions remain here: library loaders and memory tables add no references.
      std::get<TSQLTransaction*>(owner)->SetDatabase(
          find.operator()<TSQLite3Connection>(ref.Target, what));
    }
  }

  // Windows that name "<module>.<data source>" are bound to it from now on.
  for (const auto& [componentName, component] : byName_)
    if (auto* source = std::get_if<TDataSource*>(&component))
      PublishDataSource(name_ + "." + componentName, *source);

  // Opened after every reference is set and every source published; an opening failure still frees
  // everything through the constructor.
  for (TSQLite3Connection* connection : connectAfterLoad) connection->Open();
}

TDataModule::~TDataModule() {
  FreeComponents();
}

void TDataModule::FreeComponents() noexcept {
  // Withdrawn first, so no later ResolvePendingLinks can bind a window to a source about to be
  // freed.
  for (auto& source : sources_) WithdrawDataSource(source.get());
  // Every active transaction ends by rollback before the handles go.
  for (auto& connection : connections_) {
    try {
      // Errors are swallowed so that every connection is closed and the function stays noexcept.
      connection->Close();
    } catch (...) {
    }
  }
  // Data sources go before the datasets they show, and queries before the transactions and
  // connections they refer to.
  sources_.clear();
  queries_.clear();
  memTables_.clear();
  transactions_.clear();
  connections_.clear();
}

void TDataModule::DoCreate() {
  // Does nothing when the description bound no OnCreate.
  if (onCreate_) onCreate_();
}
