/*
 * Builds the editor dialog for one QSL manager. It fetches the buttons, the three entries and the
 * labels from the description, and makes Button1 close the dialog with mrOK and Button2 with
 * mrCancel. Button1 is the active control at construction, but FormShow moves the focus to the
 * call entry. Once the window is realised, its frame is limited to border, title and menu, and to
 * moving and closing.
 */
#include "ui/fNewManager.h"

TfrmNewManager* frmNewManager = nullptr;

TfrmNewManager::TfrmNewManager(TForm* owner)
    : TForm("TfrmNewManager", {{"FormShow", TNotifyHandler([this] { FormShow(); })}}, owner) {
  Button1 = Widget<Gtk::Button>("Button1");
  Button2 = Widget<Gtk::Button>("Button2");
  edtNDateTo = Widget<Gtk::Entry>("edtNDateTo");
  edtNManager = Widget<Gtk::Entry>("edtNManager");
  edtNCall = Widget<Gtk::Entry>("edtNCall");
  Label1 = Widget<Gtk::Label>("Label1");
  Label2 = Widget<Gtk::Label>("Label2");
  Label3 = Widget<Gtk::Label>("Label3");
  SetButtonModalResult(Button1, mrOK);
  SetButtonModalResult(Button2, mrCancel);
  SetActiveControl(Button1);
  SetTabOrder(Widget<Gtk::Container>("client"),
              {edtNCall, edtNManager, edtNDateTo, Button1, Button2});
  // A dialog frame: fixed size, a close box and no minimise or maximise button.
  Window().signal_realize().connect([this] {
    auto gdk = Window().get_window();
    gdk->set_decorations(Gdk::DECOR_BORDER | Gdk::DECOR_TITLE | Gdk::DECOR_MENU);
    gdk->set_functions(Gdk::FUNC_MOVE | Gdk::FUNC_CLOSE);
  });
}

void TfrmNewManager::FormShow() {
  edtNCall->grab_focus();
}
