#include "platform/forms/Controls.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/rtl/SysUtils.h"

// ---- TEdit ----------------------------------------------------------------

struct TEdit {
  GtkEntry parent;
  gboolean upper;
  gboolean converting;
  // The text the program set, when the entry does not hold it as it stands:
  // a text longer than an entry keeps (at most 65,535 bytes), or one with
  // bytes that are not UTF-8, which the entry shows replaced. Dropped once
  // the user changes the text; NULL otherwise.
  std::string* whole;
  gboolean settingText;
};
struct TEditClass {
  GtkEntryClass parent_class;
};
G_DEFINE_TYPE(TEdit, t_edit, GTK_TYPE_ENTRY)
#define T_EDIT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), T_TYPE_EDIT, TEdit))

namespace {

enum { EDIT_PROP_0, EDIT_PROP_CHAR_CASE };
guint editEnterSignal = 0;

void UpperCaseText(GtkEditable* editable, gpointer) {
  auto* self = T_EDIT(editable);
  if (!self->upper || self->converting) return;
  const gchar* text = gtk_entry_get_text(GTK_ENTRY(editable));
  gchar* upper = g_utf8_strup(text, -1);
  if (std::strcmp(upper, text) != 0) {
    // Keep the cursor behind the same characters: count what stands before it
    // once upper-cased.
    gint position = gtk_editable_get_position(editable);
    const gchar* cut = g_utf8_offset_to_pointer(text, position);
    gchar* head = g_utf8_strup(text, cut - text);
    glong newPosition = g_utf8_strlen(head, -1);
    g_free(head);
    self->converting = TRUE;
    gtk_entry_set_text(GTK_ENTRY(editable), upper);
    gtk_editable_set_position(editable, static_cast<gint>(newPosition));
    self->converting = FALSE;
  }
  g_free(upper);
}

// Inserted text goes in upper-cased, so that the entry places the cursor
// behind what it really inserted (ß grows to SS).
void UpperCaseInsert(GtkEditable* editable, const gchar* text, gint length, gint* position,
                     gpointer) {
  auto* self = T_EDIT(editable);
  if (!self->upper || self->converting) return;
  std::string inserted(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
  gchar* upper = g_utf8_strup(inserted.c_str(), -1);
  if (inserted != upper) {
    self->converting = TRUE;
    gtk_editable_insert_text(editable, upper, -1, position);
    self->converting = FALSE;
    g_signal_stop_emission_by_name(editable, "insert-text");
  }
  g_free(upper);
}

// A change that the program did not make means the user changed the text:
// from then on the entry delivers what it holds.
void ForgetWholeText(GtkEditable* editable, gpointer) {
  auto* self = T_EDIT(editable);
  if (self->settingText) return;
  delete self->whole;
  self->whole = nullptr;
}

void FocusMoved(GObject* object, GParamSpec*, gpointer) {
  if (gtk_widget_is_focus(GTK_WIDGET(object))) g_signal_emit(object, editEnterSignal, 0);
}

}  // namespace

static void t_edit_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  if (id == EDIT_PROP_CHAR_CASE) {
    const gchar* v = g_value_get_string(value);
    SetEditUpperCase(GTK_WIDGET(object), v && std::strcmp(v, "ecUppercase") == 0);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void t_edit_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id == EDIT_PROP_CHAR_CASE) {
    g_value_set_string(value, T_EDIT(object)->upper ? "ecUppercase" : "ecNormal");
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void t_edit_finalize(GObject* object) {
  auto* self = T_EDIT(object);
  delete self->whole;
  self->whole = nullptr;
  G_OBJECT_CLASS(t_edit_parent_class)->finalize(object);
}

static void t_edit_class_init(TEditClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->finalize = t_edit_finalize;
  object->set_property = t_edit_set_property;
  object->get_property = t_edit_get_property;
  g_object_class_install_property(
      object, EDIT_PROP_CHAR_CASE,
      g_param_spec_string("char-case", "Character case", "ecNormal or ecUppercase", "ecNormal",
                          static_cast<GParamFlags>(G_PARAM_READWRITE)));
  editEnterSignal = g_signal_new("enter", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                                 nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

static void t_edit_init(TEdit* self) {
  self->upper = FALSE;
  self->converting = FALSE;
  self->whole = nullptr;
  self->settingText = FALSE;
  g_signal_connect(self, "insert-text", G_CALLBACK(UpperCaseInsert), nullptr);
  g_signal_connect(self, "changed", G_CALLBACK(UpperCaseText), nullptr);
  g_signal_connect(self, "changed", G_CALLBACK(ForgetWholeText), nullptr);
  g_signal_connect(self, "notify::is-focus", G_CALLBACK(FocusMoved), nullptr);
}

void SetEditUpperCase(GtkWidget* edit, bool upper) {
  auto* self = T_EDIT(edit);
  self->upper = upper;
  if (upper) UpperCaseText(GTK_EDITABLE(edit), nullptr);
}

namespace {
// The text as an entry that upper-cases would hold it, but with every byte
// that is not UTF-8 kept as it is: each valid stretch is upper-cased as the
// entry does it. A NUL, which ends any statement text, stays replaced as the
// entry shows it.
std::string UpperCaseValidParts(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const gchar* validEnd = nullptr;
    g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &validEnd);
    const auto valid = static_cast<std::size_t>(validEnd - text.data());
    if (valid > 0) {
      const std::unique_ptr<gchar, decltype(&g_free)> upper(
          g_utf8_strup(text.data(), static_cast<gssize>(valid)), &g_free);
      out += upper.get();
    }
    if (valid < text.size()) {
      if (text[valid] == '\0')
        out += "\xEF\xBF\xBD";
      else
        out += text[valid];
    }
    text.remove_prefix(std::min(valid + 1, text.size()));
  }
  return out;
}
}  // namespace

void SetEditText(Gtk::Entry* edit, const std::string& text) {
  const std::string shown = ValidUtf8ForDisplay(text);
  GtkWidget* widget = GTK_WIDGET(edit->gobj());
  if (!G_TYPE_CHECK_INSTANCE_TYPE(widget, T_TYPE_EDIT)) {
    edit->set_text(shown);
    return;
  }
  auto* self = T_EDIT(widget);
  self->settingText = TRUE;
  gtk_entry_set_text(GTK_ENTRY(widget), shown.c_str());
  self->settingText = FALSE;
  // The text as the entry would hold it without its size limit and with the
  // bytes it cannot show.
  auto whole = std::make_unique<std::string>(self->upper ? UpperCaseValidParts(text) : text);
  delete self->whole;
  self->whole = nullptr;
  if (*whole != gtk_entry_get_text(GTK_ENTRY(widget))) self->whole = whole.release();
}

std::string EditText(Gtk::Entry* edit) {
  GtkWidget* widget = GTK_WIDGET(edit->gobj());
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, T_TYPE_EDIT)) {
    if (const std::string* whole = T_EDIT(widget)->whole) return *whole;
  }
  return edit->get_text().raw();
}

// ---- panels ---------------------------------------------------------------

namespace {
// The panel holds the focus itself only when it is given it (as the window's
// active control); moving the focus never stops on it: Tab from the panel goes
// into its first control, into the panel from elsewhere to its first or last
// control, and out of its last or first control on to the window's next or
// previous control.
gboolean PanelFocus(GtkWidget* panel, GtkDirectionType direction, gpointer) {
  if (!gtk_widget_get_can_focus(panel)) return FALSE;
  const bool own = gtk_widget_has_focus(panel);
  if (own && direction != GTK_DIR_TAB_FORWARD) return FALSE;
  // The toolkit moves among a container's children only while it cannot take
  // the focus itself.
  gtk_widget_set_can_focus(panel, FALSE);
  const gboolean moved = gtk_widget_child_focus(panel, direction);
  gtk_widget_set_can_focus(panel, TRUE);
  // Not on to the panel's own handling, which would take the focus itself.
  g_signal_stop_emission_by_name(panel, "focus");
  return moved;
}
}  // namespace

void LetTabEnterPanel(GtkWidget* panel) {
  g_signal_connect(panel, "focus", G_CALLBACK(PanelFocus), nullptr);
}

int ChildLeft(GtkWidget* child) {
  gint x = 0;
  GtkWidget* parent = gtk_widget_get_parent(child);
  if (GTK_IS_LAYOUT(parent))
    gtk_container_child_get(GTK_CONTAINER(parent), child, "x", &x, nullptr);
  return x;
}

int ChildWidth(GtkWidget* child) {
  gint w = 0, h = 0;
  gtk_widget_get_size_request(child, &w, &h);
  return w;
}

void SetChildLeft(GtkWidget* child, int left) {
  if (ChildLeft(child) == left) return;
  GtkWidget* parent = gtk_widget_get_parent(child);
  gint y = 0;
  if (GTK_IS_LAYOUT(parent)) {
    gtk_container_child_get(GTK_CONTAINER(parent), child, "y", &y, nullptr);
    gtk_layout_move(GTK_LAYOUT(parent), child, left, y);
  }
}

void SetChildWidth(GtkWidget* child, int width) {
  gint w = 0, h = 0;
  gtk_widget_get_size_request(child, &w, &h);
  if (w != width) gtk_widget_set_size_request(child, width, h);
}

void AnchorRight(GtkWidget* child, int designedParentWidth) {
  int gap = designedParentWidth - ChildLeft(child) - ChildWidth(child);
  GtkWidget* parent = gtk_widget_get_parent(child);
  auto onAllocate = +[](GtkWidget*, GtkAllocation* allocation, gpointer data) {
    auto* anchored = static_cast<GtkWidget*>(data);
    int gapRight = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(anchored), "anchor-gap"));
    SetChildLeft(anchored, allocation->width - gapRight - ChildWidth(anchored));
  };
  g_object_set_data(G_OBJECT(child), "anchor-gap", GINT_TO_POINTER(gap));
  g_signal_connect(parent, "size-allocate", G_CALLBACK(onAllocate), child);
}

// ---- TDBGrid --------------------------------------------------------------

struct TDBGridWidget {
  GtkScrolledWindow parent;
  gchar* datasource;
};
struct TDBGridWidgetClass {
  GtkScrolledWindowClass parent_class;
};
G_DEFINE_TYPE(TDBGridWidget, t_dbgrid_widget, GTK_TYPE_SCROLLED_WINDOW)
#define T_DBGRID_WIDGET(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), T_TYPE_DBGRID_WIDGET, TDBGridWidget))

namespace {
enum { GRID_PROP_0, GRID_PROP_DATASOURCE };
}

static void t_dbgrid_widget_set_property(GObject* object, guint id, const GValue* value,
                                         GParamSpec* spec) {
  if (id == GRID_PROP_DATASOURCE) {
    auto* self = T_DBGRID_WIDGET(object);
    g_free(self->datasource);
    self->datasource = g_value_dup_string(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void t_dbgrid_widget_get_property(GObject* object, guint id, GValue* value,
                                         GParamSpec* spec) {
  if (id == GRID_PROP_DATASOURCE) {
    g_value_set_string(value, T_DBGRID_WIDGET(object)->datasource);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void t_dbgrid_widget_finalize(GObject* object) {
  g_free(T_DBGRID_WIDGET(object)->datasource);
  G_OBJECT_CLASS(t_dbgrid_widget_parent_class)->finalize(object);
}

static void t_dbgrid_widget_class_init(TDBGridWidgetClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = t_dbgrid_widget_set_property;
  object->get_property = t_dbgrid_widget_get_property;
  object->finalize = t_dbgrid_widget_finalize;
  g_object_class_install_property(
      object, GRID_PROP_DATASOURCE,
      g_param_spec_string("datasource", "Data source", "module.component of the data source",
                          nullptr, static_cast<GParamFlags>(G_PARAM_READWRITE)));
  g_signal_new("draw-column-cell", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
               g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
  g_signal_new("dbl-click", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
               g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

static void t_dbgrid_widget_init(TDBGridWidget* self) {
  self->datasource = nullptr;
}

const char* DBGridDataSourceName(GtkWidget* grid) {
  return T_DBGRID_WIDGET(grid)->datasource;
}

void RegisterControlTypes() {
  g_type_ensure(T_TYPE_EDIT);
  g_type_ensure(T_TYPE_DBGRID_WIDGET);
}
