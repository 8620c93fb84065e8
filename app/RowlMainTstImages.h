#pragma once
// The main window's image list: 16 by 16 pictures for the actions and menus,
// indexes 0 to 24.
#include <QIcon>

inline constexpr int kImageCount = 25;

// The picture at Index from the desktop's icon theme, or the program's own
// picture of that index where the theme has none.
QIcon ImageListIcon(int index);
// The program's own picture at Index (in 16 and 32 pixels).
QIcon BundledImage(int index);
// The program's icon for its windows and the task bar.
QIcon ApplicationIcon();
