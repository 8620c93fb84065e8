#pragma once
// The options that import and export share: separator, surrounder, header
// line and code page of the delimited file.
#include <string>

#include "qbtool_args.h"

struct TQbtoolDelimited {
  char Separator = ',';
  char Surrounder = '"';
  bool Header = false;
  std::string CodePage = "utf-8";
};

// Reads the options; false (with a message on standard error) when one is
// not usable.
bool QbtoolDelimitedOptions(const TQbtoolArgs& args, TQbtoolDelimited& options);

// "-" names standard input.
std::string QbtoolInputPath(const std::string& path);

// Shown by both commands' help.
extern const char kQbtoolDelimitedHelp[];
