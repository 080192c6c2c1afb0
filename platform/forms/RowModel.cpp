/*
 * Implements GtkTreeModel as a flat list over a TDataSet without copying any row. An iterator
 * holds only its row index in user_data, and a cell's text is fetched from the dataset and
 * converted only when the view asks GetValue for it. RowModelNew fixes the row and column counts
 * when the model is made, so rows that arrive in the dataset later stay outside the model until a
 * new one is built. Every column reports string type, and CellDisplayText cuts and repairs each
 * text just before it goes to the renderer.
 */
#include "platform/forms/RowModel.h"

#include "platform/db/DB.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The GObject instance. parent must come first so that the pointer casts in Self and RowModelNew
// hold. rows and columns are set once; stamp marks the iterators of this model.
struct TRowModel {
  GObject parent;
  TDataSet* dataSet;
  gint rows;
  gint columns;
  gint stamp;
};
struct TRowModelClass {
  GObjectClass parent_class;
};

void t_row_model_tree_model_init(GtkTreeModelIface* iface);

G_DEFINE_TYPE_WITH_CODE(TRowModel, t_row_model, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, t_row_model_tree_model_init))

void t_row_model_class_init(TRowModelClass*) {}
void t_row_model_init(TRowModel*) {}

TRowModel* Self(GtkTreeModel* model) {
  return reinterpret_cast<TRowModel*>(model);
}

// Rows in [0, rows) get this model's stamp. Any other row gets stamp 0 and false, which is how
// IterNext ends a walk: with 5 rows, row 4 leads to 5, which fails.
bool SetIter(TRowModel* self, GtkTreeIter* iter, gint row) {
  if (row < 0 || row >= self->rows) {
    iter->stamp = 0;
    return false;
  }
  iter->stamp = self->stamp;
  iter->user_data = GINT_TO_POINTER(row);
  return true;
}

gint RowOf(GtkTreeIter* iter) {
  return GPOINTER_TO_INT(iter->user_data);
}

// The model is list-only because no row has children. Iterators persist because an iterator is
// only a row index and points into no storage.
GtkTreeModelFlags GetFlags(GtkTreeModel*) {
  return static_cast<GtkTreeModelFlags>(GTK_TREE_MODEL_LIST_ONLY | GTK_TREE_MODEL_ITERS_PERSIST);
}
gint GetNColumns(GtkTreeModel* model) {
  return Self(model)->columns;
}
GType GetColumnType(GtkTreeModel*, gint) {
  return G_TYPE_STRING;
}

gboolean GetIter(GtkTreeModel* model, GtkTreeIter* iter, GtkTreePath* path) {
  if (gtk_tree_path_get_depth(path) != 1) return FALSE;
  return SetIter(Self(model), iter, gtk_tree_path_get_indices(path)[0]);
}

GtkTreePath* GetPath(GtkTreeModel*, GtkTreeIter* iter) {
  return gtk_tree_path_new_from_indices(RowOf(iter), -1);
}

// g_value_init runs before the range check, so the caller always gets a value of string type; an
// out-of-range cell leaves it with no text.
void GetValue(GtkTreeModel* model, GtkTreeIter* iter, gint column, GValue* value) {
  TRowModel* self = Self(model);
  g_value_init(value, G_TYPE_STRING);
  gint row = RowOf(iter);
  if (row < 0 || row >= self->rows || column < 0 || column >= self->columns) return;
  g_value_set_string(value, CellDisplayText(self->dataSet->CellText(row, column)).c_str());
}

gboolean IterNext(GtkTreeModel* model, GtkTreeIter* iter) {
  return SetIter(Self(model), iter, RowOf(iter) + 1);
}

gboolean IterChildren(GtkTreeModel* model, GtkTreeIter* iter, GtkTreeIter* parent) {
  if (parent) return FALSE;
  return SetIter(Self(model), iter, 0);
}

gboolean IterHasChild(GtkTreeModel*, GtkTreeIter*) {
  return FALSE;
}

// A null iter asks for the number of top-level entries, which is the row count; a row itself has
// no children.
gint IterNChildren(GtkTreeModel* model, GtkTreeIter* iter) {
  return iter ? 0 : Self(model)->rows;
}

gboolean IterNthChild(GtkTreeModel* model, GtkTreeIter* iter, GtkTreeIter* parent, gint n) {
  if (parent) return FALSE;
  return SetIter(Self(model), iter, n);
}

gboolean IterParent(GtkTreeModel*, GtkTreeIter*, GtkTreeIter*) {
  return FALSE;
}

void t_row_model_tree_model_init(GtkTreeModelIface* iface) {
  iface->get_flags = GetFlags;
  iface->get_n_columns = GetNColumns;
  iface->get_column_type = GetColumnType;
  iface->get_iter = GetIter;
  iface->get_path = GetPath;
  iface->get_value = GetValue;
  iface->iter_next = IterNext;
  iface->iter_children = IterChildren;
  iface->iter_has_child = IterHasChild;
  iface->iter_n_children = IterNChildren;
  iface->iter_nth_child = IterNthChild;
  iface->iter_parent = IterParent;
}

}  // namespace

// Example with the 4096-byte limit: a three-byte character begins at byte 4095, so text[4096] is a
// continuation byte. cut backs to 4095, whose lead byte stops the loop, and the whole character is
// dropped. UTF-8 has at most three continuation bytes, so there are at most three steps.
std::string CellDisplayText(std::string_view text) {
  if (text.size() > kCellDisplayBytes) {
    std::size_t cut = kCellDisplayBytes;
    // Back over the continuation bytes (10xxxxxx) of a character cut in two.
    for (int back = 0;
         back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back)
      --cut;
    text = text.substr(0, cut);
  }
  return ValidUtf8ForDisplay(text);
}

GtkTreeModel* RowModelNew(TDataSet* dataSet, std::int64_t rows, int columns) {
  // Stamps count up from 1 across all models, so the 0 that SetIter writes for a failed row does
  // not equal a model's stamp.
  static gint nextStamp = 1;
  auto* self = static_cast<TRowModel*>(g_object_new(t_row_model_get_type(), nullptr));
  self->dataSet = dataSet;
  self->rows = static_cast<gint>(rows);
  self->columns = columns;
  self->stamp = nextStamp++;
  return GTK_TREE_MODEL(self);
}
