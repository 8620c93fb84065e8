#pragma once
// A table of text printed in aligned columns, for qbtool's readable output.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

class TQbtoolColumns {
 public:
  explicit TQbtoolColumns(std::vector<std::string> headings) { Rows_.push_back(std::move(headings)); }
  void Add(std::vector<std::string> row) { Rows_.push_back(std::move(row)); }
  // Every row indented by `indent`; columns two spaces apart, the last one
  // unpadded.
  void Print(std::FILE* out, const char* indent = "  ") const {
    std::vector<size_t> widths;
    for (const auto& row : Rows_)
      for (size_t i = 0; i < row.size(); ++i) {
        if (widths.size() <= i) widths.push_back(0);
        widths[i] = std::max(widths[i], row[i].size());
      }
    for (const auto& row : Rows_) {
      std::string line = indent;
      for (size_t i = 0; i < row.size(); ++i) {
        line += row[i];
        if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
      }
      line.erase(line.find_last_not_of(' ') + 1);
      std::fprintf(out, "%s\n", line.c_str());
    }
  }

 private:
  std::vector<std::vector<std::string>> Rows_;
};
