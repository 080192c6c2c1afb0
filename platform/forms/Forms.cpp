/*
 * Builds a window from the builder description stored under a class name and binds the
 * description's handler names to the class's handler map. It keeps the client size apart from the
 * menu bar and runs showing, modal loops and closing. The constructor loads the resource, takes
 * the window "form", binds signals through HandlerBinding, then sets sizes, the stored position
 * and the delete and configure handlers. While ShowModal pumps events, both the close box and
 * Close end the loop through the modal result. The TFormWindow type lets a description store a
 * starting position.
 */
#include "platform/forms/Forms.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <exception>

#include "platform/forms/Controls.h"
#include "platform/rtl/ExceptionHook.h"
#include "platform/rtl/FlagGuard.h"
#include "platform/rtl/Resources.h"
#include "platform/rtl/TryFinally.h"

namespace {

// Alt is read from GDK_MOD1_MASK.
TShiftState ShiftOf(guint state) {
  return {(state & GDK_SHIFT_MASK) != 0, (state & GDK_CONTROL_MASK) != 0,
          (state & GDK_MOD1_MASK) != 0};
}

// The virtual key code of a key event, as the handlers know them.
std::uint16_t VirtualKeyOf(guint keyval) {
  switch (keyval) {
    case GDK_Return:
    case GDK_KP_Enter:
    case GDK_ISO_Enter:
      return 13;
    case GDK_Escape:
      return 27;
    case GDK_Tab:
    case GDK_ISO_Left_Tab:
      return 9;
    case GDK_BackSpace:
      return 8;
    case GDK_space:
      return 32;
    default:
      break;
  }
  // Lower-case letters fold to their upper-case codes. For example, GDK_b gives 1 + 'A' = 66, the
  // same as 'B'.
  if (keyval >= GDK_a && keyval <= GDK_z) return static_cast<std::uint16_t>(keyval - GDK_a + 'A');
  // Upper-case letter and digit keyvals already equal their character codes.
  if (keyval >= GDK_A && keyval <= GDK_Z) return static_cast<std::uint16_t>(keyval);
  if (keyval >= GDK_0 && keyval <= GDK_9) return static_cast<std::uint16_t>(keyval);
  // Any other keyval is passed on cut to its low 16 bits.
  return static_cast<std::uint16_t>(keyval & 0xFFFF);
}

// data points at a handler copy owned by the form's boundHandlers_, so it lives as long as the
// form.
void NotifyTrampoline(GtkWidget*, gpointer data) {
  Guarded([data] { (*static_cast<TNotifyHandler*>(data))(); });
}

gboolean KeyTrampoline(GtkWidget*, GdkEventKey* event, gpointer data) {
  Guarded([data, event] {
    std::uint16_t key = VirtualKeyOf(event->keyval);
    (*static_cast<TKeyHandler*>(data))(key, ShiftOf(event->state));
  });
  // FALSE lets the key event go on to other handlers and the widget's default handling.
  return FALSE;
}

// info is the emitter's TDrawCellInfo. Its Column is dereferenced, so it must be set.
void DrawCellTrampoline(GtkWidget*, gpointer info, gpointer data) {
  Guarded([data, info] {
    auto* cell = static_cast<TDrawCellInfo*>(info);
    (*static_cast<TDrawColumnCellHandler*>(data))(cell->Rect, cell->DataCol, *cell->Column,
                                                  cell->State);
  });
}

// "TFormWindow": the window of a description that stores a position ("left"
// and "top"), which the window takes before it is first shown.
struct TFormWindow {
  GtkWindow parent;
  gint left, top;
  gboolean placed;  // a position was stored
};
struct TFormWindowClass {
  GtkWindowClass parent_class;
};
G_DEFINE_TYPE(TFormWindow, t_form_window, GTK_TYPE_WINDOW)
#define T_TYPE_FORM_WINDOW (t_form_window_get_type())
#define T_FORM_WINDOW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), T_TYPE_FORM_WINDOW, TFormWindow))

enum { FORM_PROP_0, FORM_PROP_LEFT, FORM_PROP_TOP };

// Setting either property marks the window as placed. A description that gives only "left" still
// moves the window, with top left at 0.
void t_form_window_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  TFormWindow* self = T_FORM_WINDOW(object);
  if (id == FORM_PROP_LEFT) {
    self->left = g_value_get_int(value);
  } else if (id == FORM_PROP_TOP) {
    self->top = g_value_get_int(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  self->placed = TRUE;
}

void t_form_window_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  TFormWindow* self = T_FORM_WINDOW(object);
  if (id == FORM_PROP_LEFT)
    g_value_set_int(value, self->left);
  else if (id == FORM_PROP_TOP)
    g_value_set_int(value, self->top);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void t_form_window_class_init(TFormWindowClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = t_form_window_set_property;
  object->get_property = t_form_window_get_property;
  // No construct flag, so set_property runs only for values the description actually sets.
  // Otherwise placed stays FALSE.
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE);
  g_object_class_install_property(
      object, FORM_PROP_LEFT,
      g_param_spec_int("left", "Left", "Stored left edge", G_MININT, G_MAXINT, 0, flags));
  g_object_class_install_property(
      object, FORM_PROP_TOP,
      g_param_spec_int("top", "Top", "Stored top edge", G_MININT, G_MAXINT, 0, flags));
}

// GObject zero-fills the instance, so placed starts FALSE and left and top start at 0.
void t_form_window_init(TFormWindow*) {}

// A handler's copy, its function copied on its own first: copying the
// function may fail for want of memory, and the C++ library takes a variant
// of functions as never empty, so a variant whose copy failed half-way would
// be taken down as if it held one.
std::unique_ptr<THandler> CopyOf(const THandler& handler) {
  return std::visit(
      [](const auto& function) {
        auto copy = function;
        return std::make_unique<THandler>(std::move(copy));
      },
      handler);
}

}  // namespace

// Carries the form and its handler map through the builder's C callback as the data pointer.
struct HandlerBinding {
  TForm* form;
  const std::map<std::string, THandler>* handlers;
  // The first exception of a binding, passed on as it is once the builder
  // returns (a failed allocation stays one).
  std::exception_ptr error;

  // Exceptions are caught here rather than unwinding through the builder's C code. Later bindings
  // are still tried, but only the first error is kept.
  static void Connect(GtkBuilder*, GObject* object, const gchar* signal, const gchar* handlerName,
                      GObject*, GConnectFlags flags, gpointer data) {
    auto* self = static_cast<HandlerBinding*>(data);
    try {
      self->Bind(object, signal, handlerName, flags);
    } catch (...) {
      if (!self->error) self->error = std::current_exception();
    }
  }

  void Bind(GObject* object, const std::string& signal, const std::string& name,
            GConnectFlags flags) {
    auto found = handlers->find(name);
    if (found == handlers->end())
      throw Exception(form->ClassName() + ": the description binds \"" + name +
                      "\", which the class does not have");
    auto wrong = [&] {
      return Exception(form->ClassName() + ": \"" + name + "\" cannot serve the event \"" + signal +
                       "\"");
    };
    const THandler& handler = found->second;
    // The window's show and delete-event handlers are not connected as signals. They are stored in
    // onShow_ and onClose_, which Show and Close call themselves.
    if (object == G_OBJECT(form->window_->gobj()) && signal == "show") {
      if (!std::holds_alternative<TNotifyHandler>(handler)) throw wrong();
      form->onShow_ = std::get<TNotifyHandler>(handler);
      return;
    }
    if (object == G_OBJECT(form->window_->gobj()) && signal == "delete-event") {
      if (!std::holds_alternative<TCloseHandler>(handler)) throw wrong();
      form->onClose_ = std::get<TCloseHandler>(handler);
      return;
    }
    // No destroy notify is passed, because boundHandlers_ owns the copy whose address becomes the
    // signal data.
    auto& stored = form->boundHandlers_.emplace_back(CopyOf(handler));
    // The signal name decides the handler kind. key-release-event takes a TKeyHandler,
    // draw-column-cell takes a TDrawColumnCellHandler, and every other signal takes a
    // TNotifyHandler. So binding "clicked" to a key handler throws.
    if (signal == "key-release-event") {
      auto* h = std::get_if<TKeyHandler>(stored.get());
      if (!h) throw wrong();
      g_signal_connect_data(object, signal.c_str(), G_CALLBACK(KeyTrampoline), h, nullptr, flags);
    } else if (signal == "draw-column-cell") {
      auto* h = std::get_if<TDrawColumnCellHandler>(stored.get());
      if (!h) throw wrong();
      g_signal_connect_data(object, signal.c_str(), G_CALLBACK(DrawCellTrampoline), h, nullptr,
                            flags);
    } else {
      auto* h = std::get_if<TNotifyHandler>(stored.get());
      if (!h) throw wrong();
      g_signal_connect_data(object, signal.c_str(), G_CALLBACK(NotifyTrampoline), h, nullptr,
                            flags);
    }
  }
};

TForm::TForm(const std::string& className, const std::map<std::string, THandler>& handlers,
             TForm* owner)
    : className_(className), owner_(owner) {
  // Control types and the form window type are registered before parsing, so the builder can
  // resolve their class names in the description.
  RegisterControlTypes();
  g_type_ensure(T_TYPE_FORM_WINDOW);
  const TResource* description = FindResource(className);
  if (!description) throw Exception("Resource \"" + className + "\" not found");
  builder_ = Gtk::Builder::create();
  builder_->add_from_string(description->Value);
  Gtk::Window* window = nullptr;
  builder_->get_widget("form", window);
  window_.reset(window);
  if (!window_) throw Exception(className + ": the description holds no window \"form\"");
  // Looked up first so that a description without a menu bar simply leaves menuBar_ unset.
  if (builder_->get_object("menubar")) builder_->get_widget("menubar", menuBar_);

  // Focusable panels let Tab go on into their controls.
  GSList* objects = gtk_builder_get_objects(builder_->gobj());
  // Only GtkLayout panels that can take focus are changed.
  for (GSList* o = objects; o; o = o->next)
    if (GTK_IS_LAYOUT(o->data) && gtk_widget_get_can_focus(GTK_WIDGET(o->data)))
      LetTabEnterPanel(GTK_WIDGET(o->data));
  // Only the list is freed; the builder keeps the objects.
  g_slist_free(objects);

  HandlerBinding binding{this, &handlers, {}};
  gtk_builder_connect_signals_full(builder_->gobj(), &HandlerBinding::Connect, &binding);
  // Rethrown once the builder has returned, so the first failure surfaces with its own type.
  if (binding.error) std::rethrow_exception(binding.error);

  // The description's default size is the client area; the window is taller
  // by its menu bar.
  int w = 0, h = 0;
  // For example, a default of 400x300 with a 25-pixel menu bar keeps a client size of 400x300 and
  // asks for a 400x325 window.
  window_->get_default_size(w, h);
  clientWidth_ = w;
  clientHeight_ = h;
  window_->set_default_size(w, h + MenuBarHeight());
  // The stored position, taken before the window is first shown; the show
  // handler may move the window on from there.
  if (G_TYPE_CHECK_INSTANCE_TYPE(window_->gobj(), T_TYPE_FORM_WINDOW)) {
    TFormWindow* stored = T_FORM_WINDOW(window_->gobj());
    if (stored->placed) window_->move(stored->left, stored->top);
  }
  if (window_->get_resizable()) {
    // The controls ask for no minimum: a smaller window clips them.
    Gdk::Geometry geometry{};
    geometry.min_width = 1;
    geometry.min_height = 1;
    window_->set_geometry_hints(*window_, geometry, Gdk::HINT_MIN_SIZE);
  }

  // Always returns true, so GTK never destroys the window itself. In a modal loop the close box
  // gives mrCancel; otherwise it goes through Close and its handler.
  window_->signal_delete_event().connect([this](GdkEventAny*) {
    Guarded([this] {
      if (inModalLoop_)
        SetModalResult(mrCancel);
      else
        Close();
    });
    return true;
  });
  // Connected before the default handler. A 325-pixel-high window with a 25-pixel menu bar gives a
  // client height of 300.
  window_->signal_configure_event().connect(
      [this](GdkEventConfigure* event) {
        clientWidth_ = event->width;
        clientHeight_ = event->height - MenuBarHeight();
        return false;
      },
      false);
}

TForm::~TForm() {
  if (window_) window_->hide();
}

// Throws both for a missing id and for an object that is not a widget.
GtkWidget* TForm::RawWidget(const std::string& id) {
  GObject* object = gtk_builder_get_object(builder_->gobj(), id.c_str());
  if (!object || !GTK_IS_WIDGET(object))
    throw Exception(className_ + ": component \"" + id + "\" not found");
  return GTK_WIDGET(object);
}

std::string TForm::Caption() const {
  return window_->get_title();
}
void TForm::SetCaption(const std::string& caption) {
  window_->set_title(ValidUtf8ForDisplay(caption));
}

int TForm::MenuBarHeight() const {
  // Without a menu bar the client and window heights are equal.
  if (!menuBar_) return 0;
  GtkRequisition req{0, 0};
  gtk_widget_size_request(GTK_WIDGET(menuBar_->gobj()), &req);
  return req.height;
}

int TForm::Width() const {
  return clientWidth_;
}
int TForm::Height() const {
  return clientHeight_;
}

int TForm::Left() const {
  int x = 0, y = 0;
  window_->get_position(x, y);
  return x;
}

int TForm::Top() const {
  int x = 0, y = 0;
  window_->get_position(x, y);
  return y;
}

void TForm::UpdateClientRequest() {
  // Worked out in a wider type (the menu bar's height on top of a client
  // height near the largest int would overflow) and handed to the toolkit as
  // the nearest size it accepts: from 1 to the largest size of a native
  // window, 32767 pixels.
  auto accepted = [](std::int64_t size) {
    // For example, a client height near the largest int plus a 25-pixel menu bar is clamped to
    // 32767, and a width of 0 becomes 1.
    return static_cast<int>(std::clamp<std::int64_t>(size, 1, 32767));
  };
  const int w = accepted(clientWidth_);
  const int h = accepted(std::int64_t{clientHeight_} + MenuBarHeight());
  window_->set_default_size(w, h);
  window_->resize(w, h);
}

void TForm::SetWidth(int width) {
  // Sizes below 1 are raised to 1 before they are stored.
  clientWidth_ = std::max(width, 1);
  UpdateClientRequest();
}

void TForm::SetHeight(int height) {
  clientHeight_ = std::max(height, 1);
  UpdateClientRequest();
}

void TForm::SetLeft(int left) {
  // The other coordinate is read back from the window, so only one edge moves.
  window_->move(left, Top());
}
void TForm::SetTop(int top) {
  window_->move(Left(), top);
}

TWindowState TForm::WindowState() const {
  auto gdk = window_->get_window();
  // Before the window is realized there is no GdkWindow, so the last requested state is reported.
  if (!gdk) return requestedState_;
  auto state = gdk->get_state();
  // Maximized is tested first, so a window both maximized and iconified reports wsMaximized.
  if (state & Gdk::WINDOW_STATE_MAXIMIZED) return TWindowState::wsMaximized;
  if (state & Gdk::WINDOW_STATE_ICONIFIED) return TWindowState::wsMinimized;
  return TWindowState::wsNormal;
}

void TForm::SetWindowState(TWindowState state) {
  requestedState_ = state;
  switch (state) {
    case TWindowState::wsMaximized:
      window_->maximize();
      break;
    case TWindowState::wsMinimized:
      window_->iconify();
      break;
    case TWindowState::wsNormal:
      // Normal undoes both maximizing and iconifying.
      window_->unmaximize();
      window_->deiconify();
      break;
  }
}

bool TForm::Visible() const {
  return window_->get_visible();
}

void TForm::Show() {
  // The active control first, so that the show handler can move the focus on.
  if (activeControl_ && !window_->get_visible()) window_->set_focus(*activeControl_);
  // Errors from the show handler are handed to HandleCurrentException, and the window is shown
  // anyway.
  if (onShow_) {
    try {
      onShow_();
    } catch (...) {
      HandleCurrentException();
    }
  }
  window_->show();
}

void TForm::SetModalResult(int result) {
  modalResult_ = result;
}

int TForm::ShowModal() {
  // The result is reset so that a value left from an earlier run does not end the loop at once.
  modalResult_ = mrNone;
  if (owner_) window_->set_transient_for(owner_->Window());
  window_->set_modal(true);
  window_->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  // The loop pumps events until SetModalResult stores a value other than mrNone. The window is
  // hidden even when the loop throws.
  TryFinally(
      [this] {
        TFlagGuard modal(inModalLoop_);
        Show();
        while (modalResult_ == mrNone) gtk_main_iteration();
      },
      [this] { window_->hide(); });
  return modalResult_;
}

void TForm::Close() {
  const bool isMain = static_cast<bool>(onMainWindowClosed_);
  // A form with a main-window subscriber defaults to caFree, any other form to caHide. The close
  // handler may change the action, and caNone cancels the close.
  TCloseAction action = isMain ? TCloseAction::caFree : TCloseAction::caHide;
  if (onClose_) onClose_(action);
  if (action == TCloseAction::caNone) return;
  // During a modal loop any other action only ends the loop with mrCancel.
  if (inModalLoop_) {
    SetModalResult(mrCancel);
    return;
  }
  if (isMain) {
    onMainWindowClosed_();
  } else {
    // A form that is not the main window is hidden for every action but caNone.
    window_->hide();
  }
}

void TForm::SubscribeMainWindowClosed(std::function<void()> closed) {
  // Having a subscriber is what makes a form the main window in Close.
  onMainWindowClosed_ = std::move(closed);
}

void TForm::SetButtonModalResult(Gtk::Button* button, int result) {
  // Every click stores the result, which ends a running modal loop.
  button->signal_clicked().connect([this, result] { SetModalResult(result); });
}

void PerformClick(Gtk::Button* button) {
  button->clicked();
}

void SetTabOrder(Gtk::Container* container, std::initializer_list<Gtk::Widget*> order) {
  std::vector<Gtk::Widget*> chain(order);
  // Tab moves through the widgets in the order given.
  container->set_focus_chain(chain);
}
