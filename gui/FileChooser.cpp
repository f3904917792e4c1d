/*
 * Routes each create() call to the factory held in one file-local pointer, or to the native dialog
 * while that pointer is null.
 */
#include "gui/FileChooser.h"

#include "gui/NativeFileChooser.h"

namespace {
FileChooser::Factory installedFactory = nullptr;
}

FileChooser::~FileChooser() = default;

// The caller owns the result and deletes it, as GUIManager does before each replacement.
FileChooser* FileChooser::create(Kind kind, const char* title, const char* filter, const char* presetFile,
                                 const char* startFolder) {
  if (installedFactory) return installedFactory(kind, title, filter, presetFile, startFolder);
  return new NativeFileChooser(kind, title, filter, presetFile, startFolder);
}

void FileChooser::setFactory(Factory factory) { installedFactory = factory; }
