#pragma once
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Window.H>

// The modal window in which the user edits the LED distance (cm) and the
// tracker name, applies them, and opens or saves configuration files. It
// holds no configuration: the GUIManager fills and reads the fields and does
// the file operations. Used on the program's one thread.
class NodvaneConfigGUI : public Fl_Window {
 public:
  // Created at 0, 0 without forcing that position; not shown.
  NodvaneConfigGUI(int w, int h, const char* label);

  Fl_Value_Input* distanceInput;
  Fl_Input* nameInput;
  Fl_Button* applyButton;

  // The menu bar's table, one for the class: "File", "Open configuration...",
  // "&Save configuration...", end of submenu, end of menu.
  static Fl_Menu_Item menu[];
  // Entry 2 of `menu`; inactive while the fields hold unapplied edits.
  static Fl_Menu_Item* saveMenuItem;

 private:
  void build();
};
