// A non-visual module built from its stored description: the components it
// names, their settings and the references between them, with the event
// handlers bound by name. Its data sources are published under
// "<module>.<component>" so that windows naming them are bound to them.
//
// The description is a small text: "object Name: Class", then "Key = Value"
// lines and nested objects, each closed by "end".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/db/SQLite3.h"

class TDataModule {
 public:
  // The handlers of the module's class that a description may name.
  struct Handlers {
    std::map<std::string, std::function<void()>> Notify;            // OnCreate
    std::map<std::string, std::function<void(TDataSet&)>> DataSet;  // AfterOpen
  };

  // Builds the components from the description of the class; a class,
  // property, reference or handler name the description gets wrong is an
  // error. The create handler does not run yet.
  TDataModule(const std::string& className, std::string_view description, const Handlers& handlers);
  virtual ~TDataModule();  // active transactions end by rollback first
  TDataModule(const TDataModule&) = delete;
  TDataModule& operator=(const TDataModule&) = delete;

  // The module's name in its description ("dmData").
  const std::string& Name() const { return name_; }
  // Runs the handler bound to OnCreate.
  void DoCreate();

  // A component by name and class; throws when there is none.
  template <class T>
  T* Component(const std::string& name) {
    auto it = byName_.find(name);
    T* const* found = it == byName_.end() ? nullptr : std::get_if<T*>(&it->second);
    if (!found) throw EDatabaseError(className_ + ": the component \"" + name + "\" not found");
    return *found;
  }

 private:
  void Load(std::string_view description, const Handlers& handlers);
  void FreeComponents() noexcept;

  using ComponentRef = std::variant<std::monostate, TDataSource*, TMemDataset*, TSQLite3Connection*,
                                    TSQLQuery*, TSQLTransaction*>;

  std::string className_;
  std::string name_;
  std::function<void()> onCreate_;
  std::map<std::string, ComponentRef> byName_;
  std::vector<std::unique_ptr<TDataSource>> sources_;
  std::vector<std::unique_ptr<TMemDataset>> memTables_;
  std::vector<std::unique_ptr<TSQLite3Connection>> connections_;
  std::vector<std::unique_ptr<TSQLQuery>> queries_;
  std::vector<std::unique_ptr<TSQLTransaction>> transactions_;
};
