// Windows built from stored descriptions (GtkBuilder XML registered as a
// resource under the class name), with their event handlers bound by name.
// A description's window may be a "TFormWindow": a GtkWindow with a stored
// position ("left", "top") that it takes before it is first shown.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/Events.h"
#include "platform/rtl/SysUtils.h"

// Modal results.
enum TModalResult : int { mrNone = 0, mrOK = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };

class TForm {
 public:
  // Builds the window from the resource named after the class and binds the
  // handlers that the description names from `handlers`. A handler name that
  // the class does not have is an error.
  TForm(const std::string& className, const std::map<std::string, THandler>& handlers,
        TForm* owner = nullptr);
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  const std::string& ClassName() const { return className_; }
  Gtk::Window& Window() { return *window_; }

  // A component of the description; throws when it is missing.
  template <class W>
  W* Widget(const std::string& id) {
    W* w = nullptr;
    builder_->get_widget(id, w);
    if (!w) throw Exception(className_ + ": component \"" + id + "\" not found");
    return w;
  }
  GtkWidget* RawWidget(const std::string& id);

  std::string Caption() const;
  void SetCaption(const std::string& caption);

  // Width and Height are the client area below the menu bar; Left and Top the
  // window's position as the window toolkit moves it and reports it.
  int Width() const;
  int Height() const;
  int Left() const;
  int Top() const;
  void SetWidth(int width);
  void SetHeight(int height);
  void SetLeft(int left);
  void SetTop(int top);
  TWindowState WindowState() const;
  void SetWindowState(TWindowState state);

  // Runs the show handler, then shows the window. An exception of the show
  // handler goes to the default error handling and the window shows anyway.
  void Show();
  // Shows the window modally over its owner and runs a nested loop until the
  // modal result is set; returns it. The window is hidden afterwards.
  int ShowModal();
  void SetModalResult(int result);
  // Runs the close handler; when it raises, the window stays open and the
  // exception goes on. A main window is then freed (the handler's action
  // starts as caFree) and its subscriber told; any other window is hidden.
  void Close();
  // Makes this a main window whose closing the subscriber learns of (the
  // application ends its run then).
  void SubscribeMainWindowClosed(std::function<void()> closed);
  bool Visible() const;

  // Gives a button a modal result: clicking it sets the form's.
  void SetButtonModalResult(Gtk::Button* button, int result);
  // The control that has the focus when the window is first shown.
  void SetActiveControl(Gtk::Widget* control) { activeControl_ = control; }

 protected:
  Glib::RefPtr<Gtk::Builder> builder_;

 private:
  void UpdateClientRequest();
  int MenuBarHeight() const;

  std::string className_;
  TForm* owner_;
  std::unique_ptr<Gtk::Window> window_;  // a builder's toplevel belongs to its taker
  Gtk::MenuBar* menuBar_ = nullptr;
  Gtk::Widget* activeControl_ = nullptr;
  TNotifyHandler onShow_;
  TCloseHandler onClose_;
  std::function<void()> onMainWindowClosed_;
  TWindowState requestedState_ = TWindowState::wsNormal;
  int modalResult_ = mrNone;
  bool inModalLoop_ = false;
  int clientWidth_ = 0, clientHeight_ = 0;
  std::vector<std::unique_ptr<THandler>> boundHandlers_;
  friend struct HandlerBinding;
};

// The order in which Tab moves through a container's controls.
void SetTabOrder(Gtk::Container* container, std::initializer_list<Gtk::Widget*> order);

// A click of the button as the user would make it: its click handler runs.
void PerformClick(Gtk::Button* button);
