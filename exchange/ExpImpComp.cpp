#include "ExpImpComp.h"

#include <sys/stat.h>

#include <cerrno>

#include "ExpImpLayouts.h"
#include "TextFileHandle.h"
#include "TextFileReader.h"
#include "TextFileWriter.h"

// Marks a run as active for its lifetime, so the flag is cleared on every
// way out of Read or Write, exceptions from event handlers included. It also
// learns when a handler destroyed the component, and then touches it no more.
class TExpImp::TRunGuard {
 public:
  explicit TRunGuard(TExpImp& owner) : owner_(owner) {
    owner_.active_ = true;
    owner_.destroyedDuringRun_ = &destroyed_;
  }
  ~TRunGuard() {
    if (destroyed_) return;
    owner_.active_ = false;
    owner_.destroyedDuringRun_ = nullptr;
  }
  TRunGuard(const TRunGuard&) = delete;
  TRunGuard& operator=(const TRunGuard&) = delete;

  bool Destroyed() const { return destroyed_; }

 private:
  TExpImp& owner_;
  bool destroyed_ = false;
};

namespace {

// True when path names nothing; other failures (no permission on a folder,
// say) count as present so that opening the file reports the real cause.
bool FileMissing(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace

TExpImp::~TExpImp() {
  if (destroyedDuringRun_) *destroyedDuringRun_ = true;
}

void TExpImp::Raise(const std::string& text) const { throw Exception(Name + text); }

void TExpImp::CheckInactive(const std::string& message) const {
  if (!active_) return;
  throw Exception(message.empty() ? Name + " is in progress !" : message);
}

void TExpImp::SetFilePath(const std::string& value) {
  CheckInactive();
  if (value != filePath_) filePath_ = value;
}

void TExpImp::SetFileType(TExpImpTypes value) {
  CheckInactive();
  if (value > eitLIN) Raise(" File type is invalid !");
  if (value == fileType_) return;
  fileType_ = value;
  switch (value) {
    case eitCSV:
      fieldSeparator_ = ',';
      fieldSurrounder_ = '"';
      break;
    case eitTAB: fieldSeparator_ = '\t'; break;
    case eitLDIF: fieldSeparator_ = ':'; break;
    case eitNone:
    case eitLIN: break;
  }
}

void TExpImp::SetFieldCount(std::uint16_t value) {
  CheckInactive();
  if (value != fieldCount_) fieldCount_ = value;
}

void TExpImp::SetFieldSeparator(char value) {
  CheckInactive();
  if (value != fieldSeparator_) fieldSeparator_ = value;
}

void TExpImp::SetFieldSurrounder(char value) {
  CheckInactive();
  if (value != fieldSurrounder_) fieldSurrounder_ = value;
}

void TExpImp::SetFieldNamesExists(bool value) {
  CheckInactive();
  if (value != fieldNamesExists_) fieldNamesExists_ = value;
}

void TExpImp::CheckFileTypeSet() const {
  if (fileType_ == eitNone) Raise(" The file type is not set !");
}

void TExpImp::ValidateLayout(bool checkTabSeparator) const {
  bool needsSeparator = fileType_ == eitCSV || fileType_ == eitLDIF || (checkTabSeparator && fileType_ == eitTAB);
  if (needsSeparator && fieldSeparator_ == 0) Raise("Field separator not set!");
  if (fileType_ == eitCSV && fieldSurrounder_ == 0) Raise("Field surrounder not set!");
  if (fileType_ == eitLIN && fieldCount_ == 0) Raise("Field count is not set!");
}

void TExpImp::Read(bool ignoreMissingFile) {
  CheckInactive(Name + " is allready in progress!");
  CheckFileTypeSet();
  if (FileMissing(filePath_)) {
    if (ignoreMissingFile) return;
    Raise(" The requested file \"" + filePath_ + "\" does not exist");
  }
  ValidateLayout(true);

  // Everything the run uses lives here, not in the component, which a
  // handler may destroy: the layout's copy of the name, the file, the list
  // and the handlers themselves.
  const std::string owner = Name;
  const TExpImpLayout layout{fileType_, fieldSeparator_, fieldSurrounder_, fieldCount_, owner};
  TTextFileReader reader(filePath_, owner);
  TStringList fields;
  std::string line;
  const TExpImpNotifyEvent onBeforeActive = OnBeforeActive;
  TRunGuard run(*this);

  if (onBeforeActive) {
    onBeforeActive(*this);
    if (run.Destroyed()) return;
  }
  // Taken after OnBeforeActive, which may still set them.
  const TExpImpReadEvent onRead = OnRead;
  const TExpImpNotifyEvent onAfterActive = OnAfterActive;
  while (!reader.Eof()) {
    fields.Clear();
    recordLine_ = reader.LinesRead() + 1;
    if (ReadExpImpRecord(reader, layout, fields, line) && onRead) {
      bool stop = false;
      onRead(*this, fields, stop);
      if (run.Destroyed()) return;
      if (stop) break;
    }
  }
  if (onAfterActive) onAfterActive(*this);
}

void TExpImp::Write(bool append) {
  // A nested run started from an event handler would empty or interleave
  // with the file the outer run is using.
  CheckInactive(Name + " is allready in progress!");
  CheckFileTypeSet();
  if (!OnWrite) return;
  ValidateLayout(false);

  // As in Read, nothing the run uses after a handler lives in the component.
  const std::string owner = Name;
  const TExpImpLayout layout{fileType_, fieldSeparator_, fieldSurrounder_, fieldCount_, owner};
  TTextFileWriter writer(filePath_, owner, append);
  TStringList fields;
  const TExpImpNotifyEvent onBeforeActive = OnBeforeActive;
  TRunGuard run(*this);

  if (onBeforeActive) {
    onBeforeActive(*this);
    if (run.Destroyed()) return;
  }
  // Taken after OnBeforeActive; cleared there, nothing more is written.
  const TExpImpWriteEvent onWrite = OnWrite;
  const TExpImpNotifyEvent onAfterActive = OnAfterActive;
  if (!onWrite) {
    writer.Close();
    if (onAfterActive) onAfterActive(*this);
    return;
  }
  bool stop = false;
  do {
    stop = false;
    onWrite(*this, fields, stop);
    // The record a handler filled before destroying the component is not
    // written: the run ends as it is, the writer closing the file.
    if (run.Destroyed()) return;
    WriteExpImpRecord(writer, layout, fields);
  } while (!stop);
  writer.Close();
  if (onAfterActive) onAfterActive(*this);
}
