#pragma once
// The main window's image list: 16 by 16 pictures for the actions and menus,
// indexes 0 to 24.
#include <QIcon>

inline constexpr int kImageCount = 25;

// The picture at Index from the desktop's icon theme, or the style's
// standard picture of the same meaning where the theme has none.
QIcon ImageListIcon(int index);
