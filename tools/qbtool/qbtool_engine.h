#pragma once
// qbtool's way into a table: a server engine of its own, started on a
// private, temporary configuration folder (so that a command never touches
// the program's settings), one client, the table's folder opened as a
// database and a cursor on the table. Every failure of the engine is raised
// as EqbDatabaseError carrying the engine's message.
#include <memory>
#include <string>
#include <vector>

#include "engine/qbsreng.h"
#include "qbtool_scratch.h"
#include "storage/qbtbdict.h"

// "dir/NAME.QB2" as the engine sees it: the folder and the table's name
// without its extension, where the file really is (symbolic links resolved).
struct TQbtoolTablePath {
  std::string Folder;
  std::string Name;
};
TQbtoolTablePath QbtoolSplitTablePath(const std::string& path);

// Raises the engine's message for a result code other than success.
void QbtoolCheck(TqbResultCode rc);

class TQbtoolEngine {
 public:
  TQbtoolEngine();
  ~TQbtoolEngine();
  TQbtoolEngine(const TQbtoolEngine&) = delete;
  TQbtoolEngine& operator=(const TQbtoolEngine&) = delete;

  TqbServerEngine& Engine() { return *Engine_; }
  TqbClientID Client() const { return Client_; }
  // Opens a folder as a database; the engine closes it with the client.
  TqbDatabaseID OpenFolder(const std::string& folder, bool readOnly);

 private:
  TQbtoolScratchFolder ConfigFolder_;  // outlives the engine
  std::unique_ptr<TqbServerEngine> Engine_;
  TqbClientID Client_ = 0;
};

// A table opened through the engine, with its dictionary; the cursor is
// closed by the destructor.
class TQbtoolCursor {
 public:
  TQbtoolCursor(TQbtoolEngine& engine, const std::string& path, bool readOnly,
                const std::string& indexName = "", TqbShareMode share = TqbShareMode::Shared);
  ~TQbtoolCursor();
  TQbtoolCursor(const TQbtoolCursor&) = delete;
  TQbtoolCursor& operator=(const TQbtoolCursor&) = delete;

  TqbServerEngine& Engine() { return Engine_.Engine(); }
  TqbDatabaseID Database() const { return Database_; }
  TqbCursorID Cursor() const { return Cursor_; }
  const std::string& TableName() const { return Name_; }
  const TqbServerDataDict& Dictionary() const { return Dictionary_; }
  // Closes the cursor early (a rebuild wants the table to itself).
  void Close();

 private:
  TQbtoolEngine& Engine_;
  TqbDatabaseID Database_ = 0;
  TqbCursorID Cursor_ = 0;
  std::string Name_;
  TqbServerDataDict Dictionary_;
};
