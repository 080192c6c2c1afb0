#include "platform/forms/Application.h"

#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/forms/Controls.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Forms.h"
#include "platform/rtl/ExceptionHook.h"
#include "platform/rtl/ExceptionText.h"
#include "platform/rtl/FlagGuard.h"
#include "platform/rtl/MessageHook.h"
#include "platform/rtl/Resources.h"
#include "platform/rtl/SysUtils.h"

TApplication Application;

namespace {

// The message and a stack trace of the point where the exception is handled.
void WriteDebugReport(const TExceptionInfo& info, const char* heading) {
  std::fflush(stdout);
  std::string text =
      std::string(heading) + " " + info.ClassName + ": " + info.Message + "\n" + "Stack trace:\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
  void* frames[64];
  int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, STDOUT_FILENO);
}

// Loads each image of an ICO file on its own, so that every size is kept.
std::vector<Glib::RefPtr<Gdk::Pixbuf>> LoadIconImages(const std::string& ico) {
  std::vector<Glib::RefPtr<Gdk::Pixbuf>> images;
  auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(ico[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(ico[at + 1])) << 8;
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (ico.size() < 6) return images;
  unsigned count = u16(4);
  for (unsigned i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); ++i) {
    size_t entry = 6 + 16 * i;
    size_t size = u32(entry + 8), offset = u32(entry + 12);
    if (offset + size > ico.size()) continue;
    std::string image = ico.substr(offset, size);
    // A PNG image stands as it is; a bitmap is wrapped in an icon file of its own.
    const bool png = image.compare(0, 4, "\x89PNG") == 0;
    if (!png) {
      image = ico.substr(0, 4) + std::string("\x01\x00", 2) + ico.substr(entry, 12) +
              std::string("\x16\x00\x00\x00", 4) + image;  // the image at offset 22
    }
    try {
      auto loader = Gdk::PixbufLoader::create(png ? "png" : "ico");
      loader->write(reinterpret_cast<const guint8*>(image.data()), image.size());
      loader->close();
      if (auto pixbuf = loader->get_pixbuf()) images.push_back(pixbuf);
    } catch (const Glib::Error&) {
      // An image the loader cannot read is left out.
    }
  }
  return images;
}

}  // namespace

std::string DefaultErrorBoxText(const std::string& message) {
  std::string text = message;
  if (!text.empty() && text.back() != '.') text += '.';
  return text + "\n\n" + "Press OK to ignore and risk data corruption.\n" +
         "Press Cancel to kill the program.";
}

TApplication::~TApplication() = default;

void TApplication::Initialize(int& argc, char**& argv) {
  // A write to a pipe whose reader has gone (SIGPIPE) or past the limit on
  // the size of a file (SIGXFSZ, "ulimit -f") fails with its error (EPIPE,
  // EFBIG) instead of ending the program, and reaches the user as any failed
  // write does. GTK 2's initialisation ignores SIGPIPE as well; the program
  // does not rely on it.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (!kit_) kit_ = std::make_unique<Gtk::Main>(argc, argv);
  RegisterControlTypes();
  Glib::add_exception_handler([this] {
    try {
      throw;
    } catch (...) {
      HandleException();
    }
  });
  SetExceptionHandler([this] { HandleException(); });
  SetShowMessageHandler(ShowInformationBox);
  if (const TResource* icon = FindResource("MAINICON"); icon && icon->Type == "ICO")
    Icons = LoadIconImages(icon->Value);
  initialized_ = true;
}

void TApplication::Run() {
  if (mainForm_) {
    if (!Icons.empty()) mainForm_->Window().set_icon_list(Icons);
    mainForm_->Show();
  }
  if (!terminated_) Gtk::Main::run();
}

void TApplication::SetMainForm(TForm* form) {
  mainForm_ = form;
  form->SubscribeMainWindowClosed([this] { Terminate(); });
}

void TApplication::Terminate() {
  terminated_ = true;
  if (Gtk::Main::level() > 0) Gtk::Main::quit();
}

void TApplication::FreeOwnedObjects() {
  while (!owned_.empty()) {
    auto destroy = std::move(owned_.back().destroy);
    owned_.pop_back();
    destroy();
  }
  mainForm_ = nullptr;
}

void TApplication::Halt(int exitCode) {
  FreeOwnedObjects();
  std::fflush(stdout);
  if (OnHalt) OnHalt(exitCode);
  std::_Exit(exitCode);
}

bool TApplication::ShowErrorBox(const std::string& text) {
  Gtk::MessageDialog box(ValidUtf8ForDisplay(text), false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_NONE,
                         true);
  box.set_title(ValidUtf8ForDisplay(ApplicationName()));
  box.add_button("OK", Gtk::RESPONSE_OK);
  box.add_button("Cancel", Gtk::RESPONSE_CANCEL);
  box.set_default_response(Gtk::RESPONSE_OK);
  return box.run() == Gtk::RESPONSE_OK;
}

void TApplication::HandleException() {
  std::exception_ptr e = std::current_exception();
  TExceptionInfo info = DescribeException(e);
  if (handling_) {
    WriteDebugReport(info, "Exception while handling an exception:");
    Halt(0);
  }
  TFlagGuard handling(handling_);
  if (info.Silent) return;
  WriteDebugReport(info, "Unhandled exception");
  if (!initialized_ || terminated_) {
    std::string line = info.ClassName + ": " + info.Message + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
    return;
  }
  if (!ShowErrorBox(DefaultErrorBoxText(info.Message))) Halt(0);
}

void TApplication::HandleStartupException() {
  WriteDebugReport(DescribeException(std::current_exception()), "Exception at start-up");
  HandleException();
  Halt(217);
}
