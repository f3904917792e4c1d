#include <cwiid.h>

#include "wiimote/vrpn_WiiMote.h"
