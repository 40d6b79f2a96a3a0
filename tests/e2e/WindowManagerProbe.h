#pragma once
// Whether the window manager frames new windows yet, and whether it has caught up. openbox
// names its check window (_NET_SUPPORTING_WM_CHECK) before it handles map requests, and a window
// mapped in between stays unmapped for good; so a session is ready only once a throw-away window
// has been framed.

#include <chrono>
#include <optional>
#include <vector>

struct _XDisplay; // Xlib's Display: its macros stay out of the headers that include this one

// Maps a small window of its own on the default root window, mapping it again now and then
// while it is not mapped, until the window manager has framed it: _NET_FRAME_EXTENTS set, shown
// in WM_STATE NormalState. Then destroys it and waits until the window manager has dropped it
// from _NET_CLIENT_LIST. Throws std::runtime_error, saying how far the window got, when that
// does not happen within the timeout.
void WaitUntilWindowManagerFrames(_XDisplay* display, std::chrono::milliseconds timeout);

// Returns once the window manager has handled every request that reached the server before the
// call (a move of a client, say): it handles its events in order, and it has answered a
// _NET_REQUEST_FRAME_EXTENTS for a window of our own sent after them. Throws
// std::runtime_error when no answer comes within the timeout.
void SyncWithWindowManager(_XDisplay* display, std::chrono::milliseconds timeout);

// The two steps the waits above take, for XSession too. Windows and atoms are Xlib's Window
// and Atom.

// A format-32 property of `window` of the given type, one number an item; nothing when the
// window has no such property of that type and format.
std::optional<std::vector<unsigned long>> NumbersProperty(_XDisplay* display, unsigned long window, const char* name,
                                                          unsigned long type);

// Sends the window manager a ClientMessage of `type` about `window` through the root window, as
// EWMH has clients ask it: up to five numbers of data, the rest 0. Returns once the server has it.
void SendRootMessage(_XDisplay* display, unsigned long window, const char* type, const std::vector<long>& data);
