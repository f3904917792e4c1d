#include "gui/GlibServiceSource.h"

#include <dlfcn.h>

#include "app/TrackingControl.h"
#include "gui/GUIManager.h"
#include "gui/QuitSignals.h"

namespace {

// GTK's loop wakes for no descriptor of the chain's: the source looks every
// millisecond.
const unsigned int tickMilliseconds = 1;

// GLib's own types, as its headers declare them.
typedef int gboolean;
typedef unsigned int guint;
typedef void* gpointer;
typedef gboolean (*GSourceFunc)(gpointer data);
typedef guint (*TimeoutAdd)(guint interval, GSourceFunc function, gpointer data);
typedef gboolean (*SourceRemove)(guint tag);

struct Glib {
  TimeoutAdd timeoutAdd = nullptr;
  SourceRemove sourceRemove = nullptr;
};

// GLib's two functions, looked up once: the library FLTK loads with GTK
// (already loaded, or loaded now so that GTK, loaded after it, shares it).
const Glib& glib() {
  static const Glib found = [] {
    Glib g;
    void* library = dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!library) library = dlopen("libglib-2.0.so.0", RTLD_LAZY);
    if (!library) return g;
    g.timeoutAdd = reinterpret_cast<TimeoutAdd>(dlsym(library, "g_timeout_add"));
    g.sourceRemove = reinterpret_cast<SourceRemove>(dlsym(library, "g_source_remove"));
    if (!g.timeoutAdd || !g.sourceRemove) g = Glib();
    return g;
  }();
  return found;
}

// GTK's functions for ending its dialogs, from the GTK that FLTK loaded
// (GTK 3, or GTK 2 where FLTK fell back to it); none when no GTK is loaded,
// and then no GTK dialog can be open.
struct GList {
  gpointer data;
  GList* next;
  GList* prev;
};
typedef unsigned long GType;
typedef GList* (*ListToplevels)();
typedef void (*ListFree)(GList* list);
typedef GType (*GetType)();
typedef gboolean (*InstanceIsA)(gpointer instance, GType type);
typedef void (*DialogResponse)(gpointer dialog, int response);
const int gtkResponseCancel = -6;  // GTK_RESPONSE_CANCEL

struct Gtk {
  ListToplevels listToplevels = nullptr;
  ListFree listFree = nullptr;
  GetType dialogType = nullptr;
  InstanceIsA instanceIsA = nullptr;
  DialogResponse dialogResponse = nullptr;
};

const Gtk& gtk() {
  static const Gtk found = [] {
    Gtk g;
    void* library = dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!library) library = dlopen("libgtk-x11-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    void* gobject = dlopen("libgobject-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    void* glibLibrary = dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!library || !gobject || !glibLibrary) return g;
    g.listToplevels = reinterpret_cast<ListToplevels>(dlsym(library, "gtk_window_list_toplevels"));
    g.dialogType = reinterpret_cast<GetType>(dlsym(library, "gtk_dialog_get_type"));
    g.dialogResponse = reinterpret_cast<DialogResponse>(dlsym(library, "gtk_dialog_response"));
    g.instanceIsA = reinterpret_cast<InstanceIsA>(dlsym(gobject, "g_type_check_instance_is_a"));
    g.listFree = reinterpret_cast<ListFree>(dlsym(glibLibrary, "g_list_free"));
    if (!g.listToplevels || !g.dialogType || !g.dialogResponse || !g.instanceIsA || !g.listFree) g = Gtk();
    return g;
  }();
  return found;
}

// Answers every open GTK dialog with Cancel, as its Cancel button would:
// GTK's loop that FLTK turns for its file dialog then ends, the chooser
// returns "cancelled", and the program can end.
void cancelGtkDialogs() {
  const Gtk& g = gtk();
  if (!g.listToplevels) return;
  GList* windows = g.listToplevels();
  const GType dialog = g.dialogType();
  for (GList* w = windows; w; w = w->next)
    if (w->data && g.instanceIsA(w->data, dialog)) g.dialogResponse(w->data, gtkResponseCancel);
  g.listFree(windows);
}

gboolean serviceTick(gpointer) {
  if (theTrackingSystem) theTrackingSystem->serviceChain();
  // A quit signal arrived: the FLTK timeout that hides the windows cannot
  // end GTK's dialog (gui/QuitSignals.h).
  if (quitRequested()) cancelGtkDialogs();
  return 1;  // G_SOURCE_CONTINUE
}

}  // namespace

GlibServiceSource::GlibServiceSource() : d_id(0) {
  const Glib& g = glib();
  if (g.timeoutAdd) {
    d_id = g.timeoutAdd(tickMilliseconds, serviceTick, nullptr);
  }
}

GlibServiceSource::~GlibServiceSource() {
  if (d_id != 0) glib().sourceRemove(d_id);
}
