#include "QBXWizard.h"

#include "client/qbtable.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

#include <tuple>

#include "DualList.h"
#include "Exception.h"
#include "RowlGlobal.h"
#include "RowlUserMessage.h"
#include "RowlWindowZoom.h"
#include "base/qbcodepage.h"

namespace {

// How often a run lets the window repaint and take Cancel: often enough to
// feel alive, rarely enough to cost nothing next to the work.
constexpr int kAliveMs = 40;

// With autoDefault off, a focused button does not become the default, so Enter keeps pressing
// Next, which the constructor makes the default.
QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// For example, "&Import file.\r\nState the full path..." gives "Import file.": the text is cut at
// the first LF, then at the first CR, and the & markers are dropped.
QString TFrmQBXWizard::FirstLine(const QString& caption) {
  // Shown captions have LF where the caption has CR LF.
  QString line = caption.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('\r'), 0, 0);
  line.remove(QLatin1Char('&'));
  return line;
}

QString TFrmQBXWizard::Shown(const QString& caption) {
  QString text = caption;
  // The caption constants break lines with CR LF; labels get LF only.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return text;
}

QString TFrmQBXWizard::MappedName(const QStringList& map, const QString& label) {
  for (const QString& entry : map) {
    // The split is at the last '=', so "a=b=NAME" maps label "a=b" to NAME; a field name therefore
    // holds no '='. The first matching entry wins, and no match gives an empty string.
    const qsizetype eq = entry.lastIndexOf(QLatin1Char('='));
    if (eq >= 0 && entry.left(eq) == label) return entry.mid(eq + 1);
  }
  return QString();
}

// One shared string, compared by value wherever "(Reserved)" entries are recognised.
const QString& TFrmQBXWizard::Reserved() {
  static const QString reserved = QStringLiteral("(Reserved)");
  return reserved;
}

TFrmQBXWizard::TFrmQBXWizard(QWidget* parent, const QString& pageControlName) : QDialog(parent) {
  auto* outer = new QVBoxLayout(this);
  pageControl_ = new QTabWidget(this);
  pageControl_->setObjectName(pageControlName);
  outer->addWidget(pageControl_, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  BitBtnPrior = MakeButton(this, QStringLiteral("BitBtnPrior"), QStringLiteral("&Prior"));
  BitBtnNext = MakeButton(this, QStringLiteral("BitBtnNext"), QStringLiteral("&Next"));
  BitBtnNext->setDefault(true);
  BitBtnExecute = MakeButton(this, QStringLiteral("BitBtnExecute"), QStringLiteral("E&xecute"));
  BitBtnCancel = MakeButton(this, QStringLiteral("BitBtnCancel"), QStringLiteral("&Cancel"));
  BitBtnPrior->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  BitBtnNext->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  BitBtnExecute->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  BitBtnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  for (QPushButton* b : {BitBtnPrior, BitBtnNext, BitBtnExecute, BitBtnCancel}) bottom->addWidget(b);
  outer->addLayout(bottom);

  connect(BitBtnPrior, &QPushButton::clicked, this, [this] { GoPrior(); });
  connect(BitBtnNext, &QPushButton::clicked, this, [this] { GoNext(); });
  // Execute is always reached through OnExecuteClicked, which shows its errors instead of letting
  // them leave the slot.
  connect(BitBtnExecute, &QPushButton::clicked, this, &TFrmQBXWizard::OnExecuteClicked);
  // During a run, reject only records the request; see reject below.
  connect(BitBtnCancel, &QPushButton::clicked, this, &TFrmQBXWizard::reject);
  // A Prior/Next click and a direct click on a tab both end up in PageChanged.
  connect(pageControl_, &QTabWidget::currentChanged, this, &TFrmQBXWizard::PageChanged);
}

QVBoxLayout* TFrmQBXWizard::AddPage(const QString& name, const QString& caption, const QStringList& memoLines) {
  auto* page = new QWidget;
  page->setObjectName(name);
  auto* layout = new QVBoxLayout(page);
  auto* memo = new QPlainTextEdit(page);
  memo->setObjectName(name + QStringLiteral("Memo"));
  memo->setReadOnly(true);
  memo->setFocusPolicy(Qt::NoFocus);
  memo->setPlainText(memoLines.join(QLatin1Char('\n')));
  QPalette palette = memo->palette();
  // Highlight colours set the explanation memo apart from the page's controls.
  palette.setColor(QPalette::Base, palette.color(QPalette::Highlight));
  palette.setColor(QPalette::Text, palette.color(QPalette::HighlightedText));
  memo->setPalette(palette);
  // Room for a wrapped line or two, so that the page's explanation shows
  // whole without scrolling.
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The memo is given two lines more than it has. For example, two lines at a spacing of 15 px
  // give 15 * 4 + 10 = 70 px.
  memo->setFixedHeight(memo->fontMetrics().lineSpacing() * (static_cast<int>(memoLines.size()) + 2) + 10);
  layout->addWidget(memo);
  pageControl_->addTab(page, caption);
  // Run after each new page, so Next becomes enabled once a second page exists.
  UpdateButtons();
  return layout;
}

QLabel* TFrmQBXWizard::MakeLabel(const QString& name, const QString& caption, QWidget* buddy) {
  auto* label = new QLabel(Shown(caption));
  label->setObjectName(name);
  label->setWordWrap(true);
  if (buddy != nullptr) label->setBuddy(buddy);
  return label;
}

TFrmQBXWizard::TFileControls TFrmQBXWizard::AddFileControls(QVBoxLayout* page, const QString& stem,
                                                            const QString& labelCaption,
                                                            const std::function<void()>& browse) {
  TFileControls file;
  file.Edit = new QLineEdit;
  file.Edit->setObjectName(QStringLiteral("Edit") + stem);
  file.Label = MakeLabel(QStringLiteral("Label") + stem, labelCaption, file.Edit);
  file.Browse = MakeButton(nullptr, QStringLiteral("BitBtn") + stem, QStringLiteral("&Browse"));
  file.Browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  // The subclass's browse callback runs on each click.
  connect(file.Browse, &QPushButton::clicked, this, browse);
  page->addWidget(file.Label);
  auto* row = new QHBoxLayout;
  row->addWidget(file.Edit, 1);
  row->addWidget(file.Browse);
  page->addLayout(row);
  return file;
}

void TFrmQBXWizard::AddFieldnamesOption(QVBoxLayout* page, const QString& labelCaption) {
  CheckBoxFieldnamesIncluded = new QCheckBox(QStringLiteral("&Fieldnames included."));
  CheckBoxFieldnamesIncluded->setObjectName(QStringLiteral("CheckBoxFieldnamesIncluded"));
  LabelFieldnamesIncluded = MakeLabel(QStringLiteral("LabelFieldnamesIncluded"), labelCaption, nullptr);
  page->addWidget(LabelFieldnamesIncluded);
  page->addWidget(CheckBoxFieldnamesIncluded);
}

void TFrmQBXWizard::AddFormatControls(QVBoxLayout* page, const QString& separatorCaption,
                                      const QString& surrounderCaption, const QString& encodingCaption) {
  EditFieldSeperator = new QLineEdit(QStringLiteral(";"));
  EditFieldSeperator->setObjectName(QStringLiteral("EditFieldSeperator"));
  // One character only; the Tab button below can still put a tab here.
  EditFieldSeperator->setMaxLength(1);
  LabelFieldSeperator = MakeLabel(QStringLiteral("LabelFieldSeperator"), separatorCaption, EditFieldSeperator);
  auto* tab = MakeButton(nullptr, QStringLiteral("BitBtnFieldSeperatorTab"), QStringLiteral("&Tab character"));
  auto* standard = MakeButton(nullptr, QStringLiteral("BitBtnFieldSeperatorDefault"), QStringLiteral("&Standard"));
  connect(tab, &QPushButton::clicked, this, [this] { EditFieldSeperator->setText(QStringLiteral("\t")); });
  connect(standard, &QPushButton::clicked, this, [this] { EditFieldSeperator->setText(QStringLiteral(";")); });
  page->addWidget(LabelFieldSeperator);
  auto* row = new QHBoxLayout;
  row->addWidget(EditFieldSeperator);
  row->addWidget(tab);
  row->addWidget(standard);
  row->addStretch(1);
  page->addLayout(row);

  EditFieldSurrounder = new QLineEdit(QStringLiteral("\""));
  EditFieldSurrounder->setObjectName(QStringLiteral("EditFieldSurrounder"));
  LabelFieldSurrounder = MakeLabel(QStringLiteral("LabelFieldSurrounder"), surrounderCaption, EditFieldSurrounder);
  auto* surrounderDefault =
      MakeButton(nullptr, QStringLiteral("BitBtnFieldSurrounderDefault"), QStringLiteral("St&andard"));
  connect(surrounderDefault, &QPushButton::clicked, this,
          [this] { EditFieldSurrounder->setText(QStringLiteral("\"")); });
  page->addWidget(LabelFieldSurrounder);
  row = new QHBoxLayout;
  row->addWidget(EditFieldSurrounder);
  row->addWidget(surrounderDefault);
  row->addStretch(1);
  page->addLayout(row);
  for (QLineEdit* edit : {EditFieldSeperator, EditFieldSurrounder})
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('W')) * 4);

  ComboBoxEncoding = new QComboBox;
  ComboBoxEncoding->setObjectName(QStringLiteral("ComboBoxEncoding"));
  // Index 0 is the code page and index 1 UTF-8; Encoding and SetEncoding rely on this order.
  ComboBoxEncoding->addItem(QStringLiteral("Code page (%1)").arg(QString::fromStdString(QBCodePage())));
  ComboBoxEncoding->addItem(QStringLiteral("UTF-8"));
  LabelEncoding = MakeLabel(QStringLiteral("LabelEncoding"), encodingCaption, ComboBoxEncoding);
  page->addWidget(LabelEncoding);
  row = new QHBoxLayout;
  row->addWidget(ComboBoxEncoding);
  row->addStretch(1);
  page->addLayout(row);
}

void TFrmQBXWizard::AddDualList(QVBoxLayout* page) {
  DualListFields = new TDualList;
  DualListFields->setObjectName(QStringLiteral("DualListFields"));
  DualListFields->SetCaptionLeft(QStringLiteral("&Available fields"));
  DualListFields->SetCaptionRight(QStringLiteral("&Selected fields"));
  DualListFields->SetBorderStyle(TDualList::dbsLists);
  DualListFields->SetButtonSize(25);
  DualListFields->SetButtonSpace(4);
  DualListFields->SetMoveButtons(TDualList::mbnBoth);
  DualListFields->SetMoveOnly(true);
  DualListFields->SetMultiSelect(TDualList::msBoth);
  DualListFields->SetSortedLists(TDualList::slNone);
  // Tall enough for the whole button column beside the lists.
  DualListFields->setMinimumHeight(6 * (25 + 4) + 3 * DualListFields->fontMetrics().height());
  page->addWidget(DualListFields, 1);
}

void TFrmQBXWizard::AddExecuteControls(QVBoxLayout* page) {
  MemoExecuteInfo = new QPlainTextEdit;
  MemoExecuteInfo->setObjectName(QStringLiteral("MemoExecuteInfo"));
  MemoExecuteInfo->setReadOnly(true);
  MemoExecuteInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A tab stop four spaces wide indents the summary's value lines.
  MemoExecuteInfo->setTabStopDistance(MemoExecuteInfo->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 4);
  page->addWidget(MemoExecuteInfo, 1);
  ProgressBar = new QProgressBar;
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setValue(0);
  page->addWidget(ProgressBar);
}

bool TFrmQBXWizard::FormatPageExitAllowed() {
  // Each character must be one byte of the file's encoding as well.
  if (Separator() == '\0') {
    EditFieldSeperator->setFocus();
    return false;
  }
  if (Surrounder() == '\0') {
    EditFieldSurrounder->setFocus();
    return false;
  }
  return true;
}

bool TFrmQBXWizard::FieldsPageExitAllowed() {
  // At least one real field must be on the right. An empty list, or one holding only "(Reserved)",
  // refuses.
  for (const QString& entry : DualListFields->TextsRight())
    if (entry != Reserved()) return true;
  DualListFields->setFocus();
  return false;
}

bool TFrmQBXWizard::SelectPage(int index) {
  // setCurrentIndex runs PageChanged before returning, so the result is true only when that switch
  // was accepted.
  if (index < 0 || index >= pageControl_->count()) return false;
  pageControl_->setCurrentIndex(index);
  return currentPage_ == index;
}

bool TFrmQBXWizard::GoNext() { return SelectPage(currentPage_ + 1); }
bool TFrmQBXWizard::GoPrior() { return SelectPage(currentPage_ - 1); }

void TFrmQBXWizard::PageChanged(int index) {
  // changingPage_ ignores the currentChanged raised by switching back below.
  if (changingPage_ || index == currentPage_) return;
  const int left = currentPage_;
  // The check is for the page being left, not the one being entered.
  if (!PageExitAllowed(left)) {
    changingPage_ = true;
    pageControl_->setCurrentIndex(left);
    changingPage_ = false;
    PageExitAllowed(left);  // the focus goes to the control at fault, now shown
    Blink(PageLabel(left));
    return;
  }
  currentPage_ = index;
  // The summary is rebuilt on every arrival at the last page.
  if (currentPage_ == pageControl_->count() - 1) FillSummary();
  UpdateButtons();
  if (Options.EyeCandy && isVisible()) AnimateWindowZoom(pageControl_->widget(index), false);
}

void TFrmQBXWizard::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only a show by the program animates, not one from the window system, such as a restore after
  // minimizing.
  if (Options.EyeCandy && !event->spontaneous()) AnimateWindowZoom(this, true);
}

void TFrmQBXWizard::done(int result) {
  if (Options.EyeCandy && isVisible()) AnimateWindowZoom(this, false);
  QDialog::done(result);
}

void TFrmQBXWizard::UpdateButtons() {
  const int last = pageControl_->count() - 1;
  BitBtnPrior->setEnabled(currentPage_ > 0);
  BitBtnNext->setEnabled(currentPage_ < last);
  // Execute is enabled only on the last page, and only when there is more than one page.
  BitBtnExecute->setEnabled(currentPage_ == last && last > 0);
}

TTextEncoding TFrmQBXWizard::Encoding() const {
  return ComboBoxEncoding->currentIndex() == 1 ? TTextEncoding::Utf8 : TTextEncoding::CodePage;
}

void TFrmQBXWizard::SetEncoding(TTextEncoding encoding) {
  ComboBoxEncoding->setCurrentIndex(encoding == TTextEncoding::Utf8 ? 1 : 0);
}

namespace {

// The first character of text as one byte of the encoding; '\0' when it
// has none (a code page without it, or a character beyond ASCII in UTF-8,
// which takes several bytes).
char FileByte(const QString& text, TTextEncoding encoding) {
  if (text.isEmpty()) return '\0';
  // A surrogate pair is taken whole, so a character beyond the BMP is tested as its full 4 UTF-8
  // bytes and refused.
  const qsizetype length = text.at(0).isHighSurrogate() ? 2 : 1;
  const std::string utf8 = text.left(length).toStdString();
  // In UTF-8 only ASCII is a single byte: ';' gives ';', while 'é' gives 2 bytes and so '\0'.
  if (encoding == TTextEncoding::Utf8) return utf8.size() == 1 ? utf8[0] : '\0';
  const std::string narrow = QBUtf8ToNarrow(utf8);
  // The character must turn into one non-zero byte that converts back to the same UTF-8. A
  // character the code page cannot hold does not survive that round trip and gives '\0'.
  return narrow.size() == 1 && narrow[0] != '\0' && QBNarrowToUtf8(narrow) == utf8 ? narrow[0] : '\0';
}

}  // namespace

char TFrmQBXWizard::Separator() const { return FileByte(EditFieldSeperator->text(), Encoding()); }

char TFrmQBXWizard::Surrounder() const {
  // An empty surrounder stands for the standard '"'.
  return EditFieldSurrounder->text().isEmpty() ? '"' : FileByte(EditFieldSurrounder->text(), Encoding());
}

void TFrmQBXWizard::CheckFormatCharacters() const {
  const QString encoding = ComboBoxEncoding->currentText();
  // The separator is checked first; the first fault raises.
  for (const auto& [name, edit, byte] : {std::tuple{"separator", EditFieldSeperator, Separator()},
                                         std::tuple{"surrounder", EditFieldSurrounder, Surrounder()}}) {
    if (byte != '\0') continue;
    if (edit->text().isEmpty()) throw Exception(std::string("The field ") + name + " is not set");
    // left(2) shows the whole first character even when it is a surrogate pair.
    throw Exception(std::string("The field ") + name + " \"" + edit->text().left(2).toStdString() +
                    "\" is no single character in " + encoding.toStdString() + "; choose another one");
  }
}

void TFrmQBXWizard::AddMemoLine(const QString& line) { MemoExecuteInfo->appendPlainText(line); }

void TFrmQBXWizard::AddSummary(const QString& caption, const QString& valueLine) {
  AddMemoLine(FirstLine(caption) + QStringLiteral(" :"));
  AddMemoLine(QStringLiteral("\t") + valueLine);
}

void TFrmQBXWizard::AddYesNoSummary(const QString& caption, bool on) {
  AddSummary(caption, on ? QStringLiteral("Yes") : QStringLiteral("No"));
}

void TFrmQBXWizard::AddFieldnamesSummary() {
  AddYesNoSummary(CheckBoxFieldnamesIncluded->text(), CheckBoxFieldnamesIncluded->isChecked());
}

void TFrmQBXWizard::AddFieldsSummary() {
  AddMemoLine(FirstLine(LabelFields->text()) + QStringLiteral(" :"));
  for (const QString& entry : DualListFields->TextsRight()) AddMemoLine(QStringLiteral("\t") + entry);
}

void TFrmQBXWizard::AddFormatSummary() {
  AddMemoLine(FirstLine(LabelFieldSeperator->text()) + QStringLiteral(" :"));
  AddMemoLine(QStringLiteral("\t(") + EditFieldSeperator->text() + QStringLiteral(")"));
  AddMemoLine(FirstLine(LabelFieldSurrounder->text()) + QStringLiteral(" :"));
  AddMemoLine(QStringLiteral("\t(") + EditFieldSurrounder->text() + QStringLiteral(")"));
  AddMemoLine(FirstLine(LabelEncoding->text()) + QStringLiteral(" :"));
  AddMemoLine(QStringLiteral("\t(") + ComboBoxEncoding->currentText() + QStringLiteral(")"));
}

void TFrmQBXWizard::AddCountLines(qint64 count) {
  // A 32-dash rule sets the count apart from the summary above it.
  AddMemoLine(QString(32, QLatin1Char('-')));
  AddMemoLine(QStringLiteral("Number of records: %1").arg(count));
}

void TFrmQBXWizard::Blink(QLabel* label) {
  if (label == nullptr) return;
  const QPalette original = label->palette();
  // Eleven steps of 50 ms, about 550 ms, with red on the six even steps. repaint draws at once,
  // and user input is left unprocessed so that no click acts during the blink.
  for (int step = 0; step <= 10; ++step) {
    QPalette p = original;
    p.setColor(QPalette::WindowText, step % 2 == 0 ? QColor(Qt::red) : palette().color(QPalette::WindowText));
    label->setPalette(p);
    label->repaint();
    QThread::msleep(50);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  // The original palette comes back exactly, whatever it held before.
  label->setPalette(original);
}

TFrmQBXWizard::TRun::TRun(TFrmQBXWizard& form) : form_(form) {
  // Only widgets enabled now are disabled and later re-enabled, so one that was already off stays
  // off. Cancel is not in the list and stays usable.
  for (QWidget* w : {static_cast<QWidget*>(form.pageControl_), static_cast<QWidget*>(form.BitBtnPrior),
                     static_cast<QWidget*>(form.BitBtnNext), static_cast<QWidget*>(form.BitBtnExecute)}) {
    if (w->isEnabled()) {
      w->setEnabled(false);
      disabled_ << w;
    }
  }
  form.running_ = true;
  form.cancelRequested_ = false;
  // The first KeepAlive processes events only after kAliveMs have passed.
  form.sinceAlive_.start();
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

TFrmQBXWizard::TRun::~TRun() {
  QApplication::restoreOverrideCursor();
  for (QWidget* w : disabled_) w->setEnabled(true);
  form_.running_ = false;
  // Cleared so that a Cancel pressed at the very end does not carry over into the next run.
  form_.cancelRequested_ = false;
}

void TFrmQBXWizard::KeepAlive() {
  // Events are processed at most once per kAliveMs, however often the run calls this.
  if (sinceAlive_.elapsed() >= kAliveMs) {
    // Everything but Cancel is disabled, so no input reaches the run again.
    QCoreApplication::processEvents();
    sinceAlive_.restart();
  }
  // Checked on every call; the flag is only set by reject, which runs inside processEvents during
  // a run.
  if (cancelRequested_) throw EQBXCancelled();
}

void TFrmQBXWizard::reject() {
  // During a run, Cancel, Esc and closing the window only request a stop; the run ends itself
  // through KeepAlive.
  if (running_) {
    cancelRequested_ = true;
    return;
  }
  QDialog::reject();
}

void TFrmQBXWizard::OnExecuteClicked() {
  try {
    Execute();
  } catch (const std::exception& e) {
    // The error is shown and the wizard stays open on the summary page.
    QMessageBox::critical(this, windowTitle(), UserMessage(QString::fromUtf8(e.what())));
  }
}

bool TFrmQBXWizard::OpenWizardTable(TqbTable& own, TqbTable& view, const QString& title,
                                    const QString& tablePath, QString& defaultFile) {
  // The wizard's own dataset opens the same table as the view, so the grid keeps its place.
  own.SetSessionName(view.SessionName());
  own.SetDatabaseName(view.DatabaseName());
  own.SetTableName(view.TableName());
  try {
    own.Open();
  } catch (const std::exception&) {
    // A failed open is reported as false, not raised; ExecuteImportWizard then shows its own
    // message.
    return false;
  }
  // A table that opens without error but is not active also counts as failure.
  if (!own.Active()) return false;
  setWindowTitle(QStringLiteral("%1 [ %2 ]").arg(title, tablePath));
  // The default is the table name plus ".csv" in the application's folder, for example Orders.csv
  // for table Orders.
  defaultFile = QDir(QCoreApplication::applicationDirPath())
                    .filePath(QString::fromStdString(own.TableName()) + QStringLiteral(".csv"));
  return true;
}
