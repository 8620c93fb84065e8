#pragma once
// The command-line check: the program is started with the paths of one or
// more existing table files.
#include <QString>
#include <QStringList>

// The usage text shown when the command line is refused.
extern const QString kCommandLineHelp;

// True when Args (the parameters, without the program name) is one or more
// paths of existing files whose extension, upper-cased, is ".QB2".
bool CommandLineValid(const QStringList& args);

// Checks Args; when they are refused, clears DeleteEngineFilesOnExit, shows
// the usage text in an information box (and on standard error) and returns
// false: the caller then ends the process with exit status 1.
bool CheckCommandLine(const QStringList& args);
