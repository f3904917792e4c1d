#pragma once
#include <FL/Fl_Native_File_Chooser.H>

#include "gui/FileChooser.h"

// The program's file chooser: FLTK's native dialog (GTK's when FLTK finds
// GTK, else FLTK's own), configured once at construction with no options.
// The chain stays serviced while it is shown (gui/GlibServiceSource.h,
// gui/NestedLoopService.h).
class NativeFileChooser : public FileChooser {
 public:
  NativeFileChooser(Kind kind, const char* title, const char* filter, const char* presetFile, const char* startFolder);
  int show() override;
  const char* filename() const override;

 private:
  Fl_Native_File_Chooser chooser;
};
