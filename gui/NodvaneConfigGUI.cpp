/*
 * Builds the modal editing window at fixed coordinates and passes Apply, Open and Save on to
 * theGUIManager. An edit in either input turns the Apply button on and the Save item off. Nothing
 * here turns them back; that is left to the code that uses the public members.
 */
#include "gui/NodvaneConfigGUI.h"

#include <FL/Fl_Menu_Bar.H>

#include "gui/GUIManager.h"

namespace {

// Both inputs: the fields now differ from the configuration in force, so
// Apply is offered and Save (which writes the configuration in force) is not.
void onConfigEdited(Fl_Widget* input, void*) {
  // Valid only while both inputs are direct children of the window: inside a group, parent() would
  // return that group.
  NodvaneConfigGUI* window = static_cast<NodvaneConfigGUI*>(input->parent());
  window->applyButton->activate();
  NodvaneConfigGUI::saveMenuItem->deactivate();
}

void onApply(Fl_Widget*, void*) { theGUIManager->applyFromConfigWindow(); }

void onOpen(Fl_Widget*, void*) { theGUIManager->openConfig(); }

void onSave(Fl_Widget*, void*) { theGUIManager->saveConfig(); }

// Closing neither applies nor discards edits; the fields keep their text while hidden.
void onClose(Fl_Widget* button, void*) { button->parent()->hide(); }

}  // namespace

// clang-format off
Fl_Menu_Item NodvaneConfigGUI::menu[] = {
  {"File", 0, 0, 0, FL_SUBMENU, FL_NORMAL_LABEL, 0, 14, 0},
  {"Open configuration...", FL_CTRL + 'o', onOpen, 0, 0, FL_NORMAL_LABEL, 0, 14, 0},
  {"&Save configuration...", FL_CTRL + 's', onSave, 0, 0, FL_NORMAL_LABEL, 0, 14, 0},
  {0, 0, 0, 0, 0, 0, 0, 0, 0},
  {0, 0, 0, 0, 0, 0, 0, 0, 0}
};
// clang-format on
Fl_Menu_Item* NodvaneConfigGUI::saveMenuItem = NodvaneConfigGUI::menu + 2;

NodvaneConfigGUI::NodvaneConfigGUI(int w, int h, const char* label) : Fl_Window(0, 0, w, h, label) {
  // Drops the fixed position that the base constructor sets, so the window manager may place the
  // window.
  clear_flag(FORCE_POSITION);
  build();
}

// clang-format off
void NodvaneConfigGUI::build() {
  box(FL_FLAT_BOX);
  color(FL_BACKGROUND_COLOR);
  selection_color(FL_BACKGROUND_COLOR);
  labeltype(FL_NO_LABEL);
  labelfont(0);
  labelsize(14);
  labelcolor(FL_FOREGROUND_COLOR);
  align(Fl_Align(FL_ALIGN_CLIP | FL_ALIGN_INSIDE));
  when(FL_WHEN_RELEASE);
  { distanceInput = new Fl_Value_Input(280, 35, 60, 25, "Distance between LEDs (cm)");
    distanceInput->maximum(50);
    distanceInput->step(0.1);
    distanceInput->value(20.5);
    distanceInput->callback(onConfigEdited);
    distanceInput->when(FL_WHEN_CHANGED);
  } // Fl_Value_Input* distanceInput
  { nameInput = new Fl_Input(280, 75, 125, 25, "Tracker Device Name");
    nameInput->callback(onConfigEdited);
    nameInput->when(FL_WHEN_CHANGED);
    // Setting a value from code does not run the callback, so filling the field is not taken for
    // an edit. Here applyButton does not even exist yet.
    nameInput->value("Tracker0");
  } // Fl_Input* nameInput
  { applyButton = new Fl_Button(125, 113, 280, 32, "Apply Changes and Restart Tracker");
    applyButton->callback(onApply);
    applyButton->deactivate();
  } // Fl_Button* applyButton
  { Fl_Menu_Bar* o = new Fl_Menu_Bar(0, 0, 420, 25);
    o->menu(menu);
  } // Fl_Menu_Bar* o
  { Fl_Button* o = new Fl_Button(40, 115, 75, 30, "Close");
    o->callback(onClose);
  } // Fl_Button* o
  set_modal();
  end();
}
// clang-format on
