#include "config/TrackerConfig.h"

#include "TrackerConfig.h"
#include "gui/GUIManager.h"
