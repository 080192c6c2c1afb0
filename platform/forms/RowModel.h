// A list model for GtkTreeView that reads a dataset's row buffer directly:
// no row is copied, and a cell's text is made valid UTF-8 only when drawn.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

class TDataSet;

// A new model over the first `rows` rows of the dataset, with one string
// column per field. The caller owns the returned reference.
GtkTreeModel* RowModelNew(TDataSet* dataSet, std::int64_t rows, int columns);
