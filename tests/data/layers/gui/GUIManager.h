/*
 * Defines an empty class and includes FLTK, Xlib and two project headers.
 */
#pragma once
#include <FL/Fl.H>
#include <X11/Xlib.h>

#include "config/TrackerConfig.h"
#include "vrpn_Connection.h"

class GUIManager {};
