/*
 * Implements the main window. The constructor fetches each widget from the window's description,
 * binds the named handlers and sets the tab order. It also publishes the grid's columns to the
 * data module through MainFormGridColumns. Each New, Edit or Delete first rolls back trMain, then
 * runs its statement in trQ, and afterwards RefreshGrid reopens the browse query. New and Edit
 * then use FindRecord to move the cursor to the affected row. Import inserts a whole file in trQ1,
 * while export walks qMain with its controls disabled. Window placement is read from the settings
 * file on show and written back on close.
 */
#include "ui/fMain.h"

#include "data/dData.h"
#include "platform/forms/Controls.h"
#include "platform/rtl/IniFiles.h"
#include "platform/rtl/TextFiles.h"
#include "platform/rtl/TryFinally.h"
#include "ui/fNewManager.h"

TfrmMain* frmMain = nullptr;

// The grid as the data module sees it: its columns and their visibility.
class TfrmMain::GridColumns : public TGridColumnsAccess {
 public:
  explicit GridColumns(TDBGrid& grid) : grid_(grid) {}
  int ColumnCount() const override { return grid_.ColumnCount(); }
  void SetColumnVisible(int index, bool visible) override {
    grid_.Columns(index).SetVisible(visible);
  }

 private:
  TDBGrid& grid_;
};

namespace {

// Maps each handler name in the description to a call on f, which is captured as a raw pointer, so
// the window must outlive its handlers.
std::map<std::string, THandler> MainHandlers(TfrmMain* f) {
  // Each handler is moved into the map, never copied: a copy may fail for want
  // of memory half-way through (see CopyOf in the forms layer).
  std::map<std::string, THandler> handlers;
  // notify wraps member functions that take no arguments, and key wraps key-up handlers that take
  // a key and a shift state.
  auto notify = [&](const char* name, void (TfrmMain::*m)()) {
    handlers.emplace(name, TNotifyHandler([f, m] { (f->*m)(); }));
  };
  auto key = [&](const char* name, void (TfrmMain::*m)(std::uint16_t&, TShiftState)) {
    handlers.emplace(name, TKeyHandler([f, m](std::uint16_t& k, TShiftState s) { (f->*m)(k, s); }));
  };
  notify("FormShow", &TfrmMain::FormShow);
  handlers.emplace("FormClose", TCloseHandler([f](TCloseAction& a) { f->FormClose(a); }));
  notify("btnCloseClick", &TfrmMain::btnCloseClick);
  notify("btnNewClick", &TfrmMain::btnNewClick);
  notify("btnEditClick", &TfrmMain::btnEditClick);
  notify("btnDeleteClick", &TfrmMain::btnDeleteClick);
  notify("dbgrdQSLDblClick", &TfrmMain::dbgrdQSLDblClick);
  handlers.emplace("dbgrdQSLDrawColumnCell",
                   TDrawColumnCellHandler([f](const TRect& r, int i, TColumn& c, int s) {
                     f->dbgrdQSLDrawColumnCell(r, i, c, s);
                   }));
  notify("edtCallEnter", &TfrmMain::edtCallEnter);
  notify("edtQSLViaEnter", &TfrmMain::edtQSLViaEnter);
  key("edtCallKeyUp", &TfrmMain::edtCallKeyUp);
  key("edtQSLViaKeyUp", &TfrmMain::edtQSLViaKeyUp);
  notify("MenuItem2Click", &TfrmMain::MenuItem2Click);
  notify("MenuItem3Click", &TfrmMain::MenuItem3Click);
  notify("MenuItem5Click", &TfrmMain::MenuItem5Click);
  notify("MenuItem7Click", &TfrmMain::MenuItem7Click);
  notify("MenuItem9Click", &TfrmMain::MenuItem9Click);
  return handlers;
}

const char* kMainSection = "Main";

// What the editor's three boxes hold when it is left with OK.
struct TEntryTexts {
  std::string call, qslVia, dateTo;
};
// Copies the three entries' text while the dialog still exists.
TEntryTexts EntryTexts(const TfrmNewManager& dialog) {
  return {EditText(dialog.edtNCall), EditText(dialog.edtNManager), EditText(dialog.edtNDateTo)};
}

}  // namespace

std::string SettingsFileName() {
  return ConfigurationBase() + ApplicationName() + ".cfg";
}

// MainHandlers(this) runs before the body, but its handlers only store this and use it once events
// arrive.
TfrmMain::TfrmMain() : TForm("TfrmMain", MainHandlers(this)) {
  btnClose = Widget<Gtk::Button>("btnClose");
  btnNew = Widget<Gtk::Button>("btnNew");
  btnEdit = Widget<Gtk::Button>("btnEdit");
  btnDelete = Widget<Gtk::Button>("btnDelete");
  // grid_ owns the grid; dbgrdQSL is a non-owning alias to it.
  grid_ = std::make_unique<TDBGrid>(RawWidget("dbgrdQSL"));
  dbgrdQSL = grid_.get();
  edtQSLVia = Widget<Gtk::Entry>("edtQSLVia");
  edtCall = Widget<Gtk::Entry>("edtCall");
  builder_->get_widget("MainMenu1", MainMenu1);
  MenuItem1 = Widget<Gtk::MenuItem>("MenuItem1");
  MenuItem2 = Widget<Gtk::MenuItem>("MenuItem2");
  MenuItem3 = Widget<Gtk::MenuItem>("MenuItem3");
  MenuItem4 = Widget<Gtk::MenuItem>("MenuItem4");
  MenuItem5 = Widget<Gtk::MenuItem>("MenuItem5");
  MenuItem6 = Widget<Gtk::MenuItem>("MenuItem6");
  MenuItem7 = Widget<Gtk::MenuItem>("MenuItem7");
  MenuItem8 = Widget<Gtk::MenuItem>("MenuItem8");
  MenuItem9 = Widget<Gtk::MenuItem>("MenuItem9");
  Panel1 = Widget<Gtk::Layout>("Panel1");
  Panel2 = Widget<Gtk::Layout>("Panel2");
  dlgOpen.DefaultExt = ".csv";
  dlgOpen.Filter = "*.csv";
  dlgOpen.FilterIndex = 0;
  dlgSave.DefaultExt = ".csv";
  dlgSave.Filter = "*.csv";

  // Panel1 spans the window, so its designed width is the description's
  // width, which Width() still reports while the window is being built.
  AnchorRight(GTK_WIDGET(btnClose->gobj()), Width());
  SetTabOrder(Widget<Gtk::Container>("client"), {Panel1, Widget<Gtk::Widget>("dbgrdQSL"), Panel2});
  SetTabOrder(Panel1, {btnClose, btnNew, btnEdit, btnDelete});
  SetTabOrder(Panel2, {edtCall, edtQSLVia});
  SetActiveControl(Panel2);

  // The destructor clears the global only if it still points at this window's adapter, so a
  // registration made elsewhere survives.
  gridColumns_ = std::make_unique<GridColumns>(*dbgrdQSL);
  MainFormGridColumns = gridColumns_.get();
}

TfrmMain::~TfrmMain() {
  if (MainFormGridColumns == gridColumns_.get()) MainFormGridColumns = nullptr;
}

// ---- grid -----------------------------------------------------------------

void TfrmMain::RefreshGrid() {
  dmData->ReopenBrowseQuery();
  dbgrdQSL->Columns(0).SetVisible(false);
  dbgrdQSL->Columns(1).SetWidth(200);
  dbgrdQSL->Columns(2).SetWidth(200);
  dbgrdQSL->Columns(3).SetWidth(200);
}

void TfrmMain::dbgrdQSLDblClick() {
  PerformClick(btnEdit);
}

// Each search box is laid over the grid column of the same field name, compared
// case-insensitively. For a cell with Left 40 and Right 240 in a grid at x 5, the box gets width
// 200 and left 45.
void TfrmMain::dbgrdQSLDrawColumnCell(const TRect& rect, int, TColumn& column, int) {
  GtkWidget* grid = dbgrdQSL->Widget();
  GtkAllocation allocation;
  gtk_widget_get_allocation(grid, &allocation);
  if (SameTextAscii(column.FieldName(), "call")) {
    SetChildWidth(GTK_WIDGET(edtCall->gobj()), rect.Right - rect.Left);
    SetChildLeft(GTK_WIDGET(edtCall->gobj()), allocation.x + rect.Left);
  }
  if (SameTextAscii(column.FieldName(), "qsl_via")) {
    SetChildWidth(GTK_WIDGET(edtQSLVia->gobj()), rect.Right - rect.Left);
    SetChildLeft(GTK_WIDGET(edtQSLVia->gobj()), allocation.x + rect.Left);
  }
}

// ---- search boxes ---------------------------------------------------------

void TfrmMain::edtCallEnter() {
  // Entering a box sorts the browse query by that box's column, then by date_to, before
  // refreshing.
  SetSQL(*dmData->qMain, "select * from qslmgrs order by call,date_to");
  RefreshGrid();
}

void TfrmMain::edtQSLViaEnter() {
  SetSQL(*dmData->qMain, "select * from qslmgrs order by qsl_via,date_to");
  RefreshGrid();
}

void TfrmMain::edtCallKeyUp(std::uint16_t& key, TShiftState) {
  // Only Enter (key code 13) triggers the search; other keys do nothing.
  if (key == 13) dmData->FindRecord("CALL", TSearchValue(EditText(edtCall)), true);
}

void TfrmMain::edtQSLViaKeyUp(std::uint16_t& key, TShiftState) {
  if (key == 13) dmData->FindRecord("QSL_VIA", TSearchValue(EditText(edtQSLVia)), true);
}

// ---- New, Edit, Delete ----------------------------------------------------

void TfrmMain::btnEditClick() {
  auto dialog = std::make_unique<TfrmNewManager>(this);
  dialog->SetCaption("Edit QSL manager");
  SetEditText(dialog->edtNCall, dmData->qMain->Fields(1).AsString());
  SetEditText(dialog->edtNManager, dmData->qMain->Fields(2).AsString());
  SetEditText(dialog->edtNDateTo, dmData->qMain->Fields(3).AsString());
  // The key and the three texts are read before trMain->Rollback, while qMain still has its
  // current row.
  const std::int64_t key = dmData->qMain->Fields(0).AsLargeInt();
  if (dialog->ShowModal() != mrOK) return;
  // The browse transaction ends before the work transaction starts.
  dmData->trMain->Rollback();
  const TEntryTexts texts = EntryTexts(*dialog);
  SetSQL(*dmData->Q, UpdateStatement(texts.call, texts.qslVia, texts.dateTo, key));
  dmData->trQ->StartTransaction();
  ExecTraced(*dmData->Q);
  dmData->trQ->Commit();
  RefreshGrid();
  // After the refresh, the cursor returns to the edited row by its key.
  dmData->FindRecord("id_qslmgrs", TSearchValue(key), true);
}

void TfrmMain::btnNewClick() {
  auto dialog = std::make_unique<TfrmNewManager>(this);
  dialog->SetCaption("New QSL manager");
  if (dialog->ShowModal() != mrOK) return;
  dmData->trMain->Rollback();
  const TEntryTexts texts = EntryTexts(*dialog);
  SetSQL(*dmData->Q, InsertStatement(texts.call, texts.qslVia, texts.dateTo));
  dmData->trQ->StartTransaction();
  ExecTraced(*dmData->Q);
  dmData->trQ->Commit();
  dmData->trQ->StartTransaction();
  // The new row's key is taken as the highest id, read in a short transaction that is rolled back
  // because it only reads.
  OpenTraced(*dmData->Q, "select max(id_qslmgrs) from qslmgrs");
  const std::int64_t key = dmData->Q->Fields(0).AsLargeInt();
  dmData->Q->Close();
  dmData->trQ->Rollback();
  RefreshGrid();
  dmData->FindRecord("id_qslmgrs", TSearchValue(key), true);
}

void TfrmMain::btnDeleteClick() {
  if (MessageDlgYesNo("Do you really eant to delete this record?", "Question ...") != mrYes) return;
  // The key is read first, before trMain->Rollback.
  auto deleteRow = [] {
    const std::int64_t key = dmData->qMain->Fields(0).AsLargeInt();
    dmData->trMain->Rollback();
    dmData->trQ->StartTransaction();
    ExecTraced(*dmData->Q, "delete from qslmgrs where id_qslmgrs = " + IntToStr(key));
  };
  // Whatever happened, the work transaction ends and the grid comes back.
  TryFinally(deleteRow, [this] {
    dmData->trQ->Commit();
    RefreshGrid();
  });
}

// ---- import and export ----------------------------------------------------

TExplodeArray TfrmMain::Explode(const std::string& separator, const std::string& text) {
  TExplodeArray pieces;
  // An empty separator returns the whole text as one piece. Otherwise Explode(";", "a;;b") gives
  // {"a","","b"}, "a;" gives {"a",""}, and "" gives {""}.
  if (separator.empty()) return {text};
  std::string::size_type start = 0;
  for (auto at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

namespace {

// Commits the import transaction. When SQLite refuses the commit (another
// program reading the file holds its lock), the import is rolled back, so that
// no lock stays behind and the next command finds no transaction open; the
// commit's error is the one reported. Should the rollback fail too, the
// transaction stays active.
void CommitImport() {
  try {
    dmData->trQ1->Commit();
  } catch (...) {
    try {
      dmData->trQ1->Rollback();
    } catch (...) {
      // The commit's error is reported.
    }
    // Rethrows the commit's exception, not any exception from the rollback.
    throw;
  }
}

}  // namespace

void TfrmMain::MenuItem2Click() {
  if (!dlgOpen.Execute(&Window())) return;
  // The reader (and its buffer) exists before the import transaction starts,
  // so that a failure to make it leaves no transaction behind.
  TTextFileReader file;
  // The browse transaction ends before the import transaction begins.
  dmData->trMain->SetActive(false);
  dmData->trQ1->StartTransaction();
  auto importLines = [&] {
    file.Open(dlgOpen.FileName);
    std::string line;
    while (!file.Eof()) {
      file.ReadLine(line);
      // A blank line holds no entry.
      if (line.empty()) continue;
      TExplodeArray pieces = Explode(";", line);
      // Short lines are padded with empty fields, so "a;b" inserts "a", "b", ""; fields after the
      // third are ignored.
      if (pieces.size() < 3) pieces.resize(3);
      ExecTraced(*dmData->Q1, InsertStatement(pieces[0], pieces[1], pieces[2]));
      // Each inserted line is echoed to standard output.
      WriteLineToStdout(line);
    }
  };
  // The lines inserted so far stay, whatever happened, unless the commit
  // itself fails. A file that never opened is not closed, so its own error is
  // the one reported.
  TryFinally(importLines, [&] {
    CommitImport();
    if (file.IsOpen()) file.Close();
  });
  dmData->ReopenBrowseQuery();
}

void TfrmMain::MenuItem3Click() {
  if (!dlgSave.Execute(&Window())) return;
  TTextFileWriter file;
  // The file is rewritten before TryFinally, so if this fails, controls are still enabled and
  // there is nothing to close.
  file.Rewrite(dlgSave.FileName);
  TSQLQuery& query = *dmData->qMain;
  query.DisableControls();
  auto writeRows = [&] {
    // Each row is written as fields 1 to 3 joined by ';', the same layout the import splits.
    query.First();
    while (!query.Eof()) {
      file.Write(query.Fields(1).AsStringView());
      file.WriteChar(';');
      file.Write(query.Fields(2).AsStringView());
      file.WriteChar(';');
      file.Write(query.Fields(3).AsStringView());
      file.WriteLn();
      query.Next();
    }
  };
  TryFinally(writeRows, [&] {
    query.EnableControls();
    file.Close();
  });
}

// ---- clean-up and closing ---------------------------------------------------

void TfrmMain::MenuItem7Click() {
  dmData->RemoveDupes();
}
void TfrmMain::MenuItem9Click() {
  dmData->RemoveSelfManaged();
}

void TfrmMain::btnCloseClick() {
  Close();
}
void TfrmMain::MenuItem5Click() {
  PerformClick(btnClose);
}

// ---- placement --------------------------------------------------------------

void TfrmMain::FormShow() {
  {
    // The settings object lives only inside this block and is released before RefreshGrid runs.
    TIniFile settings(SettingsFileName());
    if (settings.ReadBool(kMainSection, "Max", false)) {
      SetWindowState(TWindowState::wsMaximized);
    } else {
      // A missing size keeps the current size; a missing position defaults to 10, 10.
      SetWidth(settings.ReadInteger(kMainSection, "width", Width()));
      SetHeight(settings.ReadInteger(kMainSection, "height", Height()));
      SetTop(settings.ReadInteger(kMainSection, "top", 10));
      SetLeft(settings.ReadInteger(kMainSection, "left", 10));
    }
  }
  RefreshGrid();
}

void TfrmMain::FormClose(TCloseAction&) {
  TIniFile settings(SettingsFileName());
  // When the window is maximised, only Max is written, so the last saved size and position stay
  // for the next unmaximised start.
  if (WindowState() == TWindowState::wsMaximized) {
    settings.WriteBool(kMainSection, "Max", true);
  } else {
    settings.WriteInteger(kMainSection, "width", Width());
    settings.WriteInteger(kMainSection, "height", Height());
    settings.WriteInteger(kMainSection, "top", Top());
    settings.WriteInteger(kMainSection, "left", Left());
    settings.WriteBool(kMainSection, "Max", false);
  }
}
