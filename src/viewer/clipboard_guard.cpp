#include "viewer/clipboard_guard.h"

// GTK's development headers are not a dependency of the build (see menu_column.cpp),
// so the few GTK and GLib calls needed here are declared by hand, with opaque types.
extern "C" {
struct PelmoraGList {
  void* data;
  PelmoraGList* next;
  PelmoraGList* prev;
};
PelmoraGList* gtk_window_list_toplevels(void);
void g_list_free(PelmoraGList* list);
int gtk_widget_get_visible(void* widget);
int gtk_window_get_window_type(void* window);
void gtk_widget_hide(void* widget);
void gtk_window_close(void* window);
void* g_object_get_data(void* object, const char* key);
void g_object_set_data(void* object, const char* key, void* data);
unsigned long g_signal_connect_data(void* instance, const char* signal, void (*handler)(void), void* data,
                                    void* destroyData, int flags);
}

namespace pelmora {

namespace {

constexpr int popupWindow = 1;  // GTK_WINDOW_POPUP: how the toolkit makes them
constexpr const char* guardedKey = "pelmora-guarded";

int hideOnDelete(void* widget, void*, void*) {
  gtk_widget_hide(widget);
  return 1;  // handled: the window stays
}

template <typename F>
void forEachHiddenPopup(F f) {
  PelmoraGList* windows = gtk_window_list_toplevels();
  for (PelmoraGList* node = windows; node != nullptr; node = node->next) {
    if (gtk_window_get_window_type(node->data) == popupWindow && !gtk_widget_get_visible(node->data)) f(node->data);
  }
  g_list_free(windows);
}

}  // namespace

void guardClipboardWindows() {
  forEachHiddenPopup([](void* window) {
    if (g_object_get_data(window, guardedKey) != nullptr) return;
    g_object_set_data(window, guardedKey, window);
    g_signal_connect_data(window, "delete-event", reinterpret_cast<void (*)(void)>(&hideOnDelete), nullptr,
                          nullptr, 0);
  });
}

int requestCloseOfHiddenWindows() {
  int sent = 0;
  forEachHiddenPopup([&](void* window) {
    gtk_window_close(window);
    ++sent;
  });
  return sent;
}

}  // namespace pelmora
