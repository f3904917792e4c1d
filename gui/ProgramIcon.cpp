#include "gui/ProgramIcon.h"

#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>

#include "gui/ProgramIconPng.h"

void ProgramIcon::install() {
  // Held until the process ends: the toolkit keeps a copy of the pixels,
  // but the image is made only once.
  static Fl_PNG_Image* const icon = new Fl_PNG_Image("nodvane.png", programIconPng,
                                                     static_cast<int>(sizeof programIconPng));
  Fl_Window::default_xclass(windowClass);
  if (icon->w() > 0 && icon->h() > 0) Fl_Window::default_icon(icon);
}
