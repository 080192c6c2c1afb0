// Message boxes and file dialogs.
#pragma once

#include <string>

#include "platform/forms/Forms.h"

// The plain message box: modal, information icon, empty title, the message as
// its only text, one OK button.
void ShowInformationBox(const std::string& message);

// A modal question box with Yes and No (Yes the default) and the question
// icon; returns mrYes, mrNo, or mrCancel for Escape and the close box.
int MessageDlgYesNo(const std::string& text, const std::string& title);

// A file dialog: the chosen name gets the default extension when it has none
// and names no existing file. No question before an existing file is
// overwritten.
class TFileDialog {
 public:
  explicit TFileDialog(bool save) : save_(save) {}
  std::string DefaultExt;  // with its ".", e.g. ".csv"
  std::string Filter;      // a single pattern, e.g. "*.csv"
  int FilterIndex = 0;
  std::string FileName;
  // Runs the dialog over the window; true when the user chose a file.
  bool Execute(Gtk::Window* parent = nullptr);

 private:
  bool save_;
};

class TOpenDialog : public TFileDialog {
 public:
  TOpenDialog() : TFileDialog(false) {}
};

class TSaveDialog : public TFileDialog {
 public:
  TSaveDialog() : TFileDialog(true) {}
};
