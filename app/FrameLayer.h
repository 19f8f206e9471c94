// The frame windows and balloons joined to the shell: their settings, the main window, and
// the frame step's and window procedure's hooks.
#pragma once
#include "platform/text/LogFont.h"

// Installs the frame layer's host and shell hooks, then loads the default skin from
// skinPath ("frame.png" gives frame0.png to frame4.png) and sets the default font.
void ConnectFrameLayer(const char* skinPath, const LOGFONTA& font);
