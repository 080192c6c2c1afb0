// The controls that descriptions name beyond GTK's own widgets:
//  - "TEdit", an entry with a "char-case" setting ("ecNormal" or
//    "ecUppercase") and an "enter" event raised when the focus of its window
//    moves into it;
//  - "TDBGridWidget", the widget of the data-aware grid TDBGrid (see
//    DBGrids.h), with a "datasource" setting ("module.component") and the
//    events "draw-column-cell" and "dbl-click".
#pragma once

#include <gtkmm.h>

#include <string>

// Registers the control types with GObject so that descriptions can name them.
void RegisterControlTypes();

// The "datasource" setting of a grid.
const char* DBGridDataSourceName(GtkWidget* grid);

GType t_edit_get_type();
GType t_dbgrid_widget_get_type();
#define T_TYPE_EDIT (t_edit_get_type())
#define T_TYPE_DBGRID_WIDGET (t_dbgrid_widget_get_type())

// An upper-case entry converts its whole text at every change, typed, pasted
// or set by the program, letters beyond ASCII included (ß becomes SS).
void SetEditUpperCase(GtkWidget* edit, bool upper);
// Sets an entry's text (made valid UTF-8 for display first). An entry holds
// at most 65,535 bytes and only UTF-8: a TEdit keeps a text that it cannot
// hold as it stands beside it.
void SetEditText(Gtk::Entry* edit, const std::string& text);
// An entry's text. A TEdit whose text the user has not changed since the
// program set it delivers the text set, upper-cased where the entry
// upper-cases, with every byte that is not UTF-8 kept as it was (a NUL, which
// no statement can carry, as the entry shows it), even where the entry shows
// only its beginning; once the user changes it, it delivers what it holds.
std::string EditText(Gtk::Entry* edit);

// A focusable panel (a GtkLayout that can take the focus) holds the focus only
// when it is given it: Tab then goes on into its controls, and moving the
// focus into, within or out of the panel never stops on the panel itself.
void LetTabEnterPanel(GtkWidget* panel);

// A child's place and width in a panel (a GtkLayout).
void SetChildLeft(GtkWidget* child, int left);
void SetChildWidth(GtkWidget* child, int width);
int ChildLeft(GtkWidget* child);
int ChildWidth(GtkWidget* child);
// Keeps a panel's child at its distance from the panel's right edge, as laid
// out for the panel's designed width.
void AnchorRight(GtkWidget* child, int designedParentWidth);
