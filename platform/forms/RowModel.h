// A list model for GtkTreeView that reads a dataset's row buffer directly:
// no row is copied, and a cell's text is made valid UTF-8 only when drawn.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TDataSet;

// A new model over the first `rows` rows of the dataset, with one string
// column per field. The caller owns the returned reference.
GtkTreeModel* RowModelNew(TDataSet* dataSet, std::int64_t rows, int columns);

// The most bytes of a cell's text that the grid hands to its cell renderer:
// far more than any column can show, while the toolkit lays out every byte it
// is given (a text of megabytes would cost seconds and a gigabyte). The
// dataset keeps the whole text.
inline constexpr std::size_t kCellDisplayBytes = 4096;

// The text a cell shows: valid UTF-8, cut to kCellDisplayBytes at the
// beginning of a character.
std::string CellDisplayText(std::string_view text);
