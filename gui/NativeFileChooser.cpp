#include "gui/NativeFileChooser.h"

#include "gui/GlibServiceSource.h"
#include "gui/QuitSignals.h"

NativeFileChooser::NativeFileChooser(Kind kind, const char* title, const char* filter, const char* presetFile,
                                     const char* startFolder)
    : chooser(kind == SaveFile ? Fl_Native_File_Chooser::BROWSE_SAVE_FILE : Fl_Native_File_Chooser::BROWSE_FILE) {
  chooser.title(title);
  chooser.filter(filter);
  if (startFolder) chooser.directory(startFolder);
  if (presetFile) chooser.preset_file(presetFile);
}

int NativeFileChooser::show() {
  // FLTK shows GTK's dialog in GTK's own loop when it finds GTK.
  GlibServiceSource serviceDuringGtkLoop;
  const int result = chooser.show();
  // A quit signal ended the dialog (hid FLTK's, cancelled GTK's): nothing
  // was chosen, whatever the dialog held.
  return quitRequested() ? 1 : result;
}

const char* NativeFileChooser::filename() const { return chooser.filename(); }
