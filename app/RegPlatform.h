#pragma once
// The platform check: the program needs a display it can open windows on.
#include <QString>

// Empty when a display is usable: QT_QPA_PLATFORM names a platform that
// needs none (offscreen, minimal, vnc, eglfs, linuxfb), or the X display in
// DISPLAY accepts a connection, or the Wayland socket in WAYLAND_DISPLAY
// exists. Otherwise the text to show the user.
QString CheckPlatform();
