#pragma once
#include <string>

// A modal file dialog for one configuration file, behind a seam: the program
// gets an Fl_Native_File_Chooser (NativeFileChooser); tests install a factory
// that answers without a dialog. Used on the program's one thread only.
class FileChooser {
 public:
  enum Kind {
    OpenFile,  // Fl_Native_File_Chooser::BROWSE_FILE: one existing file
    SaveFile   // Fl_Native_File_Chooser::BROWSE_SAVE_FILE
  };
  // `presetFile` and `startFolder` may be null (no preset; the dialog's own
  // choice of folder).
  typedef FileChooser* (*Factory)(Kind kind, const char* title, const char* filter, const char* presetFile,
                                  const char* startFolder);

  virtual ~FileChooser();
  // Runs the dialog: 0 chosen, 1 cancelled, -1 failed.
  virtual int show() = 0;
  // The chosen file after show() returned 0.
  virtual const char* filename() const = 0;

  // A new chooser from the installed factory (the native one by default).
  static FileChooser* create(Kind kind, const char* title, const char* filter, const char* presetFile,
                             const char* startFolder);
  // Installs `factory`; null restores the native chooser.
  static void setFactory(Factory factory);
};
