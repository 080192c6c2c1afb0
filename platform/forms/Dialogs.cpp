/*
 * Shows modal message and question boxes and runs the GTK file chooser for TFileDialog. The
 * toolkit's responses become the mr* results, and the chosen path is stored in FileName.
 */
#include "platform/forms/Dialogs.h"

#include "platform/rtl/SysUtils.h"

void ShowInformationBox(const std::string& message) {
  Gtk::MessageDialog box(ValidUtf8ForDisplay(message), false, Gtk::MESSAGE_INFO, Gtk::BUTTONS_OK,
                         true);
  // GTK would otherwise title the box with the program's name.
  box.set_title("");
  box.run();
}

int MessageDlgYesNo(const std::string& text, const std::string& title) {
  Gtk::MessageDialog box(ValidUtf8ForDisplay(text), false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_NONE,
                         true);
  box.set_title(ValidUtf8ForDisplay(title));
  box.add_button("Yes", Gtk::RESPONSE_YES);
  box.add_button("No", Gtk::RESPONSE_NO);
  box.set_default_response(Gtk::RESPONSE_YES);
  // Only the two buttons' responses are mapped. Escape, the close box and any other response fall
  // to mrCancel.
  switch (box.run()) {
    case Gtk::RESPONSE_YES:
      return mrYes;
    case Gtk::RESPONSE_NO:
      return mrNo;
    default:
      return mrCancel;
  }
}

namespace {
// Looks only at the text after the last slash, so a dot in a directory name does not count. For
// example, "/a.b/report" gives "report", which has no dot, so the result is false.
bool HasExtension(const std::string& path) {
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.find('.') != std::string::npos;
}
}  // namespace

bool TFileDialog::Execute(Gtk::Window* parent) {
  Gtk::FileChooserDialog dialog(
      save_ ? "Save file" : "Open file",
      save_ ? Gtk::FILE_CHOOSER_ACTION_SAVE : Gtk::FILE_CHOOSER_ACTION_OPEN);
  if (parent) dialog.set_transient_for(*parent);
  dialog.add_button(Gtk::Stock::CANCEL, Gtk::RESPONSE_CANCEL);
  dialog.add_button(save_ ? Gtk::Stock::SAVE : Gtk::Stock::OPEN, Gtk::RESPONSE_ACCEPT);
  dialog.set_default_response(Gtk::RESPONSE_ACCEPT);
  dialog.set_do_overwrite_confirmation(false);
  dialog.set_local_only(true);
  if (!Filter.empty()) {
    Gtk::FileFilter filter;
    filter.set_name(Filter);
    filter.add_pattern(Filter);
    dialog.add_filter(filter);
  }
  // A non-empty FileName is preselected, so running the dialog again starts from the last choice.
  if (!FileName.empty()) dialog.set_filename(FileName);
  if (dialog.run() != Gtk::RESPONSE_ACCEPT) return false;
  std::string chosen = dialog.get_filename();
  if (chosen.empty()) return false;
  // With DefaultExt ".csv", a chosen "/tmp/report" that does not exist becomes "/tmp/report.csv".
  // An existing "/tmp/report" is kept as it is.
  if (!DefaultExt.empty() && !HasExtension(chosen) && !FileExists(chosen)) chosen += DefaultExt;
  FileName = chosen;
  return true;
}
