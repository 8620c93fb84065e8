#include "RowlMainTstImages.h"

#include <QApplication>
#include <QString>

// Outside any namespace, as the resource system requires: the pictures are
// compiled into this static library, whose object the linker would otherwise
// drop.
static void InitImageResources() { Q_INIT_RESOURCE(icons); }

namespace {

void EnsureResources() {
  static const bool loaded = (InitImageResources(), true);
  (void)loaded;
}

// The picture drawn for the program (tools/make-icons.py) in every size it has.
QIcon BundledIcon(const QString& stem, std::initializer_list<int> sizes) {
  EnsureResources();
  QIcon icon;
  for (int size : sizes) icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(stem).arg(size), QSize(size, size));
  return icon;
}

// In index order; each picture says what its action does. The theme's picture
// is used where the desktop has one; else the bundled picture of that index,
// each one different.
constexpr const char* kThemeNames[kImageCount] = {
    "view-list-details",          // 0 select fields
    "view-sort-ascending",        // 1 select index
    "edit-copy",                  // 2 duplicate field
    "edit-paste",                 // 3 duplicate record
    "edit-clear",                 // 4 empty table
    "package-x-generic",          // 5 pack table
    "view-refresh",               // 6 reindex table
    "dialog-question",            // 7 confirm deletion
    "accessories-text-editor",    // 8 persistant edit
    "preferences-desktop-font",   // 9 grid font
    "go-next",                    // 10 navigation bar
    "view-restore",               // 11 toolbar
    "document-save",              // 12 save on exit
    "document-revert",            // 13 cancel on exit
    "help-contents",              // 14 query on exit
    "application-exit",           // 15 quit
    "help-about",                 // 16 about
    "window-close",               // 17 close table
    "go-jump",                    // 18 select table
    "starred",                    // 19 eye candy
    "preferences-system",         // 20 options
    "list-add",                   // 21 show all fields
    "object-flip-vertical",       // 22 invert selection
    "document-send",              // 23 export
    "document-open",              // 24 import
};

}  // namespace

QIcon ImageListIcon(int index) {
  if (index < 0 || index >= kImageCount) return QIcon();
  return QIcon::fromTheme(QLatin1String(kThemeNames[index]), BundledImage(index));
}

QIcon BundledImage(int index) {
  if (index < 0 || index >= kImageCount) return QIcon();
  return BundledIcon(QStringLiteral("actions/%1").arg(index, 2, 10, QLatin1Char('0')), {16, 32});
}

QIcon ApplicationIcon() { return BundledIcon(QStringLiteral("rowlens"), {16, 32, 48, 64, 128, 256}); }
