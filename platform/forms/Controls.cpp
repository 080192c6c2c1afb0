#include "platform/forms/Controls.h"

#include <cstring>

#include "platform/forms/DBGrids.h"

// ---- TEdit ----------------------------------------------------------------

struct TEditObject {
  GtkEntry parent;
  gboolean upper;
  gboolean converting;
  // The whole text the program set, when the entry could not hold all of it
  // (an entry keeps at most 65,535 bytes); dropped once the user changes the
  // text. NULL otherwise.
  gchar* whole;
  gboolean settingText;
};
struct TEditObjectClass {
  GtkEntryClass parent_class;
};
#define T_EDIT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), T_TYPE_EDIT, TEditObject))

static void t_edit_class_init(TEditObjectClass* klass);
static void t_edit_init(TEditObject* self);
static gpointer t_edit_parent_class = nullptr;

GType t_edit_get_type() {
  static GType type = g_type_register_static_simple(
      GTK_TYPE_ENTRY, "TEdit", sizeof(TEditObjectClass),
      reinterpret_cast<GClassInitFunc>(t_edit_class_init), sizeof(TEditObject),
      reinterpret_cast<GInstanceInitFunc>(t_edit_init), static_cast<GTypeFlags>(0));
  return type;
}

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
  g_free(self->whole);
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
  g_free(self->whole);
  self->whole = nullptr;
  G_OBJECT_CLASS(t_edit_parent_class)->finalize(object);
}

static void t_edit_class_init(TEditObjectClass* klass) {
  t_edit_parent_class = g_type_class_peek_parent(klass);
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

static void t_edit_init(TEditObject* self) {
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
  // The text as the entry would hold it without its size limit.
  gchar* whole = self->upper ? g_utf8_strup(shown.c_str(), -1) : g_strdup(shown.c_str());
  g_free(self->whole);
  self->whole = nullptr;
  if (std::strcmp(whole, gtk_entry_get_text(GTK_ENTRY(widget))) != 0)
    self->whole = whole;
  else
    g_free(whole);
}

std::string EditText(Gtk::Entry* edit) {
  GtkWidget* widget = GTK_WIDGET(edit->gobj());
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, T_TYPE_EDIT)) {
    if (const gchar* whole = reinterpret_cast<TEditObject*>(widget)->whole) return whole;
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

struct TDBGridObject {
  GtkScrolledWindow parent;
  gchar* datasource;
};
struct TDBGridObjectClass {
  GtkScrolledWindowClass parent_class;
};
#define T_DBGRID(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), T_TYPE_DBGRID, TDBGridObject))

static void t_dbgrid_class_init(TDBGridObjectClass* klass);
static void t_dbgrid_init(TDBGridObject* self);
static gpointer t_dbgrid_parent_class = nullptr;

GType t_dbgrid_get_type() {
  static GType type = g_type_register_static_simple(
      GTK_TYPE_SCROLLED_WINDOW, "TDBGrid", sizeof(TDBGridObjectClass),
      reinterpret_cast<GClassInitFunc>(t_dbgrid_class_init), sizeof(TDBGridObject),
      reinterpret_cast<GInstanceInitFunc>(t_dbgrid_init), static_cast<GTypeFlags>(0));
  return type;
}

namespace {
enum { GRID_PROP_0, GRID_PROP_DATASOURCE };
}

static void t_dbgrid_set_property(GObject* object, guint id, const GValue* value,
                                  GParamSpec* spec) {
  if (id == GRID_PROP_DATASOURCE) {
    auto* self = T_DBGRID(object);
    g_free(self->datasource);
    self->datasource = g_value_dup_string(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void t_dbgrid_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id == GRID_PROP_DATASOURCE) {
    g_value_set_string(value, T_DBGRID(object)->datasource);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void t_dbgrid_finalize(GObject* object) {
  g_free(T_DBGRID(object)->datasource);
  G_OBJECT_CLASS(t_dbgrid_parent_class)->finalize(object);
}

static void t_dbgrid_class_init(TDBGridObjectClass* klass) {
  t_dbgrid_parent_class = g_type_class_peek_parent(klass);
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = t_dbgrid_set_property;
  object->get_property = t_dbgrid_get_property;
  object->finalize = t_dbgrid_finalize;
  g_object_class_install_property(
      object, GRID_PROP_DATASOURCE,
      g_param_spec_string("datasource", "Data source", "module.component of the data source",
                          nullptr, static_cast<GParamFlags>(G_PARAM_READWRITE)));
  g_signal_new("draw-column-cell", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
               g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
  g_signal_new("dbl-click", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
               g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

static void t_dbgrid_init(TDBGridObject* self) {
  self->datasource = nullptr;
}

const char* DBGridDataSourceName(GtkWidget* grid) {
  return T_DBGRID(grid)->datasource;
}

void RegisterControlTypes() {
  g_type_ensure(T_TYPE_EDIT);
  g_type_ensure(T_TYPE_DBGRID);
}
