// A data module on a database file in a temporary configuration base.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "data/dData.h"
#include "platform/DbTestSupport.h"
#include "platform/rtl/MessageHook.h"

class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() {
    ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    SetShowMessageHandler([this](const std::string& m) { shown.push_back(m); });
  }
  ~ModuleTest() override {
    SetShowMessageHandler(nullptr);
    MainFormGridColumns = nullptr;
  }

  std::string AppDir() const { return config.Path() + ApplicationName() + "/"; }
  std::string DbPath() const { return AppDir() + "kestrel.sq3"; }

  // Builds the module and runs its create handler, as the application does.
  static std::unique_ptr<TdmData> Create() {
    auto dm = std::make_unique<TdmData>();
    dm->DoCreate();
    return dm;
  }

  // Creates the module and fills qslmgrs through its own connection, then
  // returns it browsing as after start-up.
  std::unique_ptr<TdmData> CreateWith(const std::string& sql) {
    auto dm = Create();
    Seed(*dm, sql);
    return dm;
  }
  static void Seed(TdmData& dm, const std::string& sql) {
    dm.trMain->Rollback();
    RawExec(dm.SqlC->Handle(), sql);
    dm.trMain->StartTransaction();
    dm.qMain->Open();
  }

  // The table's rows as "key|call|qsl_via|date_to", read through the module's
  // connection (inside whatever transaction it has open).
  static std::vector<std::string> Table(TdmData& dm) {
    std::vector<std::string> out;
    for (const auto& row : RawRows(dm.SqlC->Handle(), "select * from qslmgrs order by id_qslmgrs"))
      out.push_back(row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3]);
    return out;
  }

  TempDir config;
  std::vector<std::string> shown;
};

// A grid with a fixed number of columns that records which it hid.
struct FakeGrid : TGridColumnsAccess {
  explicit FakeGrid(int n) : visible(static_cast<size_t>(n), true) {}
  int ColumnCount() const override { return static_cast<int>(visible.size()); }
  void SetColumnVisible(int index, bool v) override { visible.at(static_cast<size_t>(index)) = v; }
  std::vector<bool> visible;
};

template <typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "<no exception>";
}
