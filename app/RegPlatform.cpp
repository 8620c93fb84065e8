/*
 * Decides whether the program can open windows at all. CheckPlatform reads DISPLAY,
 * WAYLAND_DISPLAY and QT_QPA_PLATFORM, then asks the helpers whether a real X connection succeeds,
 * whether the Wayland socket file exists, or whether the chosen platform needs no display. It
 * returns an empty string when a display is usable, else the message to show.
 */
#include "RegPlatform.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace {

// Opens a connection to the X display the way the window system library
// will, loaded at run time so that the program needs no X headers.
bool XDisplayUsable(const QByteArray& display) {
  // The X library is opened only here, so a system without it simply counts as having no usable X
  // display.
  void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!xcb) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
  bool usable = false;
  // If any of the three symbols is missing, usable stays false.
  if (connect && hasError && disconnect) {
    void* connection = connect(display.constData(), nullptr);
    usable = connection && hasError(connection) == 0;
    // The connection is released whether or not it reported an error, so the probe leaves nothing
    // open.
    if (connection) disconnect(connection);
  }
  ::dlclose(xcb);
  return usable;
}

bool WaylandDisplayUsable(const QString& display) {
  if (display.isEmpty()) return false;
  // A relative name is looked up in XDG_RUNTIME_DIR: "wayland-0" with a runtime dir of
  // "/run/user/1000" is checked as "/run/user/1000/wayland-0".
  if (QDir::isAbsolutePath(display)) return QFileInfo::exists(display);
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QLatin1Char('/') + display);
}

bool NeedsNoDisplay(const QString& platform) {
  // Matched as prefixes, so an entry with options after the name, such as "vnc:size=800x600",
  // still counts.
  static const char* const kHeadless[] = {"offscreen", "minimal", "vnc", "eglfs", "linuxfb"};
  for (const char* name : kHeadless)
    if (platform.startsWith(QLatin1String(name))) return true;
  return false;
}

}  // namespace

QString CheckPlatform() {
  const QByteArray x = qgetenv("DISPLAY");
  const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
  const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM");
  bool usable = false;
  if (!chosen.isEmpty()) {
    // A list such as "wayland;xcb" is tried in order by the toolkit.
    for (const QString& platform : chosen.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      // One usable entry is enough: with "wayland;xcb", a missing Wayland socket but a working
      // DISPLAY still gives usable.
      if (NeedsNoDisplay(platform) || (platform.startsWith(QLatin1String("xcb")) && !x.isEmpty() && XDisplayUsable(x)) ||
          (platform.startsWith(QLatin1String("wayland")) && WaylandDisplayUsable(wayland)))
        usable = true;
    }
  } else {
    // Without a chosen platform, either kind of display will do.
    usable = (!x.isEmpty() && XDisplayUsable(x)) || WaylandDisplayUsable(wayland);
  }
  if (usable) return QString();
  return QStringLiteral(
      "This program requires a graphical display: no usable X display (DISPLAY) or Wayland "
      "display (WAYLAND_DISPLAY) was found.");
}
