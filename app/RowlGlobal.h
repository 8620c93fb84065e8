#pragma once
// The program's global settings: options every form reads, the shared grid
// font, and the constants shared by start-up and the main window.
#include "RowlCommandLine.h"
#include "RowlEngineFiles.h"
#include "RowlGridFont.h"
#include "RowlWindowZoom.h"

#include <QString>

// Put between two paths when a path list is joined into one text. Kept
// non-empty and free of characters above code 32, so that trimming a joined
// list removes only separators.
extern QString ParamSeparator;

// Answered by the running instance's main window when asked who it is; the
// same in every copy of the program.
inline constexpr qint32 AppID = 0x524C4E53;

// The class name the running instance identifies itself with.
inline constexpr char kMainWindowClassName[] = "TFrmRowlMainTst";

// "\Software\Tallowin\Rowlens": the settings key, absolute from the root.
extern QString RegistryKeyPath;

// What happens to unsaved edits when the program ends; other stored values
// behave as Ask.
enum TChangesOnExit : int { ChangesOnExitSave = 0, ChangesOnExitCancel = 1, ChangesOnExitAsk = 2 };

struct TRowlOptions {
  int Width = 501;
  int Height = 376;
  bool ConfirmDeletion = true;
  bool PersistantEdit = false;
  bool ShowNavBar = true;
  bool ShowToolBar = true;
  int ChangesOnExit = ChangesOnExitAsk;
  bool EyeCandy = false;
};

extern TRowlOptions Options;
extern TGridFont GridFont;

// Puts the key path, the options and the grid font back to their defaults
// (the unit's initial state).
void InitGlobalSettings();

// Reads the seventeen values in their fixed order; a missing value keeps the
// variable's current value. A value stored with another type raises
// ERegistryException, leaving that and every later variable unchanged.
void LoadSettings();

// Writes the seventeen values in the same order; a write failure raises and
// leaves the later values unwritten.
void SaveSettings();
