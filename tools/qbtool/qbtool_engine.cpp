#include "qbtool_engine.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/qbdbbase.h"
#include "storage/qbllunc.h"
#include "storage/qbtbstrm_memory.h"

namespace {

// Long enough for any command that waits on a table another process holds.
constexpr int32_t kTimeout = 10000;

// The engine's cache for one command. The program's default of 10 MB makes
// an import into a table of a million records spill most of its index pages
// to temporary storage and read them back (four times the CPU time); 64 MB
// keeps an import's peak memory under 100 MB whatever the file's size.
constexpr int32_t kCacheMegabytes = 64;

bool HasExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == "QB2";
}

}  // namespace

TQbtoolTablePath QbtoolSplitTablePath(const std::string& given) {
  const std::filesystem::path p(QBTableFileTarget(given));
  TQbtoolTablePath out;
  std::error_code ec;
  const std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  const std::filesystem::path absolute = std::filesystem::absolute(parent, ec);
  out.Folder = (ec ? parent : absolute).lexically_normal().string();
  out.Name = p.filename().string();
  if (HasExtension(out.Name)) out.Name.resize(out.Name.size() - 4);
  return out;
}

void QbtoolCheck(TqbResultCode rc) {
  if (rc != qbrcSuccess) throw EqbDatabaseError::CreateWithCode(rc);
}

TQbtoolEngine::TQbtoolEngine() {
  Engine_ = std::make_unique<TqbServerEngine>();
  Engine_->ConfigDir = ConfigFolder_.Path();
  Engine_->SetNoAutoSaveCfg(true);
  Engine_->SetMaxRAM(kCacheMegabytes);
  Engine_->SetState(TqbEngineState::Started);
  uint32_t hash = 0;
  QbtoolCheck(Engine_->ClientAdd(Client_, "qbtool", "", kTimeout, hash));
}

TQbtoolEngine::~TQbtoolEngine() {
  // Shutting the engine down closes every cursor, database and client and
  // writes what is still buffered; the folder goes after it.
  Engine_.reset();
}

TqbDatabaseID TQbtoolEngine::OpenFolder(const std::string& folder, bool readOnly) {
  TqbDatabaseID database = 0;
  QbtoolCheck(Engine_->DatabaseOpenNoAlias(Client_, folder,
                                           readOnly ? TqbOpenMode::ReadOnly : TqbOpenMode::ReadWrite,
                                           TqbShareMode::Shared, kTimeout, database));
  return database;
}

TQbtoolCursor::TQbtoolCursor(TQbtoolEngine& engine, const std::string& path, bool readOnly,
                             const std::string& indexName, TqbShareMode share)
    : Engine_(engine) {
  const TQbtoolTablePath where = QbtoolSplitTablePath(path);
  Name_ = where.Name;
  Database_ = engine.OpenFolder(where.Folder, readOnly);
  TqbMemoryStream stream;
  QbtoolCheck(Engine().TableOpen(Database_, Name_, false, indexName, 0,
                                 readOnly ? TqbOpenMode::ReadOnly : TqbOpenMode::ReadWrite, share, kTimeout,
                                 Cursor_, &stream));
  // The stream holds the cursor's handle, then the dictionary.
  stream.Seek(0);
  int32_t handle = 0;
  stream.Read(&handle, sizeof handle);
  Dictionary_.ReadFromStream(stream);
}

TQbtoolCursor::~TQbtoolCursor() { Close(); }

void TQbtoolCursor::Close() {
  if (Cursor_ != 0) Engine().CursorClose(Cursor_);
  Cursor_ = 0;
}
