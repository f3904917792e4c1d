#include "gui/GlibServiceSource.h"

#include <dlfcn.h>

#include "app/TrackingControl.h"
#include "gui/GUIManager.h"

namespace {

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

gboolean serviceTick(gpointer) {
  if (theTrackingSystem) theTrackingSystem->serviceChain();
  return 1;  // G_SOURCE_CONTINUE
}

}  // namespace

GlibServiceSource::GlibServiceSource() : d_id(0) {
  const Glib& g = glib();
  if (g.timeoutAdd) {
    d_id = g.timeoutAdd(static_cast<guint>(TrackingControl::serviceIntervalMicroseconds / 1000), serviceTick, nullptr);
  }
}

GlibServiceSource::~GlibServiceSource() {
  if (d_id != 0) glib().sourceRemove(d_id);
}
