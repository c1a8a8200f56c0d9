#include "viewer/menu_column.h"

#include <cstring>

#include <wx/menuitem.h>

// GTK's development headers are not a dependency of the build (they come with a large
// tree of development packages), so the few GTK calls needed here are declared by
// hand; the library itself is the one that wxWidgets already links.
extern "C" {
typedef struct _GtkBin GtkBin;
typedef struct _GtkBox GtkBox;
typedef struct _GtkContainer GtkContainer;
typedef struct _GtkLabel GtkLabel;
typedef struct _GtkStyleContext GtkStyleContext;
GtkWidget* gtk_bin_get_child(GtkBin* bin);
void gtk_container_remove(GtkContainer* container, GtkWidget* widget);
void gtk_container_add(GtkContainer* container, GtkWidget* widget);
void gtk_container_foreach(GtkContainer* container, void (*callback)(GtkWidget*, void*), void* data);
GtkWidget* gtk_box_new(int orientation, int spacing);
void gtk_box_pack_start(GtkBox* box, GtkWidget* child, int expand, int fill, unsigned padding);
GtkWidget* gtk_label_new(const char* text);
const char* gtk_label_get_text(GtkLabel* label);
void gtk_label_set_xalign(GtkLabel* label, float xalign);
GtkStyleContext* gtk_widget_get_style_context(GtkWidget* widget);
void gtk_style_context_add_class(GtkStyleContext* context, const char* name);
void gtk_widget_show_all(GtkWidget* widget);
void gtk_widget_set_name(GtkWidget* widget, const char* name);
const char* gtk_widget_get_name(GtkWidget* widget);
}

namespace pelmora {

namespace {

constexpr int horizontal = 0;  // GTK_ORIENTATION_HORIZONTAL
constexpr int gap = 24;        // pixels between the name and the note
constexpr const char* rowName = "pelmora-menu-row";

}  // namespace

void setAcceleratorColumn(wxMenuItem* item, const wxString& note) {
  GtkWidget* menuItem = item->GetMenuItem();
  if (menuItem == nullptr || note.empty()) return;
  // The item's own label gives way to a row of two: the name, then the note pushed
  // to the right edge and styled as GTK styles shortcuts.
  GtkWidget* box = gtk_box_new(horizontal, gap);
  gtk_widget_set_name(box, rowName);
  GtkWidget* name = gtk_label_new(item->GetItemLabelText().utf8_str());
  gtk_label_set_xalign(reinterpret_cast<GtkLabel*>(name), 0.0f);
  gtk_box_pack_start(reinterpret_cast<GtkBox*>(box), name, 1, 1, 0);
  GtkWidget* column = gtk_label_new(note.utf8_str());
  gtk_label_set_xalign(reinterpret_cast<GtkLabel*>(column), 1.0f);
  gtk_style_context_add_class(gtk_widget_get_style_context(column), "accelerator");
  gtk_box_pack_start(reinterpret_cast<GtkBox*>(box), column, 0, 0, 0);

  GtkWidget* old = gtk_bin_get_child(reinterpret_cast<GtkBin*>(menuItem));
  if (old != nullptr) gtk_container_remove(reinterpret_cast<GtkContainer*>(menuItem), old);
  gtk_container_add(reinterpret_cast<GtkContainer*>(menuItem), box);
  gtk_widget_show_all(box);
}

wxString acceleratorColumn(const wxMenuItem* item) {
  GtkWidget* menuItem = item->GetMenuItem();
  if (menuItem == nullptr) return {};
  GtkWidget* child = gtk_bin_get_child(reinterpret_cast<GtkBin*>(menuItem));
  // Only a row made by setAcceleratorColumn holds a note: its second label.
  if (child == nullptr || std::strcmp(gtk_widget_get_name(child), rowName) != 0) return {};
  struct Labels {
    int seen = 0;
    wxString note;
  } labels;
  gtk_container_foreach(
      reinterpret_cast<GtkContainer*>(child),
      [](GtkWidget* label, void* data) {
        auto* l = static_cast<Labels*>(data);
        if (++l->seen == 2) l->note = wxString::FromUTF8(gtk_label_get_text(reinterpret_cast<GtkLabel*>(label)));
      },
      &labels);
  return labels.note;
}

}  // namespace pelmora
