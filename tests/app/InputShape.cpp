// Kept apart from the tests: X11's headers define names GoogleTest uses.
#include "InputShape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

int InputShapeRectangles(void* gtkWindow) {
  GdkWindow* w = gtkWindow ? gtk_widget_get_window(GTK_WIDGET(gtkWindow)) : nullptr;
  // Also taken for a null widget or one not yet realized, which has no GdkWindow; the calls below
  // need an X11 window.
  if (!w || !GDK_IS_X11_WINDOW(w)) return -1;
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(w));
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, gdk_x11_window_get_xid(w), ShapeInput, &count, &ordering);
  // Xlib allocated the list, so XFree releases it; only the count is wanted.
  if (rects) XFree(rects);
  return count;
}
