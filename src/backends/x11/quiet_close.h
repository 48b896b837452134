#pragma once
// Closes a connection to an X server without a round trip to it.
//   CloseWithoutRoundTrip(display);  // in place of XCloseDisplay(display)

#include <X11/Xlib.h>

namespace quillfen::backends {

// XCloseDisplay asks the server for a last answer. A server that is ending may answer nothing
// and then drop the connection inside that call, which leaves Xlib's display lock unlocked
// twice. Marked as broken first, the display sends nothing more: it frees itself and closes
// its socket, which the server takes as the client's end.
void CloseWithoutRoundTrip(Display* display);

}  // namespace quillfen::backends
