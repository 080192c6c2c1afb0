// The main window: the browse grid with its two search boxes, the New, Edit,
// Delete and Close buttons, and the File menu with import, export and the
// two clean-up commands.
#pragma once

#include <string>
#include <vector>

#include "platform/forms/DBGrids.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Forms.h"

using TExplodeArray = std::vector<std::string>;

class TfrmMain : public TForm {
 public:
  TfrmMain();
  ~TfrmMain() override;

  Gtk::Button* btnClose;
  Gtk::Button* btnNew;
  Gtk::Button* btnEdit;
  Gtk::Button* btnDelete;
  TDBGrid* dbgrdQSL;
  Gtk::Entry* edtQSLVia;
  Gtk::Entry* edtCall;
  Gtk::Menu* MainMenu1;
  Gtk::MenuItem* MenuItem1;
  Gtk::MenuItem* MenuItem2;
  Gtk::MenuItem* MenuItem3;
  Gtk::MenuItem* MenuItem4;
  Gtk::MenuItem* MenuItem5;
  TOpenDialog dlgOpen;
  Gtk::MenuItem* MenuItem6;
  Gtk::MenuItem* MenuItem7;
  Gtk::MenuItem* MenuItem8;
  Gtk::MenuItem* MenuItem9;
  Gtk::Layout* Panel1;
  Gtk::Layout* Panel2;
  TSaveDialog dlgSave;

  // Reopens the browse query in a fresh browse transaction and lays out the
  // grid's columns: key hidden, the other three 200 pixels wide.
  void RefreshGrid();
  // Splits a text at every occurrence of the separator.
  TExplodeArray Explode(const std::string& separator, const std::string& text);

  // Handlers bound by name from the window's description.
  void FormShow();
  void FormClose(TCloseAction& action);
  void btnCloseClick();
  void btnNewClick();
  void btnEditClick();
  void btnDeleteClick();
  void dbgrdQSLDblClick();
  void dbgrdQSLDrawColumnCell(const TRect& rect, int dataCol, TColumn& column, int state);
  void edtCallEnter();
  void edtQSLViaEnter();
  void edtCallKeyUp(std::uint16_t& key, TShiftState shift);
  void edtQSLViaKeyUp(std::uint16_t& key, TShiftState shift);
  void MenuItem2Click();
  void MenuItem3Click();
  void MenuItem5Click();
  void MenuItem7Click();
  void MenuItem9Click();

 private:
  class GridColumns;
  std::unique_ptr<TDBGrid> grid_;
  std::unique_ptr<GridColumns> gridColumns_;
};

extern TfrmMain* frmMain;

// The settings file: configuration base + application name + ".cfg".
std::string SettingsFileName();
