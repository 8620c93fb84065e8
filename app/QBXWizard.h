#pragma once
// What the export and the import wizard share: four pages visited through
// Prior and Next (or the tabs), each departure checked; the explaining label
// that blinks when a departure is refused; the file box with its Browse
// button, the field-names option and the file format page's boxes; the
// checks of the format and fields pages; the summary memo and the progress
// bar; the run mode in which long work keeps the window painted while only
// Cancel takes input; and, while eye candy is on, the zoom effect when the
// wizard opens, closes or turns to another page.
//
// Main thread only. The form owns its widgets through Qt's parent chain.
#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>

#include "TextEncoding.h"

class TqbTable;

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class TDualList;

// Raised inside a run when the user pressed Cancel; the run undoes its work.
class EQBXCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

class TFrmQBXWizard : public QDialog {
  Q_OBJECT
 public:
  // The caption up to its first carriage return, without "&": how the
  // summary names a control.
  static QString FirstLine(const QString& caption);
  // A label caption with CR LF line ends, shown with LF.
  static QString Shown(const QString& caption);
  // The field name a label stands for in a "label=name" map; empty when none.
  static QString MappedName(const QStringList& map, const QString& label);
  // The right list's placeholder for a file column that is skipped.
  static const QString& Reserved();

  QTabWidget* PageControl() const { return pageControl_; }
  QPushButton* BitBtnPrior = nullptr;
  QPushButton* BitBtnNext = nullptr;
  QPushButton* BitBtnExecute = nullptr;
  QPushButton* BitBtnCancel = nullptr;
  QCheckBox* CheckBoxFieldnamesIncluded = nullptr;
  QLabel* LabelFieldnamesIncluded = nullptr;
  QLabel* LabelFieldSeperator = nullptr;
  QLineEdit* EditFieldSeperator = nullptr;
  QLabel* LabelFieldSurrounder = nullptr;
  QLineEdit* EditFieldSurrounder = nullptr;
  QLabel* LabelEncoding = nullptr;
  QComboBox* ComboBoxEncoding = nullptr;  // item 0 the code page, item 1 UTF-8
  QLabel* LabelFields = nullptr;
  TDualList* DualListFields = nullptr;
  QPlainTextEdit* MemoExecuteInfo = nullptr;
  QProgressBar* ProgressBar = nullptr;

  // Next and Prior, as the buttons do; false when the page may not be left.
  bool GoNext();
  bool GoPrior();
  // Selects a page as a click on its tab does (the page left is checked).
  bool SelectPage(int index);
  TTextEncoding Encoding() const;
  void SetEncoding(TTextEncoding encoding);
  // The first character of the separator box; of the surrounder box, or the
  // double quote when it is empty; each as the file holds it: its byte in
  // the code page, or in UTF-8 an ASCII character. '\0' when the box is
  // empty or its character is no single byte of the chosen encoding.
  char Separator() const;
  char Surrounder() const;
  // Raises unless both characters are single bytes of the chosen encoding.
  void CheckFormatCharacters() const;
  // True while a run is going on.
  bool Running() const { return running_; }
  // Asks a running export or import to stop (what Cancel does then).
  void RequestCancel() { cancelRequested_ = true; }

  // Runs the work of the last page; raises on failure (the buttons show the
  // message and keep the wizard open).
  virtual void Execute() = 0;

  // While a run goes on, Cancel (or Escape, or closing the window) only
  // asks it to stop; the wizard closes once it is idle.
  void reject() override;
  // Closing plays the zoom effect back to the owner first.
  void done(int result) override;

 protected:
  TFrmQBXWizard(QWidget* parent, const QString& pageControlName);

  // Opens `own` on the table `view` shows and names the window "<title> [
  // <tablePath> ]"; false when the table does not open. `defaultFile` gets
  // the delimited file the wizard offers first: the table's name beside the
  // program.
  bool OpenWizardTable(TqbTable& own, TqbTable& view, const QString& title, const QString& tablePath,
                       QString& defaultFile);

  // Page building. AddPage gives the page's layout, with the highlighted
  // information memo of memoLines at its top.
  QVBoxLayout* AddPage(const QString& name, const QString& caption, const QStringList& memoLines);
  // A label whose mnemonic focuses buddy.
  static QLabel* MakeLabel(const QString& name, const QString& caption, QWidget* buddy);
  // The file row: a label whose mnemonic focuses the box, the box and its
  // Browse button, named after stem ("ExportFile": LabelExportFile,
  // EditExportFile, BitBtnExportFile). Browse runs browse.
  struct TFileControls {
    QLabel* Label = nullptr;
    QLineEdit* Edit = nullptr;
    QPushButton* Browse = nullptr;
  };
  TFileControls AddFileControls(QVBoxLayout* page, const QString& stem, const QString& labelCaption,
                                const std::function<void()>& browse);
  // The explaining label and CheckBoxFieldnamesIncluded.
  void AddFieldnamesOption(QVBoxLayout* page, const QString& labelCaption);
  // The separator, surrounder and encoding rows of the file format page.
  void AddFormatControls(QVBoxLayout* page, const QString& separatorCaption, const QString& surrounderCaption,
                         const QString& encodingCaption);
  // The dual list with the wizards' settings.
  void AddDualList(QVBoxLayout* page);
  void AddExecuteControls(QVBoxLayout* page);

  // May the page be left? If not, the offending control gets the focus.
  virtual bool PageExitAllowed(int page) = 0;
  // The label that blinks when leaving page is refused.
  virtual QLabel* PageLabel(int page) const = 0;
  // Fills MemoExecuteInfo for the last page.
  virtual void FillSummary() = 0;

  // The checks of the format page (a separator) and of the fields page (a
  // field other than the placeholder); the control at fault gets the focus.
  bool FormatPageExitAllowed();
  bool FieldsPageExitAllowed();

  // Summary lines: a caption's first line and " :", then its value.
  void AddSummary(const QString& caption, const QString& valueLine);
  void AddYesNoSummary(const QString& caption, bool on);
  // The summary's separator, surrounder and encoding lines.
  void AddFormatSummary();
  // The field-names option's and the fields page's lines.
  void AddFieldnamesSummary();
  void AddFieldsSummary();
  void AddMemoLine(const QString& line);
  void AddCountLines(qint64 count);
  // Red on even steps, the form's colour on odd ones, 50 ms apart.
  void Blink(QLabel* label);

  // Run mode: every control but Cancel disabled, an hourglass cursor;
  // KeepAlive repaints and takes Cancel at most every few milliseconds
  // and raises EQBXCancelled once Cancel was pressed.
  class TRun {
   public:
    explicit TRun(TFrmQBXWizard& form);
    ~TRun();
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

   private:
    TFrmQBXWizard& form_;
    QList<QWidget*> disabled_;
  };
  void KeepAlive();

 private:
  void showEvent(QShowEvent* event) override;
  void PageChanged(int index);
  void UpdateButtons();
  void OnExecuteClicked();

  QTabWidget* pageControl_;
  int currentPage_ = 0;
  bool changingPage_ = false;
  bool running_ = false;
  bool cancelRequested_ = false;
  QElapsedTimer sinceAlive_;
};
