/*
 * Builds and fills the about dialog. The constructor lays out three panels (labels with the icon,
 * a two-column list, and the buttons), places the box, loads the Danish texts and shows the
 * version view. ShowVersionView looks up the resource named by RowlVersionResourceName, parses it
 * with ReadVersionBlock, puts three entries in the labels and the rest in the list.
 * ShowMemoryFigures fills the same list with byte counts instead. The texts and the caption map
 * are read each time a view is built, so they must be set before it, as CreateAboutBox does.
 */
#include "TWAboutVersion.h"

#include "TWMemoryStatus.h"
#include "TWVersionResource.h"
#include "base/qbresource.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

// The name the build registers the version resource under (generated source).
extern const char RowlVersionResourceName[];

namespace {

QString FromUtf16(const std::u16string& s) { return QString::fromStdU16String(s); }

// Rows sort by caption as a reader expects: without regard to case.
class TRowItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // When two captions differ only in case, the case-sensitive comparison breaks the tie, so such
  // rows still get a fixed order.
  bool operator<(const QTreeWidgetItem& other) const override {
    // An item that is not yet in a tree compares on column 0.
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    const int order = text(column).compare(other.text(column), Qt::CaseInsensitive);
    return order != 0 ? order < 0 : text(column) < other.text(column);
  }
};

// A sunken frame with a one-pixel line; each of the box's three panels is made this way.
QFrame* NewPanel(QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setLineWidth(1);
  panel->setContentsMargins(3, 3, 3, 3);
  return panel;
}

// The icon comes from the parent's style; the text is set later by ApplyTexts.
QPushButton* NewButton(QWidget* parent, QStyle::StandardPixmap picture) {
  auto* button = new QPushButton(parent);
  button->setCursor(Qt::PointingHandCursor);
  button->setIcon(parent->style()->standardIcon(picture));
  return button;
}

// The key part of a "key=caption" entry runs up to the first '=', or is the whole entry if there
// is none; "a=b=c" gives "a".
QString KeyOf(const QString& entry) {
  const qsizetype eq = entry.indexOf(QLatin1Char('='));
  return eq < 0 ? entry : entry.left(eq);
}

}  // namespace

// Texts follow the field order of TTWAboutTexts; VersionRows follows StandardVersionKeys, and
// MemoryRows follows the figure order in ShowMemoryFigures.
TTWAboutTexts TTWAboutTexts::Danish() {
  return {QStringLiteral("Om"),
          QStringLiteral("Version"),
          QStringLiteral("Produkt navn"),
          QStringLiteral("Beskrivelse"),
          QStringLiteral("&Version"),
          QStringLiteral("&Hukommelse"),
          QStringLiteral("Ok"),
          QStringLiteral("Ressource"),
          QStringLiteral("Værdi"),
          QStringLiteral("Hukommelse"),
          QStringLiteral("Bytes"),
          QStringLiteral("Ikke tilgængelig"),
          {QStringLiteral("Kommentarer"), QStringLiteral("Firma navn"), QStringLiteral("Beskrivelse"),
           QStringLiteral("Version"), QStringLiteral("Internt navn"), QStringLiteral("Kopirettigheder"),
           QStringLiteral("Trade rettigheder"), QStringLiteral("Originalt filnavn"), QStringLiteral("Produkt navn"),
           QStringLiteral("Produkt version")},
          {QStringLiteral("Fysisk total"), QStringLiteral("Fysisk ledig"), QStringLiteral("Sidefil total"),
           QStringLiteral("Sidefil ledig"), QStringLiteral("Virtuel total"), QStringLiteral("Virtuel ledig")}};
}

TTWAboutTexts TTWAboutTexts::English() {
  return {QStringLiteral("About"),
          QStringLiteral("Version"),
          QStringLiteral("Product name"),
          QStringLiteral("Description"),
          QStringLiteral("&Version"),
          QStringLiteral("&Memory"),
          QStringLiteral("Ok"),
          QStringLiteral("Resource"),
          QStringLiteral("Value"),
          QStringLiteral("Memory"),
          QStringLiteral("Bytes"),
          QStringLiteral("Not available"),
          {QStringLiteral("Comments"), QStringLiteral("Company name"), QStringLiteral("Description"),
           QStringLiteral("Version"), QStringLiteral("Internal name"), QStringLiteral("Copyrights"),
           QStringLiteral("Legal trademarks"), QStringLiteral("Original filename"), QStringLiteral("Product name"),
           QStringLiteral("Product version")},
          {QStringLiteral("Total physical"), QStringLiteral("Available physical"), QStringLiteral("Total pagefile"),
           QStringLiteral("Available pagefile"), QStringLiteral("Total virtual"),
           QStringLiteral("Available virtual")}};
}

// Built once. A key's index here is its caption's index in VersionRows, so the two orders must
// match.
const std::array<QString, 10>& StandardVersionKeys() {
  static const std::array<QString, 10> keys = {
      QStringLiteral("Comments"),         QStringLiteral("CompanyName"),     QStringLiteral("FileDescription"),
      QStringLiteral("FileVersion"),      QStringLiteral("InternalName"),    QStringLiteral("LegalCopyright"),
      QStringLiteral("LegalTrademarks"),  QStringLiteral("OriginalFilename"), QStringLiteral("ProductName"),
      QStringLiteral("ProductVersion")};
  return keys;
}

QString FormatBytes(quint64 bytes) {
  // The C locale leaves the separator out by default; the figures are long
  // enough to want it everywhere.
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale.toString(bytes);
}

TFrmTWVersionAbout::TFrmTWVersionAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("FrmTWVersionAbout"));
  setFont(QFont(QStringLiteral("Arial"), 8));
  // The size is fixed before Place runs, because Place centres the box using size().
  setFixedSize(313, 325);

  PanelInfo = NewPanel(this);
  LabelVersionTxt = new QLabel(PanelInfo);
  LabelVersion = new QLabel(PanelInfo);
  LabelProductTxt = new QLabel(PanelInfo);
  LabelProduct = new QLabel(PanelInfo);
  LabelDescriptionTxt = new QLabel(PanelInfo);
  LabelDescription = new QLabel(PanelInfo);
  LabelDescription->setWordWrap(true);
  LabelDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ImageAppIcon = new QLabel(PanelInfo);
  ImageAppIcon->setFixedSize(32, 32);
  ImageAppIcon->setAlignment(Qt::AlignCenter);
  ImageAppIcon->setScaledContents(true);
  for (QLabel* label : {LabelVersionTxt, LabelProductTxt, LabelDescriptionTxt})
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  for (QLabel* label : {LabelVersion, LabelProduct, LabelDescription})
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* info = new QGridLayout(PanelInfo);
  info->setContentsMargins(6, 6, 6, 6);
  info->setHorizontalSpacing(8);
  info->addWidget(LabelVersionTxt, 0, 0);
  info->addWidget(LabelVersion, 0, 1);
  info->addWidget(LabelProductTxt, 1, 0);
  info->addWidget(LabelProduct, 1, 1);
  info->addWidget(LabelDescriptionTxt, 2, 0);
  info->addWidget(LabelDescription, 2, 1);
  // The icon spans the version and product rows in a third column.
  info->addWidget(ImageAppIcon, 0, 2, 2, 1, Qt::AlignCenter);
  info->setColumnStretch(1, 1);
  // The description row takes the spare height, so wrapped text has room.
  info->setRowStretch(2, 1);
  PanelInfo->setFixedHeight(100);

  PanelAdditionalInfo = NewPanel(this);
  ListViewVersion = new QTreeWidget(PanelAdditionalInfo);
  ListViewVersion->setColumnCount(2);
  ListViewVersion->setRootIsDecorated(false);
  ListViewVersion->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListViewVersion->setSelectionMode(QAbstractItemView::SingleSelection);
  ListViewVersion->header()->setStretchLastSection(true);
  ListViewVersion->setColumnWidth(0, 120);
  auto* additional = new QVBoxLayout(PanelAdditionalInfo);
  additional->setContentsMargins(3, 3, 3, 3);
  additional->addWidget(ListViewVersion);

  PanelButtons = NewPanel(this);
  BitBtnMemory = NewButton(PanelButtons, QStyle::SP_DriveHDIcon);
  BitBtnVersion = NewButton(PanelButtons, QStyle::SP_FileDialogInfoView);
  BitBtnOK = NewButton(PanelButtons, QStyle::SP_DialogOkButton);
  // OK is the default button, so Enter closes the box.
  BitBtnOK->setDefault(true);
  BitBtnOK->setAutoDefault(true);
  auto* buttons = new QHBoxLayout(PanelButtons);
  buttons->setContentsMargins(6, 6, 6, 6);
  // The two view buttons share one place; one of them is visible at a time.
  buttons->addWidget(BitBtnMemory);
  buttons->addWidget(BitBtnVersion);
  buttons->addStretch(1);
  buttons->addWidget(BitBtnOK);
  connect(BitBtnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtnMemory, &QPushButton::clicked, this, &TFrmTWVersionAbout::ShowMemoryView);
  connect(BitBtnVersion, &QPushButton::clicked, this, &TFrmTWVersionAbout::ShowVersionView);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(4);
  layout->addWidget(PanelInfo);
  // Only the list panel takes spare height.
  layout->addWidget(PanelAdditionalInfo, 1);
  layout->addWidget(PanelButtons);

  // ShowVersionView reads NotAvailable and the column captions from texts_, so the texts must be
  // loaded before it.
  Place(owner);
  texts_ = TTWAboutTexts::Danish();
  ApplyTexts();
  exeName_ = QCoreApplication::applicationFilePath();
  ShowVersionView();
  ShowAppIcon();
}

TFrmTWVersionAbout::~TFrmTWVersionAbout() = default;

void TFrmTWVersionAbout::Place(QWidget* owner) {
  // Without an owner the primary screen is used; with no screen at all the box keeps its default
  // position.
  QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect desktop = screen->geometry();
  QRect box(QPoint(0, 0), size());
  box.moveCenter(desktop.center());
  // Without an owner the box is centred on the active window, unless that window is the box
  // itself.
  QWidget* over = owner ? owner->window() : QApplication::activeWindow();
  if (over == this) over = nullptr;
  if (over) {
    box.moveCenter(over->frameGeometry().center());
    // Fully on the screen: left and top first, then right and bottom.
    if (box.right() > desktop.right()) box.moveRight(desktop.right());
    if (box.bottom() > desktop.bottom()) box.moveBottom(desktop.bottom());
    // These two checks run last, so a box larger than the screen keeps its top-left corner on it.
    if (box.left() < desktop.left()) box.moveLeft(desktop.left());
    if (box.top() < desktop.top()) box.moveTop(desktop.top());
  }
  move(box.topLeft());
}

void TFrmTWVersionAbout::SetTexts(const TTWAboutTexts& texts) {
  texts_ = texts;
  ApplyTexts();
}

void TFrmTWVersionAbout::ApplyTexts() {
  // For example, the English texts give "About - " followed by the display name.
  setWindowTitle(texts_.CaptionPrefix + QStringLiteral(" - ") + QGuiApplication::applicationDisplayName());
  LabelVersionTxt->setText(texts_.LabelVersion);
  LabelProductTxt->setText(texts_.LabelProduct);
  LabelDescriptionTxt->setText(texts_.LabelDescription);
  BitBtnVersion->setText(texts_.ButtonVersion);
  BitBtnMemory->setText(texts_.ButtonMemory);
  BitBtnOK->setText(texts_.ButtonOK);
}

void TFrmTWVersionAbout::AddCaption(const QString& entry) {
  // upper_bound inserts after entries that compare equal without regard to case, so among equal
  // entries the first one added stays first in the list.
  const auto less = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
  captionMap_.insert(std::upper_bound(captionMap_.begin(), captionMap_.end(), entry, less), entry);
}

QString TFrmTWVersionAbout::MappedCaption(const QString& key) const {
  // Scans in sorted order and returns the text after the first '='. An entry with no '=' yields an
  // empty caption, which ShowVersionView replaces with the key.
  for (const QString& entry : captionMap_)
    if (KeyOf(entry).compare(key, Qt::CaseInsensitive) == 0) return entry.mid(KeyOf(entry).size() + 1);
  return {};
}

void TFrmTWVersionAbout::SwapButtons(QPushButton* show, QPushButton* hide) {
  // The focus is read first and moved before the old button is hidden, so hiding a focused button
  // does not send the focus elsewhere.
  const bool hadFocus = hide->hasFocus();
  show->setVisible(true);
  if (hadFocus) show->setFocus();
  hide->setVisible(false);
}

void TFrmTWVersionAbout::PrepareList(bool sorted, const QString& column1, const QString& column2,
                                     Qt::Alignment second) {
  // Removes the other view's rows. Sorting uses TRowItem::operator< on column 0, and header clicks
  // are off, so the user cannot change the order.
  ListViewVersion->clear();
  ListViewVersion->setSortingEnabled(sorted);
  if (sorted) ListViewVersion->sortByColumn(0, Qt::AscendingOrder);
  ListViewVersion->header()->setSectionsClickable(false);
  ListViewVersion->header()->setSortIndicatorShown(false);
  ListViewVersion->setHeaderLabels({column1, column2});
  ListViewVersion->headerItem()->setTextAlignment(1, second | Qt::AlignVCenter);
}

void TFrmTWVersionAbout::AddRow(const QString& caption, const QString& value, Qt::Alignment second) {
  auto* row = new TRowItem(QStringList{caption, value});
  row->setTextAlignment(1, second | Qt::AlignVCenter);
  ListViewVersion->addTopLevelItem(row);
}

void TFrmTWVersionAbout::ShowVersionView() {
  // The labels are reset first. A resource without FileVersion shows NotAvailable, and one without
  // a product name or description leaves those labels blank.
  memoryView_ = false;
  SwapButtons(BitBtnMemory, BitBtnVersion);
  LabelVersion->setText(texts_.NotAvailable);
  LabelProduct->clear();
  LabelDescription->clear();
  PrepareList(true, texts_.VersionColumn1, texts_.VersionColumn2, Qt::AlignLeft);

  std::optional<TVersionInfo> info;
  // A missing resource, or one that fails to parse, leaves info empty, so the list stays empty.
  if (const std::optional<TqbResourceBytes> block = QBFindResource(RowlVersionResourceName)) {
    try {
      info = ReadVersionBlock(*block);
    } catch (const TVersionBlockError&) {
      // A version block without strings tells nothing we can show: the box
      // says so as it does for a missing one.
    }
  }
  ShowAppIcon();
  if (!info) return;
  const std::array<QString, 10>& standard = StandardVersionKeys();
  for (const TVersionString& entry : info->Strings) {
    const QString key = FromUtf16(entry.Key);
    const QString value = FromUtf16(entry.Value);
    // These three keys go to the labels and never become rows, even when the value is empty. Every
    // other key needs a non-empty value.
    if (key == QLatin1String("FileDescription")) {
      LabelDescription->setText(value);
    } else if (key == QLatin1String("ProductName")) {
      LabelProduct->setText(value);
    } else if (key == QLatin1String("FileVersion")) {
      LabelVersion->setText(value);
    } else if (!value.isEmpty()) {
      const auto known = std::find(standard.begin(), standard.end(), key);
      // A standard key takes the translated caption at its index; for example, CompanyName (index
      // 1) shows as "Company name" in English. Any other key takes its caption-map entry, or the
      // raw key when there is none.
      QString caption = known != standard.end() ? texts_.VersionRows[size_t(known - standard.begin())]
                                                : MappedCaption(key);
      if (caption.isEmpty()) caption = key;
      AddRow(caption, value, Qt::AlignLeft);
    }
  }
}

void TFrmTWVersionAbout::ShowMemoryView() { ShowMemoryFigures(ReadMemoryStatus()); }

void TFrmTWVersionAbout::ShowMemoryFigures(const TMemoryStatus& status) {
  memoryView_ = true;
  // The figures must stay in MemoryRows order; the list is unsorted, so the rows keep that order.
  SwapButtons(BitBtnVersion, BitBtnMemory);
  PrepareList(false, texts_.MemoryColumn1, texts_.MemoryColumn2, Qt::AlignRight);
  const quint64 figures[] = {status.TotalPhys,     status.AvailPhys,    status.TotalPageFile,
                             status.AvailPageFile, status.TotalVirtual, status.AvailVirtual};
  for (size_t i = 0; i < std::size(figures); ++i) AddRow(texts_.MemoryRows[i], FormatBytes(figures[i]), Qt::AlignRight);
}

void TFrmTWVersionAbout::ShowAppIcon() {
  const QIcon icon = QApplication::windowIcon();
  // A null window icon leaves the label's current pixmap in place.
  if (!icon.isNull()) ImageAppIcon->setPixmap(icon.pixmap(32, 32));
}

std::unique_ptr<TFrmTWVersionAbout> CreateAboutBox(QWidget* owner, const QStringList& captionMap, bool english) {
  // The constructor has already built the version view with Danish texts and an empty caption map.
  auto box = std::make_unique<TFrmTWVersionAbout>(owner);
  if (english) box->SetTexts(TTWAboutTexts::English());
  box->ClearCaptionMap();
  for (const QString& entry : captionMap) box->AddCaption(entry);
  // The view is rebuilt only if the texts or the captions changed; otherwise it would come out the
  // same.
  if (english || !captionMap.isEmpty()) box->ShowVersionView();
  return box;
}

void ShowAboutBox(QWidget* owner, const QStringList& captionMap, bool english) {
  const std::unique_ptr<TFrmTWVersionAbout> box = CreateAboutBox(owner, captionMap, english);
  // Runs modally; the box is destroyed when the unique_ptr leaves scope after exec returns.
  box->exec();
}
