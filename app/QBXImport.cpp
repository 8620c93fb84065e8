/*
 * The import wizard form: four pages for the file (with an overwrite choice), the format
 * (separator, surrounder, encoding, "?" replacement), the field mapping and the summary, followed
 * by the run. Execute maps each right-list entry through LabelMap to a field, checks that the file
 * can be read, and then works inside one database transaction: it may delete every record, then
 * has ExpImp read the file. ExpImp calls ReadRecord for each line. ReadRecord appends a record and
 * fills it column by column through SetField, which converts the text into the record buffer or a
 * blob. Any exception or Cancel rolls the whole transaction back. ExecuteImportWizard closes the
 * view's dataset while the wizard runs and reopens it on its former index afterwards.
 */
#include "QBXImport.h"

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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DualList.h"
#include "FieldText.h"
#include "TextEncoding.h"
#include "base/qbcodepage.h"
#include "client/qbdatabase.h"
#include "storage/qblldict_fieldtype.h"

namespace {

const QString kLabelImportOverWrite = QStringLiteral(
    "Overwrite existing data.\r\nCheck the checkbox here if you wish to delete the allready existing data in the "
    "table, before adding the import data.");
const QString kLabelImportFile = QStringLiteral(
    "&Import file.\r\nState the full path for the file to be imported, that is: Drive+Path+Filename.\r\n"
    "E.g.: C:\\Temp\\DataImport.csv .");
const QString kLabelFieldnames = QStringLiteral(
    "Fieldnames included.\r\nCheck the checkbox here if first record of the imported file contains the field "
    "names.");
const QString kLabelFieldSeperator = QStringLiteral(
    "Field &seperator.\r\nState here the character/letter which is used as a seperator between each field in the "
    "imported file.");
const QString kLabelFieldSurrounder = QStringLiteral(
    "Field surr&ounder.\r\nState here the character/letter which is used to surround each field in the imported "
    "file.");
const QString kLabelEncoding = QStringLiteral(
    "&Encoding.\r\nState here the character set the imported file is written in. A file that reads as UTF-8 "
    "selects UTF-8.");
const QString kLabelFields = QStringLiteral(
    "&Fields.\r\nIf you have fields that doesn't exists in the destination table, then use the \"Add reserved "
    "field\" button,\r\nKeyborad shortcuts:\r\n[Ctrl+Right]/[Ctrl+Left] move marked fields from one list to the "
    "other.\r\n[Alt+Right]/[Alt+Left] move all fields from one list to the other.\r\n"
    "[Ctrl+Up]/[Ctrl+down] moves the marked fields up or down.");

// Raises unless path names a regular file that can be read: checked before
// the run deletes anything, so that an overwrite never empties the table for
// a file that is gone or cannot be read.
void CheckImportFileReadable(const std::string& path) {
  // Every failed check ends here. The message names the path and states that nothing changed,
  // which is true because this runs before the transaction starts.
  const auto refuse = [&](const std::string& why) {
    throw Exception("The import file \"" + path + "\" " + why + "; nothing was imported or deleted");
  };
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the file-type test below then
  // refuses it. O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // errno is saved at once, before building the message can overwrite it.
    const int error = errno;
    // ENOENT, and ENOTDIR (a path part that is not a directory), both read as "does not exist".
    // Any other error, for example EACCES, is reported with its system text.
    refuse(error == ENOENT || error == ENOTDIR ? "does not exist"
                                               : "cannot be read: " + std::string(std::strerror(error)));
  }
  // Closes the descriptor on every exit from here on, including the throws from refuse below.
  struct TClose {
    int fd;
    ~TClose() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) refuse("cannot be read: " + std::string(std::strerror(errno)));
  // A directory or a device can be opened, but it is no file to import.
  if (!S_ISREG(st.st_mode)) refuse("is not a file");
  char byte;
  // A one-byte read shows that the content can be read, not only opened. An empty file returns 0
  // and passes; only a negative result refuses.
  if (::read(fd, &byte, 1) < 0) refuse("cannot be read: " + std::string(std::strerror(errno)));
}

// A value too long for a message is cut.
std::string Quoted(const std::string& value) {
  // For example, a 100-character value shows its first 60 characters plus "...", all inside
  // quotes; a value of 60 characters is shown whole.
  constexpr size_t kShown = 60;
  return "\"" + (value.size() > kShown ? value.substr(0, kShown) + "..." : value) + "\"";
}

}  // namespace

// Pages are added in order file, format, fields, summary. The indices 0 to 3 used by
// PageExitAllowed and PageLabel follow this order.
TFrmQBXImport::TFrmQBXImport(QWidget* parent) : TFrmQBXWizard(parent, QStringLiteral("PageControlImport")) {
  setObjectName(QStringLiteral("FrmQBXImport"));
  setWindowTitle(QStringLiteral("Import wizard ["));
  setMinimumSize(537, 444);
  resize(537, 444);
  ImportTable.SetName("ImportTable");
  ExpImp.Name = "ExpImp";
  ExpImp.SetFileType(eitCSV);
  ExpImp.SetFieldSeparator(';');
  // Each line ExpImp reads reaches ReadRecord. The stop flag it gets lets ReadRecord end the read.
  ExpImp.OnRead = [this](TExpImp& sender, TStringList& fields, bool& stop) { ReadRecord(sender, fields, stop); };

  // 1: the file.
  QVBoxLayout* page = AddPage(QStringLiteral("TabSheetImportFile"), QStringLiteral("Import file"),
                              {QStringLiteral("The location of the export file."),
                               QStringLiteral("Here you state where the file to be imported is placed on the system.")});
  CheckBoxImportOverWrite = new QCheckBox(QStringLiteral("&Overwrite existing data"));
  CheckBoxImportOverWrite->setObjectName(QStringLiteral("CheckBoxImportOverWrite"));
  // This label gets no buddy; the checkbox carries its own &O shortcut.
  LabelImportOverWrite = MakeLabel(QStringLiteral("LabelImportOverWrite"), kLabelImportOverWrite, nullptr);
  page->addWidget(LabelImportOverWrite);
  page->addWidget(CheckBoxImportOverWrite);
  const TFileControls file =
      AddFileControls(page, QStringLiteral("ImportFile"), kLabelImportFile, [this] { Browse(); });
  LabelImportFile = file.Label;
  EditImportFile = file.Edit;
  BitBtnImportFile = file.Browse;
  page->addStretch(1);

  // 2: the format.
  page = AddPage(QStringLiteral("TabSheetFileFormat"), QStringLiteral("File format"),
                 {QStringLiteral("The import files field recoknition."),
                  QStringLiteral("In here you state which characters that are to be used when reading the "
                                 "imported file.")});
  AddFieldnamesOption(page, kLabelFieldnames);
  AddFormatControls(page, kLabelFieldSeperator, kLabelFieldSurrounder, kLabelEncoding);
  // Read by Execute into replaceUnheld_. SetField then retries a refused value with unheld
  // characters replaced.
  CheckBoxReplaceUnheld = new QCheckBox(QStringLiteral("&Replace characters the table cannot hold with \"?\""));
  CheckBoxReplaceUnheld->setObjectName(QStringLiteral("CheckBoxReplaceUnheld"));
  page->addWidget(CheckBoxReplaceUnheld);
  page->addStretch(1);

  // 3: the fields.
  page = AddPage(QStringLiteral("TabSheetFields"), QStringLiteral("Fields"),
                 {QStringLiteral("Field selection."),
                  QStringLiteral("Choose here which fields that matches the fields in the imported file, remember "
                                 "to follow the same order of "),
                  QStringLiteral("the fields here as they appear in the import file.")});
  AddDualList(page);
  // The label's &F shortcut puts focus on the left list.
  LabelFields = MakeLabel(QStringLiteral("LabelFields"), kLabelFields, DualListFields->ListLeft());
  // Index 1 places the label between the page's explanation memo (index 0) and the dual list that
  // AddDualList appended.
  page->insertWidget(1, LabelFields);
  BitBtnFieldsAddReservedField = new QPushButton(QStringLiteral("Add &reserved field"));
  BitBtnFieldsAddReservedField->setObjectName(QStringLiteral("BitBtnFieldsAddReservedField"));
  BitBtnFieldsAddReservedField->setCursor(Qt::PointingHandCursor);
  BitBtnFieldsAddReservedField->setAutoDefault(false);
  connect(BitBtnFieldsAddReservedField, &QPushButton::clicked, this, &TFrmQBXImport::AddReservedField);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(BitBtnFieldsAddReservedField);
  // The button row goes at index 2, below the label and above the dual list.
  page->insertLayout(2, row);
  // A "(Reserved)" entry moved back to the left list is removed there, so such entries only exist
  // on the right.
  connect(DualListFields, &TDualList::ChangeLeft, this, &TFrmQBXImport::DropReservedFromLeft);

  // 4: the summary and the run.
  page = AddPage(QStringLiteral("TabSheetExecute"), QStringLiteral("Start import"),
                 {QStringLiteral("Start of import."), QStringLiteral("You are now ready to import the choosen data."),
                  QStringLiteral("The text below shows what you have selected.")});
  AddExecuteControls(page);
  // A fixed 0 to 100 range: ReadRecord steps the bar in tens because the number of lines is not
  // known in advance.
  ProgressBar->setRange(0, 100);
  // The pages' texts need more room than that in larger fonts.
  resize(size().expandedTo(sizeHint()));
}

TFrmQBXImport::~TFrmQBXImport() {
  try {
    ImportTable.Close();
  } catch (...) {
    // Nothing is pending once the wizard goes: every run ended in a commit
    // or a rollback.
  }
}

// Besides the field list, the default file name from OpenWizardTable goes into the edit.
bool TFrmQBXImport::OpenFor(TqbTable& viewTable, const QString& tablePath) {
  QString defaultFile;
  if (!OpenWizardTable(ImportTable, viewTable, QStringLiteral("Import wizard"), tablePath, defaultFile)) return false;
  // Switches to UTF-8 when the suggested file already exists and reads as UTF-8.
  SetImportFile(defaultFile);
  TDualListItems items;
  LabelMap.clear();
  const TqbDataDictionary& dictionary = ImportTable.Dictionary();
  for (int i = 0; i < ImportTable.FieldCount(); ++i) {
    const dataset::Field& field = ImportTable.Fields(i);
    // Calculated fields hold no data, and the engine numbers auto-increment
    // fields itself.
    if (field.IsCalculated() || dictionary.FieldType(field.FieldNo() - 1) == qbtAutoInc) continue;
    const QString label = QString::fromStdString(field.DisplayLabel());
    items << TDualListItem{label, QVariant()};
    // The lists show labels, so Execute needs this to find the field. For example, label "Customer
    // no" of field CUSTNO gives "Customer no=CUSTNO". With duplicate labels, MappedName returns
    // the first entry.
    LabelMap << label + QLatin1Char('=') + QString::fromStdString(field.FieldName());
  }
  DualListFields->SetItemsLeft(items);
  DualListFields->UpdateButtons();
  return true;
}

void TFrmQBXImport::SetImportFile(const QString& path) {
  EditImportFile->setText(path);
  // isFile first, so that a suggested file that does not exist is never looked at. Only UTF-8 is
  // ever selected here; nothing switches back to the code page.
  if (QFileInfo(path).isFile() && TextFileLooksUtf8(path.toStdString())) SetEncoding(TTextEncoding::Utf8);
}

bool TFrmQBXImport::PageExitAllowed(int page) {
  switch (page) {
    case 0:
      // The page is left only with the name of an existing regular file. Focus goes to Browse, the
      // likely next step.
      if (!QFileInfo(EditImportFile->text()).isFile()) {
        BitBtnImportFile->setFocus();
        return false;
      }
      // A name typed by hand is looked at here, as a browsed one is at once.
      if (TextFileLooksUtf8(EditImportFile->text().toStdString())) SetEncoding(TTextEncoding::Utf8);
      return true;
    case 1: return FormatPageExitAllowed();
    case 2: return FieldsPageExitAllowed();
    default: return true;
  }
}

// The label that Blink flashes when PageExitAllowed refuses that page.
QLabel* TFrmQBXImport::PageLabel(int page) const {
  switch (page) {
    case 0: return LabelImportFile;
    case 1: return LabelFieldSeperator;
    case 2: return LabelFields;
    default: return nullptr;
  }
}

// PageChanged calls this each time the last page is shown, so the summary always reflects the
// current choices.
void TFrmQBXImport::FillSummary() {
  MemoExecuteInfo->clear();
  AddYesNoSummary(LabelImportOverWrite->text(), CheckBoxImportOverWrite->isChecked());
  AddSummary(LabelImportFile->text(), QStringLiteral("(") + EditImportFile->text() + QStringLiteral(")"));
  AddFieldnamesSummary();
  AddFormatSummary();
  AddYesNoSummary(CheckBoxReplaceUnheld->text(), CheckBoxReplaceUnheld->isChecked());
  AddFieldsSummary();
  BitBtnExecute->setEnabled(true);
}

void TFrmQBXImport::Browse() {
  QFileDialog dialog(this, QStringLiteral("Vælg import fil"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.setNameFilters({QStringLiteral("Kommasepareret filer (*.csv)"), QStringLiteral("Alle filer (*.*)")});
  // The dialog opens in the folder of the current name.
  if (!EditImportFile->text().isEmpty()) dialog.setDirectory(QFileInfo(EditImportFile->text()).path());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString chosen = dialog.selectedFiles().first();
  // The dialog can return a name that is not a regular file; such a choice is ignored.
  if (!QFileInfo(chosen).isFile()) return;
  // Native separators, so the edit shows the path as a typed one would look.
  SetImportFile(QDir::toNativeSeparators(chosen));
  BitBtnNext->setFocus();
}

// Appended at the end: columns map by position, so the user moves the entry up to the column it
// should skip.
void TFrmQBXImport::AddReservedField() {
  TDualListItems items = DualListFields->ItemsRight();
  items << TDualListItem{Reserved(), QVariant()};
  DualListFields->SetItemsRight(items);
  DualListFields->UpdateButtons();
}

void TFrmQBXImport::DropReservedFromLeft() {
  TDualListItems items = DualListFields->ItemsLeft();
  const qsizetype before = items.size();
  items.removeIf([](const TDualListItem& item) { return item.Text == Reserved(); });
  // The list is only reset when an entry was actually removed.
  if (items.size() == before) return;
  DualListFields->SetItemsLeft(items);
  DualListFields->UpdateButtons();
}

void TFrmQBXImport::Execute() {
  // Raises before anything is touched when the separator or surrounder is no single byte of the
  // chosen encoding.
  CheckFormatCharacters();
  counter_ = 0;
  importFields_.clear();
  // importFields_[i] belongs to file column i. "(Reserved)" has no LabelMap entry, so MappedName
  // gives an empty name and the column gets null, which ReadRecord skips.
  for (const QString& entry : DualListFields->TextsRight()) {
    const QString name = MappedName(LabelMap, entry);
    importFields_.push_back(name.isEmpty() ? nullptr : ImportTable.FindField(name.toStdString()));
  }
  // Reset on every run, so a retry after a failure again skips the names line and strips the byte
  // order mark.
  namesLineSeen_ = false;
  firstRecord_ = true;
  utf8_ = Encoding() == TTextEncoding::Utf8;
  replaceUnheld_ = CheckBoxReplaceUnheld->isChecked();
  ExpImp.SetFieldNamesExists(CheckBoxFieldnamesIncluded->isChecked());
  ExpImp.SetFieldSeparator(Separator());
  ExpImp.SetFieldSurrounder(Surrounder());
  ExpImp.SetFileType(eitCSV);
  ExpImp.SetFilePath(EditImportFile->text().toStdString());
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  // Checked before the transaction and any deletion.
  CheckImportFileReadable(ExpImp.FilePath());

  TqbDatabase* database = ImportTable.Database();
  // Everything up to Commit is one transaction; undo ends it with Rollback.
  database->StartTransaction();
  // Undoes everything of this run: the record being added, the deletions
  // and every record added, so that the table is as before.
  const auto undo = [&] {
    try {
      if (ImportTable.State() == dataset::DataSetState::Insert || ImportTable.State() == dataset::DataSetState::Edit)
        ImportTable.Cancel();
    } catch (...) {
      // The rollback below undoes the record as well.
    }
    database->Rollback();
    try {
      ImportTable.First();
    } catch (...) {
      // The records are back; the dataset finds them again on its next read.
    }
  };
  try {
    // TRun disables navigation and Execute, and makes Cancel request a stop instead of closing.
    // Its scope ends before either catch block runs, so the controls are back before undo.
    TRun run(*this);
    ImportTable.First();
    if (CheckBoxImportOverWrite->isChecked()) {
      // Delete is repeated until the table is empty rather than counting records. KeepAlive lets
      // Cancel break in, and the rollback brings the deleted records back.
      while (!ImportTable.IsEmpty()) {
        KeepAlive();
        ImportTable.Delete();
      }
    }
    // A file that went after the check above fails here, and the deletions
    // are rolled back with the rest.
    ExpImp.Read(false);
    KeepAlive();  // a Cancel pressed during the last records still counts
    // Reached only after the whole file was read and no Cancel is pending.
    database->Commit();
  } catch (const EQBXCancelled&) {
    undo();
    AddCountLines(counter_);
    AddMemoLine(QStringLiteral("Import cancelled"));
    return;
  } catch (...) {
    undo();
    AddCountLines(counter_);
    throw;
  }
  AddCountLines(counter_);
  QMessageBox::information(this, windowTitle(),
                           QStringLiteral("Import done !\r\nNumber of records: %1").arg(counter_));
  // Closes the wizard with OK; on failure or Cancel the method returned or raised earlier, so the
  // wizard stays open.
  accept();
}

void TFrmQBXImport::ReadRecord(TExpImp& sender, TStringList& fields, bool& stop) {
  // The byte order mark is stripped only from the first field of the file's first line, and only
  // in UTF-8 mode.
  if (firstRecord_) {
    firstRecord_ = false;
    if (utf8_ && fields.Count() > 0 && fields[0].starts_with(TextUtf8Bom))
      fields[0].erase(0, TextUtf8Bom.size());
  }
  // With field names included, the first line is skipped and not counted.
  if (CheckBoxFieldnamesIncluded->isChecked() && !namesLineSeen_) {
    namesLineSeen_ = true;
    return;
  }
  ++counter_;
  // The bar cycles 10, 20, ... 100 and then back to 10, showing activity without a known total.
  ProgressBar->setValue(ProgressBar->value() >= 100 ? 10 : ProgressBar->value() + 10);
  KeepAlive();
  const std::int64_t line = sender.RecordLine();
  // Columns past the right list have no field and are ignored, as the
  // "(Reserved)" entries are.
  ImportTable.Append();
  try {
    // Stops at the shorter of the mapped columns and the line's columns. On a short line, the
    // remaining fields stay as Append left them.
    for (size_t i = 0; i < importFields_.size() && i < fields.Count(); ++i)
      if (importFields_[i] != nullptr) SetField(*importFields_[i], std::move(fields[i]), line, static_cast<int>(i) + 1);
    try {
      ImportTable.Post();
    } catch (const std::exception& e) {
      // Post errors only get the line number; errors from SetField already carry line, column and
      // field.
      throw Exception("Line " + std::to_string(line) + ": " + e.what());
    }
  } catch (...) {
    // The half-filled record is dropped. stop ends ExpImp's reading, and the rethrow reaches
    // Execute, which rolls back.
    if (ImportTable.State() == dataset::DataSetState::Insert) ImportTable.Cancel();
    stop = true;
    throw;
  }
}

void TFrmQBXImport::SetField(dataset::Field& field, std::string text, std::int64_t line, int column) {
  const auto fail = [&](const std::string& reason) {
    throw Exception("Line " + std::to_string(line) + ", column " + std::to_string(column) + ", field " +
                    field.FieldName() + ": " + reason);
  };
  // In UTF-8 mode the text must be valid UTF-8. Otherwise it is converted from the code page, so
  // the conversions below always receive UTF-8.
  if (utf8_) {
    if (!TextIsUtf8(text)) fail("not UTF-8 text");
  } else {
    text = QBNarrowToUtf8(text);
  }
  const TqbDataDictionary& dictionary = ImportTable.Dictionary();
  const int32_t no = field.FieldNo() - 1;
  const int type = dictionary.FieldType(no);
  std::string reason;
  if (QBIsBLOBFieldType(type)) {
    // An empty column leaves the blob as Append left it.
    if (text.empty()) return;
    std::vector<uint8_t> bytes;
    // The text is tried as it is first. Only when that fails and replacement is on is it tried
    // again with unheld characters replaced by "?". The reason from the last attempt goes into the
    // error.
    if (!FieldTextToBlob(type, text, bytes, reason) &&
        !(replaceUnheld_ && FieldTextToBlob(type, FieldTextReplaceUnheld(text), bytes, reason)))
      fail(reason + ": " + Quoted(text));
    // The converted bytes are written to the blob in one piece.
    ImportTable.CreateBlobStream(field, dataset::BlobMode::Write)
        ->WriteAll(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return;
  }
  // Other types are written straight into the active record's buffer, with the same retry.
  void* record = ImportTable.GetActiveRecordBuffer();
  if (!FieldTextToRecord(dictionary, no, text, record, reason) &&
      !(replaceUnheld_ && FieldTextToRecord(dictionary, no, FieldTextReplaceUnheld(text), record, reason)))
    fail(reason + ": " + Quoted(text));
}

void ExecuteImportWizard(QWidget* parent, TqbTable& viewTable, const QString& tablePath) {
  // The wait cursor covers opening the table; each path below leaves exactly one override for
  // TReopen::Now to restore.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The view comes back on the index it showed, whatever happens here.
  struct TReopen {
    TqbTable& view;
    // Both index settings are taken when reopen is built, before the view is closed.
    std::string indexName = view.IndexName();
    std::string indexFields = view.IndexFieldNames();
    bool done = false;
    void Now() {
      done = true;
      QApplication::restoreOverrideCursor();
      // Index field names take precedence when set; otherwise the index name is restored.
      if (!indexFields.empty()) view.SetIndexFieldNames(indexFields);
      else view.SetIndexName(indexName);
      view.Open();
    }
    // Reopens the view when leaving by an exception. The first error is the one that propagates.
    ~TReopen() {
      if (done) return;
      try {
        Now();
      } catch (...) {
        // Already leaving with an error; that one is the one to show.
      }
    }
  } reopen{viewTable};
  {
    // The block ends the form, and with it its dataset, before the view reopens.
    TFrmQBXImport form(parent);
    const bool opened = form.OpenFor(viewTable, tablePath);
    // The view's dataset is closed whether or not the wizard's table opened; TReopen opens it
    // again.
    viewTable.Close();
    if (!opened) {
      QMessageBox::critical(parent, QString(), QStringLiteral("Unable to open table!"), QMessageBox::Cancel);
    } else {
      // Normal cursor during the modal wizard, then the wait cursor again for closing and
      // reopening.
      QApplication::restoreOverrideCursor();
      form.exec();
      QApplication::setOverrideCursor(Qt::WaitCursor);
      form.ImportTable.Close();
    }
  }
  // On the normal path, an error from reopening the view propagates, unlike in the destructor.
  reopen.Now();
}
