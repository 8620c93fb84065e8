#pragma once
// The arguments of one qbtool command: positional ones, options that take a
// value ("--index NAME" or "--index=NAME") and flags ("--header"). "-" is a
// positional argument (standard input or output); "--" ends the options.
#include <map>
#include <set>
#include <string>
#include <vector>

class TQbtoolArgs {
 public:
  TQbtoolArgs(int argc, char** argv, const std::set<std::string>& valueOptions,
              const std::set<std::string>& flags);

  // Empty when the arguments parsed; else what is wrong with them.
  const std::string& Error() const { return Error_; }
  bool Help() const { return Help_; }
  const std::vector<std::string>& Positional() const { return Positional_; }
  bool Has(const std::string& option) const { return Options_.count(option) != 0; }
  std::string Value(const std::string& option, const std::string& fallback = "") const;

 private:
  std::string Error_;
  bool Help_ = false;
  std::vector<std::string> Positional_;
  std::map<std::string, std::string> Options_;
};

// The common ending of a command's argument check: --help prints the usage
// to standard output (exit 0); a mistake prints it with the reason to
// standard error (exit 2). Returns -1 when the command should go on.
int QbtoolUsageExit(const TQbtoolArgs& args, const char* usage, size_t minPositional, size_t maxPositional);

// A one-character option value ("," or "\t" for a tab); false when the text
// is not one character.
bool QbtoolCharOption(const std::string& text, char& c);
