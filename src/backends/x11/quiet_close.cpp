#include "backends/x11/quiet_close.h"

// Xlib's own view of a display, for its flags; only this file needs it.
#include <X11/Xlibint.h>

namespace quillfen::backends {

void CloseWithoutRoundTrip(Display* display) {
  display->flags = display->flags | XlibDisplayIOError;
  XCloseDisplay(display);
}

}  // namespace quillfen::backends
