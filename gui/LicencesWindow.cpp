/*
 * Builds the window of licence notices as four framed groups stacked from top to bottom, one each
 * for the program, VRPN, FLTK and CWiid. The two box helpers make the text widgets, which join
 * whichever group is open when they are constructed, so the order of construction and of the end
 * calls decides the widget tree. The window owns everything inside it, and deleting it deletes the
 * groups and boxes too.
 */
#include "gui/LicencesWindow.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Group.H>

#include "base/NodvaneVersion.h"
#include "gui/NodvaneGUI.h"

namespace {

// Hides rather than deletes, so the owner's pointer stays valid and the window can be shown again.
void onCloseLicences(Fl_Widget* window, void*) { window->hide(); }

// FLTK keeps the pointer and does not copy the text, so it must outlive the box; the string
// literals used here do. With wrapping as the only flag, the text is centred in the box.
Fl_Box* noticeBox(int x, int y, int w, int h, const char* text) {
  Fl_Box* o = new Fl_Box(x, y, w, h, text);
  o->labelsize(10);
  o->align(Fl_Align(FL_ALIGN_WRAP));
  return o;
}

// A licence paragraph: left-aligned inside its box.
Fl_Box* paragraphBox(int x, int y, int w, int h, const char* text) {
  Fl_Box* o = noticeBox(x, y, w, h, text);
  // FL_ALIGN_INSIDE is needed with FL_ALIGN_LEFT: without it FLTK draws the label outside the box,
  // to its left.
  o->align(Fl_Align(FL_ALIGN_WRAP | FL_ALIGN_LEFT | FL_ALIGN_INSIDE));
  return o;
}

}  // namespace

// clang-format off
Fl_Double_Window* buildLicencesWindow(NodvaneGUI* owner) {
  // Remembers the group a caller may be filling. None is current while the window is built, so it
  // becomes a top-level window and not a child of that group.
  Fl_Group* building = Fl_Group::current();
  Fl_Group::current(nullptr);
  Fl_Double_Window* w = new Fl_Double_Window(712, 655, "Licenses");
  w->callback(onCloseLicences, owner);
  { Fl_Group* o = new Fl_Group(10, 25, 570, 65, "Nodvane");
    o->box(FL_DOWN_BOX);
    // A group's label is drawn above its frame, so the frames lie 20 pixels apart: this one ends
    // at 25 + 65 = 90 and the next starts at 110.
    o->labelsize(12);
    // The version is joined to the text at compile time, so NODVANE_VERSION has to be a string
    // literal.
    noticeBox(20, 30, 550, 55,
              "Nodvane, version " NODVANE_VERSION ". Copyright 2026 the Nodvane developers. Nodvane links "
              "CWiid, which is available under the GNU General Public License version 2 or "
              "later (below), so a copy of Nodvane built with it may be passed on only under "
              "terms compatible with that licence.");
    // Makes the window current again; otherwise the next group would be nested in this one.
    o->end();
  } // Fl_Group* o
  { Fl_Group* o = new Fl_Group(10, 110, 570, 80, "VRPN");
    o->box(FL_DOWN_BOX);
    o->labelsize(12);
    noticeBox(90, 120, 410, 40,
              "Nodvane's VRPN-compatible layer was written for Nodvane from the public "
              "description of the VRPN wire protocol and contains no VRPN source code. "
              "VRPN itself was written at the University of North Carolina at Chapel Hill.");
    noticeBox(90, 170, 410, 20, "More information on VRPN: https://github.com/vrpn/vrpn/wiki");
    o->end();
  } // Fl_Group* o
  { Fl_Group* o = new Fl_Group(10, 210, 570, 200, "FLTK, Fl_Native_File_Chooser");
    o->box(FL_DOWN_BOX);
    o->labelsize(12);
    noticeBox(20, 240, 550, 30,
              "Fl_Native_File_Chooser, part of FLTK since version 1.3, is available under "
              "its own licence: the GNU Library General Public License version 2 with the "
              "FLTK exceptions.");
    // Coordinates count from the window's corner, not the group's, so this box sits above the
    // previous one although it is added later.
    noticeBox(20, 210, 550, 30,
              "FLTK is available under the FLTK License: the GNU Library General Public "
              "License version 2 with exceptions that allow, among other things, static "
              "linking.");
    paragraphBox(20, 280, 550, 40,
                 "This library is free software; you can redistribute it and/or modify it "
                 "under the terms of the GNU Library General Public License version 2 as "
                 "published by the Free Software Foundation, with the exceptions stated in "
                 "FLTK's COPYING file.");
    paragraphBox(20, 325, 550, 40,
                 "This library is distributed in the hope that it will be useful, but WITHOUT "
                 "ANY WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS "
                 "FOR A PARTICULAR PURPOSE. See the GNU Library General Public License for more "
                 "details.");
    paragraphBox(20, 370, 550, 30,
                 "You should have received a copy of the GNU Library General Public License "
                 "along with this library; if not, see https://www.gnu.org/licenses/ or write "
                 "to the Free Software Foundation, Inc., 51 Franklin Street, Fifth Floor, "
                 "Boston, MA 02110-1301 USA.");
    o->end();
  } // Fl_Group* o
  { Fl_Group* o = new Fl_Group(10, 430, 570, 140, "CWiid");
    o->box(FL_DOWN_BOX);
    o->labelsize(12);
    paragraphBox(20, 440, 550, 40,
                 "CWiid (Copyright 2007 L. Donnie Smith) is free software; you can redistribute "
                 "it and/or modify it under the terms of the GNU General Public License as "
                 "published by the Free Software Foundation; either version 2 of the License, "
                 "or (at your option) any later version.");
    paragraphBox(20, 485, 550, 40,
                 "CWiid is distributed in the hope that it will be useful, but WITHOUT ANY "
                 "WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS FOR "
                 "A PARTICULAR PURPOSE. See the GNU General Public License for more details.");
    paragraphBox(20, 530, 550, 30,
                 "You should have received a copy of the GNU General Public License along with "
                 "CWiid; if not, see https://www.gnu.org/licenses/ or write to the Free Software "
                 "Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston, MA 02110-1301 USA.");
    o->end();
  } // Fl_Group* o
  // Must be set before the window is shown; while it is open, the program's other windows get no
  // input.
  w->set_modal();
  w->end();
  // end leaves the window's parent current, which is null here, so the caller's group has to be
  // put back by hand.
  Fl_Group::current(building);
  return w;
}
// clang-format on
