/*
 * Turns the command-line options shared by import and export into a TQbtoolDelimited, starting
 * from the struct's defaults and refusing any separator or surrounder the reader and writer could
 * not use. It also maps "-" to the path of standard input.
 */
#include "qbtool_delimited.h"

#include <cstdio>

const char kQbtoolDelimitedHelp[] =
    "  --separator C    field separator (default \",\"; \"\\t\" or \"tab\" for a tab)\n"
    "  --surrounder C   character that surrounds fields holding special characters\n"
    "                   (default '\"'; doubled inside a field)\n"
    "  --header         the first line names the fields\n"
    "  --code-page NAME code page of the file (default utf-8)\n";

bool QbtoolDelimitedOptions(const TQbtoolArgs& args, TQbtoolDelimited& options) {
  if (args.Has("--separator") && !QbtoolCharOption(args.Value("--separator"), options.Separator)) {
    std::fprintf(stderr, "qbtool: --separator takes one character\n");
    return false;
  }
  if (args.Has("--surrounder") && !QbtoolCharOption(args.Value("--surrounder"), options.Surrounder)) {
    std::fprintf(stderr, "qbtool: --surrounder takes one character\n");
    return false;
  }
  // Checked only after both options are read, so a changed separator meets the surrounder's final
  // value; "--separator '"'" with the default surrounder is refused here.
  if (options.Separator == options.Surrounder || options.Separator == '\n' || options.Separator == '\r' ||
      options.Surrounder == '\n' || options.Surrounder == '\r') {
    std::fprintf(stderr, "qbtool: the separator and the surrounder must differ and not be line ends\n");
    return false;
  }
  options.Header = args.Has("--header");
  options.CodePage = args.Value("--code-page", options.CodePage);
  return true;
}

// Any other path, the empty one included, comes back unchanged.
std::string QbtoolInputPath(const std::string& path) { return path == "-" ? "/dev/stdin" : path; }
