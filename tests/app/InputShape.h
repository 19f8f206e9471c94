// What part of a window takes the pointer, as the X server holds it (its input shape).
#pragma once

// The rectangles of the window's input shape: 0 when the pointer passes through it
// everywhere; -1 when the window is not on the X server.
int InputShapeRectangles(void* gtkWindow);
