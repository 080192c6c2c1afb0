// The entry editor: call sign, manager and "Date to:" in upper-case boxes,
// left with OK (modal result 1) or Cancel (2).
#pragma once

#include "platform/forms/Forms.h"

class TfrmNewManager : public TForm {
 public:
  explicit TfrmNewManager(TForm* owner = nullptr);

  Gtk::Button* Button1;
  Gtk::Button* Button2;
  Gtk::Entry* edtNDateTo;
  Gtk::Entry* edtNManager;
  Gtk::Entry* edtNCall;
  Gtk::Label* Label1;
  Gtk::Label* Label2;
  Gtk::Label* Label3;

  void FormShow();
};

// The start-up instance; never shown.
extern TfrmNewManager* frmNewManager;
