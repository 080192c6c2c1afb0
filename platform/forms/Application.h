// The application object: initialisation, creation of windows and modules,
// the event loop, and the default handling of every uncaught exception.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/db/DataLinks.h"

class TForm;

class TApplication {
 public:
  TApplication() = default;
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Readies the window toolkit (taking its options from the command line),
  // loads "MAINICON" as the application icon, installs HandleException as the
  // handler of exceptions that escape toolkit callbacks and sets the
  // initialised flag.
  void Initialize(int& argc, char**& argv);

  // Creates a window or module: sets the reference, runs its creation code,
  // and takes ownership. The first window created becomes the main window,
  // whose closing ends the run.
  // On failure the object is destroyed, the reference reset and the
  // exception passed on.
  template <class T>
  void CreateForm(T*& reference);

  // Shows the main window and dispatches events until Terminate.
  void Run();
  void Terminate();

  // The default error handling for the exception being handled (call from
  // inside a catch block).
  void HandleException();
  // The path for an exception that escaped the creation of the start-up
  // objects: report, box, then the exit code 217 after OK.
  [[noreturn]] void HandleStartupException();

  // Ends the program at once: frees the owned objects in reverse order of
  // their creation and exits with the code. Tests replace the final exit.
  [[noreturn]] void Halt(int exitCode);
  std::function<void(int)> OnHalt;

  // Frees the owned objects in reverse order of creation (the program's end).
  void FreeOwnedObjects();

  // The application icon's images, largest first (empty before Initialize).
  std::vector<Glib::RefPtr<Gdk::Pixbuf>> Icons;

 private:
  struct Owned {
    std::function<void()> destroy;
  };
  void Own(std::function<void()> destroy) { owned_.push_back({std::move(destroy)}); }
  void SetMainForm(TForm* form);
  bool ShowErrorBox(const std::string& text);

  std::unique_ptr<Gtk::Main> kit_;
  bool initialized_ = false;
  bool terminated_ = false;
  bool handling_ = false;
  TForm* mainForm_ = nullptr;
  std::vector<Owned> owned_;
};

extern TApplication Application;

// Builds the text of the default error box from an exception's message.
std::string DefaultErrorBoxText(const std::string& message);

// Creation of modules and windows: once an object is built, the links between
// components still pending are resolved; a class with a DoCreate() step (its
// create handler, as the data module has) then runs it.
template <class T>
concept HasCreateStages = requires(T t) {
  t.DoCreate();
};

template <class T>
void TApplication::CreateForm(T*& reference) {
  auto object = std::make_unique<T>();
  reference = object.get();
  try {
    ResolvePendingLinks();
    if constexpr (HasCreateStages<T>) object->DoCreate();
  } catch (...) {
    reference = nullptr;
    throw;
  }
  if constexpr (std::is_base_of_v<TForm, T>) {
    if (!mainForm_) SetMainForm(object.get());
  }
  T* raw = object.release();
  T** ref = &reference;
  Own([raw, ref] {
    if (*ref == raw) *ref = nullptr;
    delete raw;
  });
}
