#pragma once
#include <FL/Fl_Double_Window.H>

class NodvaneGUI;

// Builds (not shows) the modal "Licenses" window, 712 x 655, outside any
// group being built. Its close callback hides it; its user data is `owner`.
// The caller owns the result.
Fl_Double_Window* buildLicencesWindow(NodvaneGUI* owner);
