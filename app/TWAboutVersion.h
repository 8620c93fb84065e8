#pragma once
// The about box: the program's name, version and description from the
// version resource the executable carries, the resource's other entries, and
// on request the machine's memory figures. Danish texts by default; the main
// window opens it in English with captions for the resource's own keys.
//
// GUI thread only. The box owns its widgets (Qt parent ownership); whoever
// creates it owns the box.
#include <QDialog>
#include <QStringList>

#include <array>
#include <memory>

class QFrame;
class QLabel;
class QPushButton;
class QTreeWidget;
struct TMemoryStatus;

// The box's texts, one per role.
struct TTWAboutTexts {
  QString CaptionPrefix;
  QString LabelVersion;
  QString LabelProduct;
  QString LabelDescription;
  QString ButtonVersion;
  QString ButtonMemory;
  QString ButtonOK;
  QString VersionColumn1;
  QString VersionColumn2;
  QString MemoryColumn1;
  QString MemoryColumn2;
  QString NotAvailable;
  // Row captions of the standard keys, in the order of StandardVersionKeys().
  std::array<QString, 10> VersionRows;
  // Total and available physical memory, page file, virtual address space.
  std::array<QString, 6> MemoryRows;

  static TTWAboutTexts Danish();
  static TTWAboutTexts English();
};

// The ten keys every version resource may have, in the order of the rows of
// TTWAboutTexts::VersionRows.
const std::array<QString, 10>& StandardVersionKeys();

class TFrmTWVersionAbout : public QDialog {
  Q_OBJECT
 public:
  // Places the box, loads the Danish texts, and shows the version view.
  explicit TFrmTWVersionAbout(QWidget* owner = nullptr);
  ~TFrmTWVersionAbout() override;

  const TTWAboutTexts& Texts() const { return texts_; }
  // Replaces the text set and applies it.
  void SetTexts(const TTWAboutTexts& texts);
  // Caption, label and button texts; each view sets its own column captions.
  void ApplyTexts();

  // Entries "key=caption", kept sorted without regard to case; duplicates
  // are kept, the first one counts.
  const QStringList& CaptionMap() const { return captionMap_; }
  void ClearCaptionMap() { captionMap_.clear(); }
  void AddCaption(const QString& entry);
  // The caption for Key, or an empty string.
  QString MappedCaption(const QString& key) const;

  // The two views (the Version and Memory buttons).
  void ShowVersionView();
  void ShowMemoryView();
  bool MemoryViewShown() const { return memoryView_; }
  // The memory view of given figures (ShowMemoryView reads this machine's).
  void ShowMemoryFigures(const TMemoryStatus& status);

  // The executable the box describes.
  QString ExeName() const { return exeName_; }

  QFrame* PanelInfo;
  QLabel* LabelVersionTxt;
  QLabel* LabelVersion;
  QLabel* LabelProductTxt;
  QLabel* LabelProduct;
  QLabel* LabelDescriptionTxt;
  QLabel* LabelDescription;
  QLabel* ImageAppIcon;
  QFrame* PanelAdditionalInfo;
  QTreeWidget* ListViewVersion;
  QFrame* PanelButtons;
  QPushButton* BitBtnOK;
  QPushButton* BitBtnMemory;
  QPushButton* BitBtnVersion;

 protected:
  // OK is also the cancel button: Escape closes the box with OK.
  void reject() override { accept(); }

 private:
  void Place(QWidget* owner);
  void PrepareList(bool sorted, const QString& column1, const QString& column2, Qt::Alignment second);
  void AddRow(const QString& caption, const QString& value, Qt::Alignment second);
  void ShowAppIcon();
  // Switches the visible view button, keeping the focus on the shown one.
  void SwapButtons(QPushButton* show, QPushButton* hide);

  TTWAboutTexts texts_;
  QStringList captionMap_;
  QString exeName_;
  bool memoryView_ = false;
};

// Creates the box as ShowAboutBox shows it: English texts if asked, the
// caption map replaced by CaptionMap (entries "key=caption"), and the version
// view built again with them.
std::unique_ptr<TFrmTWVersionAbout> CreateAboutBox(QWidget* owner, const QStringList& captionMap, bool english);
// Shows that box modally and releases it.
void ShowAboutBox(QWidget* owner, const QStringList& captionMap, bool english);

// Bytes as a whole number with the user's thousands separator.
QString FormatBytes(quint64 bytes);
