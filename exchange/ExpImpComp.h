#pragma once
// TExpImp reads and writes delimited text files record by record. It knows
// nothing of tables: a read hands each record's field texts to OnRead, a
// write asks OnWrite for each record's field texts and writes them.
//
// Layouts (one record per line unless said otherwise; lines end with CR LF
// when written, and CR LF or LF when read: a lone CR is field content):
//   CSV  fields joined by FieldSeparator; a field holding the separator, the
//        surrounder, CR or LF, or an empty last field, is written between two
//        FieldSurrounder characters with its surrounders doubled, and may span
//        lines (ExpImpCsv.h, which also reads the older undoubled form).
//   TAB  fields joined by FieldSeparator, never surrounded; a field holding
//        the separator or LF cannot be written.
//   LDIF a record is a block of "name<FieldSeparator>value" lines ended by an
//        empty line; in the field list each entry is "name=value". A name
//        holding the separator, or an entry holding LF, cannot be written.
//   LIN  a record is exactly FieldCount lines, one field each; a field
//        holding LF cannot be written.
// What each layout cannot carry through a write and a read: CSV carries
// every record that has a field. TAB loses an empty last field (so a record
// of one empty field vanishes). LDIF trims blanks (codes up to 32) around
// names and after values, skips empty entries, and a record with no
// non-empty entry vanishes. LIN carries every record of FieldCount fields.
// Files are bytes of the narrow code page; no conversion happens here.
//
// Every message raised starts with the component's Name. Failures are raised
// as Exception, file-system failures as its subclass EInOutError.
#include <cstdint>
#include <functional>
#include <string>

#include "base/Component.h"
#include "Exception.h"
#include "StringList.h"

enum TExpImpTypes : std::uint8_t { eitNone, eitCSV, eitTAB, eitLDIF, eitLIN };

class TExpImp;

using TExpImpNotifyEvent = std::function<void(TExpImp& Sender)>;
using TExpImpReadEvent = std::function<void(TExpImp& Sender, TStringList& Fields, bool& StopReading)>;
using TExpImpWriteEvent = std::function<void(TExpImp& Sender, TStringList& Fields, bool& StopWriting)>;

class TExpImp : public TComponent {
 public:
  explicit TExpImp(TComponent* owner = nullptr) : TComponent(owner) {}
  // Destroying the component from one of its own event handlers ends the
  // run at once: the handler's return leaves Read or Write without touching
  // the component again, and the file is closed keeping what was written.
  ~TExpImp() override;

  std::string ClassName() const override { return "TExpImp"; }

  // Properties. Every setter raises Name + " is in progress !" while a run
  // is active, so event handlers must leave them alone.
  const std::string& FilePath() const { return filePath_; }
  void SetFilePath(const std::string& value);

  // Setting a different layout also sets its usual characters: CSV the
  // separator "," and the surrounder '"', TAB the separator TAB, LDIF the
  // separator ":". A value outside the five layouts is refused.
  TExpImpTypes FileType() const { return fileType_; }
  void SetFileType(TExpImpTypes value);

  // Lines per record; used by LIN only.
  std::uint16_t FieldCount() const { return fieldCount_; }
  void SetFieldCount(std::uint16_t value);

  char FieldSeparator() const { return fieldSeparator_; }
  void SetFieldSeparator(char value);

  char FieldSurrounder() const { return fieldSurrounder_; }
  void SetFieldSurrounder(char value);

  // Kept for the owner; the component neither writes nor skips a names line.
  bool FieldNamesExists() const { return fieldNamesExists_; }
  void SetFieldNamesExists(bool value);

  std::string Version() const { return "1.0.1.0"; }

  // Called before the first and after the last record of a run.
  TExpImpNotifyEvent OnBeforeActive;
  TExpImpNotifyEvent OnAfterActive;
  // One call per record read; setting StopReading ends the run.
  TExpImpReadEvent OnRead;
  // One call per record to write. The list is not cleared between calls: it
  // is written as the handler leaves it, also on the call that sets
  // StopWriting, which ends the run.
  TExpImpWriteEvent OnWrite;

  // Reads the whole file. A missing file raises an error, or with
  // ignoreMissingFile makes Read return at once.
  void Read(bool ignoreMissingFile = false);
  // Writes records until OnWrite sets StopWriting. With append, records go
  // after the end of an existing file; else the file is created or emptied.
  // Without an OnWrite handler, nothing happens and no file is touched.
  void Write(bool append = false);

  // Raises message, or Name + " is in progress !" when message is empty,
  // while a run is active.
  void CheckInactive(const std::string& message = std::string()) const;

  // During OnRead: the number (from 1) of the file's line where the record
  // being handed over begins, for messages that point the user at it.
  std::int64_t RecordLine() const { return recordLine_; }

 private:
  class TRunGuard;
  friend class TRunGuard;

  [[noreturn]] void Raise(const std::string& text) const;
  void CheckFileTypeSet() const;
  // The characters or count the layout needs; checkTabSeparator is false for
  // Write, which writes TAB files with whatever separator is set.
  void ValidateLayout(bool checkTabSeparator) const;

  std::string filePath_;
  TExpImpTypes fileType_ = eitNone;
  std::uint16_t fieldCount_ = 0;
  char fieldSeparator_ = ',';
  char fieldSurrounder_ = '"';
  bool fieldNamesExists_ = false;
  bool active_ = false;  // true exactly while Read or Write is running
  std::int64_t recordLine_ = 0;
  // While a run is active: its flag that the destructor sets, so that the
  // run sees the component is gone when a handler returns.
  bool* destroyedDuringRun_ = nullptr;
};
