/*
 * Runs the export wizard: four pages pick the target file, the CSV format and encoding, and the
 * fields, then show a summary and run the export. Execute maps each chosen display label back to a
 * field through LabelMap, notes how much of the target file existed, and calls ExpImp.Write. Write
 * pulls one line per call from WriteRecord through OnWrite: the names line first, then one line
 * per record, until the table reaches Eof. A value the code page cannot hold raises EUnheld; the
 * file is restored, the user is asked, and the run starts over. OpenFor must succeed before the
 * form is shown.
 */
#include "QBXExport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "DualList.h"
#include "FieldText.h"
#include "base/qbcodepage.h"
#include "storage/qblldict_fieldtype.h"

namespace {

// Stands in the name list for a chosen entry whose label maps to no field; that column's field
// pointer is null, so its values are written empty.
const QString kNone = QStringLiteral("(none)");

const QString kLabelExportFile = QStringLiteral(
    "&Eksport file.\r\nState the full path for the file to be exported to, that is: "
    "Drive+Path+Filename.\r\nE.g.: C:\\Temp\\DataExport.csv .");
const QString kLabelFieldnames = QStringLiteral(
    "Fieldnames included.\r\nCheck the checkbox here if the exported file should have the fieldnames as the first "
    "record in the exported file.");
const QString kLabelFieldSeperator = QStringLiteral(
    "Field &seperator.\r\nState here the character/letter which will be used as a seperator between each field in "
    "the exported file.");
const QString kLabelFieldSurrounder = QStringLiteral(
    "Field surr&ounder.\r\nState here the character/letter which will be used to surround each field in the "
    "exported file.");
const QString kLabelEncoding = QStringLiteral(
    "&Encoding.\r\nState here the character set the exported file is written in.");
const QString kLabelFields = QStringLiteral(
    "&Fields.\r\nUse the buttons or the keybord to add/remove fields between the two fields lists.\r\n"
    "Keyborad shortcuts:\r\n[Ctrl+Right]/[Ctrl+Left] move marked fields from one list to the other.\r\n"
    "[Alt+Right]/[Alt+Left] move all fields from one list to the other.\r\n"
    "[Ctrl+Up]/[Ctrl+down] moves the marked fields up or down.");

// How much of a file there was before a write: nothing (it is removed
// again), or its length (it is cut back to it).
class TFileBefore {
 public:
  // The error_code overloads keep a missing or unreadable path from throwing here.
  explicit TFileBefore(const std::string& path) : path_(path) {
    std::error_code ec;
    existed_ = std::filesystem::exists(path_, ec);
    if (existed_) size_ = std::filesystem::file_size(path_, ec);
  }
  bool Existed() const { return existed_; }
  // Runs inside catch handlers, so it must not throw, and its own errors are dropped. A file that
  // had 1200 bytes is cut back to 1200 bytes whatever the run wrote after them; a file that did
  // not exist is removed.
  void Restore() const noexcept {
    std::error_code ec;
    if (existed_) std::filesystem::resize_file(path_, size_, ec);
    else std::filesystem::remove(path_, ec);
  }

 private:
  std::string path_;
  bool existed_ = false;
  // Meaningful only when existed_ is true.
  std::uintmax_t size_ = 0;
};

// Raised by the write handler at the first value the code page cannot
// hold; the run then undoes what it wrote and asks what to do.
class EUnheld : public std::exception {
 public:
  // The message is the whole question shown to the user; what() gives only a fixed text.
  explicit EUnheld(QString message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return "a value the code page cannot hold"; }
  const QString& Message() const { return message_; }

 private:
  QString message_;
};

// A value made only of bytes below 0x80 skips the code-page round-trip test in WriteRecord.
bool IsAscii(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// UTF-8 is the default button. Any button other than the two added ones, Cancel included, gives
// Cancel.
TFrmQBXExport::TUnheldChoice AskUnheldInBox(QWidget* parent, const QString& message) {
  QMessageBox box(QMessageBox::Warning, parent->windowTitle(), message, QMessageBox::NoButton, parent);
  QPushButton* utf8 = box.addButton(QStringLiteral("Write &UTF-8"), QMessageBox::AcceptRole);
  QPushButton* replace = box.addButton(QStringLiteral("&Write them as \"?\""), QMessageBox::DestructiveRole);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(utf8);
  box.exec();
  if (box.clickedButton() == utf8) return TFrmQBXExport::TUnheldChoice::Utf8;
  if (box.clickedButton() == replace) return TFrmQBXExport::TUnheldChoice::Replace;
  return TFrmQBXExport::TUnheldChoice::Cancel;
}

}  // namespace

// Builds the pages in order; their indexes 0 to 3 are the ones that PageExitAllowed and PageLabel
// switch on.
TFrmQBXExport::TFrmQBXExport(QWidget* parent) : TFrmQBXWizard(parent, QStringLiteral("PageControlExport")) {
  setObjectName(QStringLiteral("FrmQBXExport"));
  setWindowTitle(QStringLiteral("Export wizard ["));
  resize(529, 425);
  ExportTable.SetName("ExportTable");
  ExpImp.Name = "ExpImp";
  ExpImp.SetFieldSeparator(';');
  // ExpImp pulls each line through this handler: WriteRecord fills the fields and sets stop at the
  // end.
  ExpImp.OnWrite = [this](TExpImp&, TStringList& fields, bool& stop) { WriteRecord(fields, stop); };
  // Execute asks through this stored callable, not through the box directly.
  AskUnheld = [this](const QString& message) { return AskUnheldInBox(this, message); };

  // 1: the file.
  QVBoxLayout* page = AddPage(QStringLiteral("TabSheetExportFile"), QStringLiteral("Export file"),
                              {QStringLiteral("The location of the export file."),
                               QStringLiteral("Here you state where the exported file will be placed in the system.")});
  const TFileControls file =
      AddFileControls(page, QStringLiteral("ExportFile"), kLabelExportFile, [this] { Browse(); });
  LabelExportFile = file.Label;
  EditExportFile = file.Edit;
  BitBtnExportFile = file.Browse;
  page->addStretch(1);

  // 2: the format.
  page = AddPage(QStringLiteral("TabSheetFileFormat"), QStringLiteral("File format"),
                 {QStringLiteral("The export files field recoknition."),
                  QStringLiteral("In here you state which characters that are to be used when creating the "
                                 "exported file.")});
  AddFieldnamesOption(page, kLabelFieldnames);
  AddFormatControls(page, kLabelFieldSeperator, kLabelFieldSurrounder, kLabelEncoding);
  page->addStretch(1);

  // 3: the fields.
  page = AddPage(QStringLiteral("TabSheetFields"), QStringLiteral("Fields"),
                 {QStringLiteral("Field selection."),
                  QStringLiteral("Choose here which fields that are to be exported to the export file.")});
  AddDualList(page);
  LabelFields = MakeLabel(QStringLiteral("LabelFields"), kLabelFields, DualListFields->ListLeft());
  // Inserted at position 1, after the page's first item, rather than below the list.
  page->insertWidget(1, LabelFields);

  // 4: the summary and the run.
  page = AddPage(QStringLiteral("TabSheetExecute"), QStringLiteral("Start export"),
                 {QStringLiteral("Start of export."), QStringLiteral("You are now ready to export the choosen data."),
                  QStringLiteral("The text below shows what you have selected.")});
  AddExecuteControls(page);
  // The pages' texts need more room than that in larger fonts.
  resize(size().expandedTo(sizeHint()));
}

// An exception leaving a destructor would end the program, so any failure of Close is caught.
TFrmQBXExport::~TFrmQBXExport() {
  try {
    ExportTable.Close();
  } catch (...) {
    // Closing a read cursor has nothing to lose; the engine frees it anyway.
  }
}

// Returns false when the wizard table cannot be opened. While the view's table is active, each
// field takes the display label and Tag of the view's field with the same name, so the lists show
// the grid's labels. LabelMap keeps one "label=name" line per field, and Execute uses it to turn
// the chosen labels back into fields.
bool TFrmQBXExport::OpenFor(TqbTable& viewTable, const QString& tablePath) {
  QString defaultFile;
  if (!OpenWizardTable(ExportTable, viewTable, QStringLiteral("Export wizard"), tablePath, defaultFile)) return false;
  EditExportFile->setText(defaultFile);
  TDualListItems items;
  LabelMap.clear();
  for (int i = 0; i < ExportTable.FieldCount(); ++i) {
    dataset::Field& field = ExportTable.Fields(i);
    if (const dataset::Field* shown = viewTable.Active() ? viewTable.FindField(field.FieldName()) : nullptr) {
      field.SetDisplayLabel(shown->DisplayLabel());
      field.Tag = shown->Tag;
    }
    const QString label = QString::fromStdString(field.DisplayLabel());
    items << TDualListItem{label, QVariant()};
    LabelMap << label + QLatin1Char('=') + QString::fromStdString(field.FieldName());
  }
  DualListFields->SetItemsLeft(items);
  DualListFields->UpdateButtons();
  return true;
}

bool TFrmQBXExport::PageExitAllowed(int page) {
  switch (page) {
    case 0: {
      const QString path = EditExportFile->text();
      const QFileInfo info(path);
      // The path needs a file name whose folder exists. "C:/Temp/x.csv" passes when C:/Temp is a
      // folder; "C:/Temp/" fails.
      const bool ok = !path.isEmpty() && !info.fileName().isEmpty() && !info.path().isEmpty() &&
                      QFileInfo(info.path()).isDir() && !path.endsWith(QLatin1Char('/'));
      // Focus goes to the browse button so the user can pick a valid file.
      if (!ok) BitBtnExportFile->setFocus();
      return ok;
    }
    case 1: return FormatPageExitAllowed();
    case 2: return FieldsPageExitAllowed();
    default: return true;
  }
}

// The last page has no label to give, so it returns nullptr.
QLabel* TFrmQBXExport::PageLabel(int page) const {
  switch (page) {
    case 0: return LabelExportFile;
    case 1: return LabelFieldSeperator;
    case 2: return LabelFields;
    default: return nullptr;
  }
}

void TFrmQBXExport::FillSummary() {
  MemoExecuteInfo->clear();
  AddSummary(LabelExportFile->text(), QStringLiteral("(") + EditExportFile->text() + QStringLiteral(")"));
  AddFieldnamesSummary();
  AddFormatSummary();
  AddFieldsSummary();
  BitBtnExecute->setEnabled(true);
}

void TFrmQBXExport::Browse() {
  QFileDialog dialog(this, QStringLiteral("Angiv filnavn for eksport"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.setNameFilters({QStringLiteral("Komma separeret filer (*.csv)"), QStringLiteral("Alle filer (*.*)")});
  dialog.setOption(QFileDialog::ReadOnly, false);
  if (!EditExportFile->text().isEmpty()) {
    const QFileInfo info(EditExportFile->text());
    dialog.setDirectory(info.path());
    dialog.selectFile(info.fileName());
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString chosen = dialog.selectedFiles().first();
  // A chosen file whose folder does not exist leaves the edit as it was.
  if (!QFileInfo(QFileInfo(chosen).path()).isDir()) return;
  EditExportFile->setText(QDir::toNativeSeparators(chosen));
  BitBtnNext->setFocus();
}

void TFrmQBXExport::Execute() {
  counter_ = 0;
  exportFields_.clear();
  exportFieldNames_.clear();
  // Columns follow the order of the right-hand list.
  for (const QString& entry : DualListFields->TextsRight()) {
    const QString name = MappedName(LabelMap, entry);
    exportFieldNames_ << (name.isEmpty() ? kNone : name);
    exportFields_.push_back(name.isEmpty() ? nullptr : ExportTable.FindField(name.toStdString()));
  }
  const std::string path = EditExportFile->text().toStdString();
  // Taken once, before the first attempt, so every retry restores the file to the same starting
  // state.
  const TFileBefore before(path);
  // Reset once per Execute; a "?" choice stays in force for the later attempts.
  replaceUnheld_ = false;
  for (;;) {
    CheckFormatCharacters();
    counter_ = 0;
    // Treating the header as already written means the names line goes only into a file that did
    // not exist before.
    header_ = before.Existed();
    utf8_ = Encoding() == TTextEncoding::Utf8;
    ExpImp.SetFileType(eitCSV);
    ExpImp.SetFieldNamesExists(CheckBoxFieldnamesIncluded->isChecked());
    ExpImp.SetFieldSeparator(Separator());
    ExpImp.SetFieldSurrounder(Surrounder());
    ExpImp.SetFilePath(path);

    const int total = ExportTable.RecordCount();
    // An empty table still gets a range of 0 to 1 instead of 0 to 0.
    ProgressBar->setRange(0, std::max(total, 1));
    ProgressBar->setValue(0);
    try {
      TRun run(*this);
      ExportTable.First();
      ExpImp.Write(true);
      break;
    } catch (const EUnheld& unheld) {
      // Nothing of this run stays before the user has chosen.
      before.Restore();
      // Utf8 and Replace start the whole export again from the first record. Cancel's break leaves
      // only the switch, which leads on to the cancel report.
      switch (AskUnheld(unheld.Message())) {
        case TUnheldChoice::Utf8: SetEncoding(TTextEncoding::Utf8); continue;
        case TUnheldChoice::Replace: replaceUnheld_ = true; continue;
        case TUnheldChoice::Cancel: break;
      }
      AddCountLines(0);
      AddMemoLine(QStringLiteral("Export cancelled"));
      return;
    } catch (const EQBXCancelled&) {
      before.Restore();
      AddCountLines(counter_);
      AddMemoLine(QStringLiteral("Export cancelled"));
      return;
    } catch (...) {
      // No half file: what the run wrote goes again, so a failure (a full
      // disk, a field that cannot be read) never leaves a file that looks
      // complete.
      before.Restore();
      AddCountLines(counter_);
      throw;
    }
  }
  AddCountLines(counter_);
  QMessageBox::information(this, windowTitle(),
                           QStringLiteral("Export done !\r\rNumber of records: %1").arg(counter_));
  accept();
}

// Called once for each line Write asks for; setting stop at Eof ends the run.
void TFrmQBXExport::WriteRecord(TStringList& fields, bool& stop) {
  fields.Clear();
  if (ExportTable.Eof()) {
    stop = true;
    return;
  }
  // The value in the file's encoding. A character the code page cannot
  // hold stops the run (the user is asked) unless "?" was chosen for it.
  const auto encode = [this](const std::string& utf8, qsizetype column) {
    if (utf8_) return utf8;
    std::string narrow = QBUtf8ToNarrow(utf8);
    if (!replaceUnheld_ && !IsAscii(utf8) && QBNarrowToUtf8(narrow) != utf8) {
      const QStringList right = DualListFields->TextsRight();
      // Names the column by its chosen label, or by the mapped name beyond the list.
      const QString field = column < right.size() ? right[column] : exportFieldNames_[column];
      // counter_ is raised before a record's values are encoded, so 0 can only mean the names
      // line. The first record reports as "Record 1".
      const QString where = counter_ > 0 ? QStringLiteral("Record %1, field %2").arg(counter_).arg(field)
                                         : QStringLiteral("The names line, field %1").arg(field);
      throw EUnheld(QStringLiteral("%1: \"%2\" has characters that code page %3 cannot hold.\n\n"
                                   "Write the file in UTF-8 instead, which holds every character? Written in the "
                                   "code page, each such character becomes \"?\".")
                        .arg(where, QString::fromStdString(utf8).left(60), QString::fromStdString(QBCodePage())));
    }
    return narrow;
  };
  // The names line takes a call of its own and leaves the table where it is, so the next call
  // writes the first record.
  if (CheckBoxFieldnamesIncluded->isChecked() && !header_) {
    const QStringList right = DualListFields->TextsRight();
    for (qsizetype i = 0; i < exportFieldNames_.size(); ++i)
      fields.Add(encode((i < right.size() ? right[i] : exportFieldNames_[i]).toStdString(), i));
    header_ = true;
    return;
  }
  KeepAlive();
  // Clamped to the maximum, which the range of 0 to 1 reaches at once when the table is empty.
  ProgressBar->setValue(std::min<qint64>(ProgressBar->value() + 1, ProgressBar->maximum()));
  ++counter_;
  const TqbDataDictionary& dictionary = ExportTable.Dictionary();
  const void* record = ExportTable.GetActiveRecordBuffer();
  for (qsizetype column = 0; column < static_cast<qsizetype>(exportFields_.size()); ++column) {
    dataset::Field* field = exportFields_[static_cast<size_t>(column)];
    if (field == nullptr) {
      fields.Add("");
      continue;
    }
    // A calculated field is read through its string form, not from the record buffer or the
    // dictionary.
    if (field->IsCalculated()) {
      fields.Add(encode(field->AsString(), column));
      continue;
    }
    // FieldNo counts from 1 and the dictionary from 0, so FieldNo 3 reads dictionary entry 2.
    const int32_t no = field->FieldNo() - 1;
    const int type = dictionary.FieldType(no);
    // A null BLOB is written empty; any other is read whole through a stream.
    if (QBIsBLOBFieldType(type)) {
      if (ExportTable.IsBlobNull(*field)) {
        fields.Add("");
        continue;
      }
      const std::string bytes = ExportTable.CreateBlobStream(*field, dataset::BlobMode::Read)->ReadAll();
      fields.Add(encode(FieldTextFromBlob(type, std::vector<uint8_t>(bytes.begin(), bytes.end())), column));
      continue;
    }
    fields.Add(encode(FieldTextFromRecord(dictionary, no, record), column));
  }
  // Advancing after the values lets the next call's Eof test end the run.
  ExportTable.Next();
}

// The wait cursor covers opening the table and is lifted while the form is shown. TRestore undoes
// the second setOverrideCursor on every exit, so each set is balanced by one restore.
void ExecuteExportWizard(QWidget* parent, TqbTable& viewTable, const QString& tablePath) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct TRestore {
    ~TRestore() { QApplication::restoreOverrideCursor(); }
  } restore;
  TFrmQBXExport form(parent);
  if (!form.OpenFor(viewTable, tablePath)) {
    QMessageBox::critical(parent, QString(), QStringLiteral("Unable to open table!"), QMessageBox::Cancel);
    return;
  }
  QApplication::restoreOverrideCursor();
  form.exec();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Closing here, under the wait cursor, lets a failure propagate; the destructor's later Close
  // swallows failures.
  form.ExportTable.Close();
}
