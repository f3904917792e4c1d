#pragma once
#include <FL/Fl_Native_File_Chooser.H>

#include "gui/FileChooser.h"

// The program's file chooser: FLTK's native dialog, configured once at
// construction with no options.
class NativeFileChooser : public FileChooser {
 public:
  NativeFileChooser(Kind kind, const char* title, const char* filter, const char* presetFile);
  int show() override;
  const char* filename() const override;

 private:
  Fl_Native_File_Chooser chooser;
};
