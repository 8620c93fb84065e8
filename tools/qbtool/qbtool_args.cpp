/*
 * Sorts a command's arguments in one pass into positional ones, options with values and flags. A
 * mistake does not stop the parse: only the first error is kept, and parsing goes on.
 * QbtoolUsageExit turns help, that error or a wrong count of positional arguments into an exit
 * status. QbtoolCharOption reads one-character values such as a separator.
 */
#include "qbtool_args.h"

#include <cstdio>

TQbtoolArgs::TQbtoolArgs(int argc, char** argv, const std::set<std::string>& valueOptions,
                         const std::set<std::string>& flags) {
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // "-", a lone character and everything after "--" are positional, even when they start with
    // "-".
    if (optionsEnded || a == "-" || a.size() < 2 || a[0] != '-') {
      Positional_.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      Help_ = true;
      continue;
    }
    std::string value;
    bool hasValue = false;
    // "--name=value" is split at the first "=", so the value may itself contain "=".
    if (const size_t eq = a.find('='); eq != std::string::npos) {
      value = a.substr(eq + 1);
      a.resize(eq);
      hasValue = true;
    }
    if (valueOptions.count(a)) {
      if (!hasValue) {
        // A value option at the very end records an error and takes nothing.
        if (i + 1 >= argc) {
          if (Error_.empty()) Error_ = "option " + a + " needs a value";
          continue;
        }
        value = argv[++i];
      }
      Options_[a] = value;
    } else if (flags.count(a) && !hasValue) {
      Options_[a] = "";
    } else if (Error_.empty()) {
      Error_ = "unknown option " + a;
    }
  }
}

std::string TQbtoolArgs::Value(const std::string& option, const std::string& fallback) const {
  const auto it = Options_.find(option);
  return it == Options_.end() ? fallback : it->second;
}

int QbtoolUsageExit(const TQbtoolArgs& args, const char* usage, size_t minPositional, size_t maxPositional) {
  if (args.Help()) {
    std::fputs(usage, stdout);
    return 0;
  }
  std::string error = args.Error();
  if (error.empty() && args.Positional().size() < minPositional) error = "missing arguments";
  if (error.empty() && args.Positional().size() > maxPositional) error = "too many arguments";
  if (error.empty()) return -1;
  std::fprintf(stderr, "qbtool: %s\n%s", error.c_str(), usage);
  return 2;
}

bool QbtoolCharOption(const std::string& text, char& c) {
  // The two-character text "\t" and the word "tab" both mean a tab character.
  if (text == "\\t" || text == "tab") {
    c = '\t';
    return true;
  }
  if (text.size() != 1) return false;
  c = text[0];
  return true;
}
