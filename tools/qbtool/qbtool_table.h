#pragma once
// A table file opened for inspection: read-only and shared, with a buffer
// manager of its own, its header checked and its dictionary read from file
// 0. Nothing is ever written; every block is read inside one read-only
// transaction that is rolled back at the end.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/qbsrbase.h"
#include "storage/qbtbdict.h"

class TQbtoolTable {
 public:
  // Raises the engine's exceptions for a file that cannot be opened or
  // whose header or dictionary is damaged.
  explicit TQbtoolTable(const std::string& path);
  ~TQbtoolTable();
  TQbtoolTable(const TQbtoolTable&) = delete;
  TQbtoolTable& operator=(const TQbtoolTable&) = delete;

  TbtdFileInfo* Info() const { return Info_; }
  const TqbTransInfo* Trans() const { return &TransInfo_; }
  const TqbServerDataDict& Dictionary() const { return *Dictionary_; }
  // A copy of block 0 as the file holds it.
  std::vector<uint8_t> Header() const;

 private:
  TqbBufferManager Manager_;
  TbtdFileInfo* Info_ = nullptr;
  bool Registered_ = false;
  TqbSrTransaction Transaction_;
  TqbTransInfo TransInfo_;
  std::unique_ptr<TqbServerDataDict> Dictionary_;
};

// Runs a command's body. An engine error (a damaged or missing file, for
// instance) is printed to stderr as "qbtool: <message>" and gives exit
// status 1; so does any other failure.
int QbtoolRunGuarded(const std::function<int()>& body);
