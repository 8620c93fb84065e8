#include "RowlMainTstImages.h"

#include <QApplication>
#include <QStyle>

namespace {

struct TImage {
  const char* ThemeName;
  QStyle::StandardPixmap Fallback;
};

// In index order; each picture says what its action does.
constexpr TImage kImages[kImageCount] = {
    {"view-list-details", QStyle::SP_FileDialogListView},        // 0 select fields
    {"view-sort-ascending", QStyle::SP_ArrowUp},                 // 1 select index
    {"edit-copy", QStyle::SP_ArrowDown},                         // 2 duplicate field
    {"edit-paste", QStyle::SP_FileDialogContentsView},           // 3 duplicate record
    {"edit-clear", QStyle::SP_TrashIcon},                        // 4 empty table
    {"package-x-generic", QStyle::SP_DriveHDIcon},               // 5 pack table
    {"view-refresh", QStyle::SP_BrowserReload},                  // 6 reindex table
    {"dialog-question", QStyle::SP_MessageBoxQuestion},          // 7 confirm deletion
    {"accessories-text-editor", QStyle::SP_FileDialogDetailedView}, // 8 persistant edit
    {"preferences-desktop-font", QStyle::SP_FileDialogInfoView}, // 9 grid font
    {"go-next", QStyle::SP_MediaSeekForward},                    // 10 navigation bar
    {"view-restore", QStyle::SP_TitleBarNormalButton},           // 11 toolbar
    {"document-save", QStyle::SP_DialogSaveButton},              // 12 save on exit
    {"document-revert", QStyle::SP_DialogDiscardButton},         // 13 cancel on exit
    {"help-contents", QStyle::SP_DialogHelpButton},              // 14 query on exit
    {"application-exit", QStyle::SP_DialogCloseButton},          // 15 quit
    {"help-about", QStyle::SP_MessageBoxInformation},            // 16 about
    {"window-close", QStyle::SP_TitleBarCloseButton},            // 17 close table
    {"go-jump", QStyle::SP_DirOpenIcon},                         // 18 select table
    {"starred", QStyle::SP_DialogApplyButton},                   // 19 eye candy
    {"preferences-system", QStyle::SP_ComputerIcon},             // 20 options
    {"list-add", QStyle::SP_DialogYesButton},                    // 21 show all fields
    {"object-flip-vertical", QStyle::SP_BrowserReload},          // 22 invert selection
    {"document-send", QStyle::SP_ArrowRight},                    // 23 export
    {"document-open", QStyle::SP_DialogOpenButton},              // 24 import
};

}  // namespace

QIcon ImageListIcon(int index) {
  if (index < 0 || index >= kImageCount) return QIcon();
  const TImage& image = kImages[index];
  return QIcon::fromTheme(QLatin1String(image.ThemeName), QApplication::style()->standardIcon(image.Fallback));
}
