// The table view on the real engine through the data module: the demo table
// opened from the command line and by a drop, browsing and editing through
// the grid's keys, index and field selection, the duplication commands, the
// glyphs, and a refused post.
#include "DBGrid.h"
#include "QBDVMain_position.h"
#include "QBDVMain.h"
#include "RowlData.h"
#include "RowlGlobal.h"
#include "RowlMainTst.h"
#include "RowlensApplication.h"
#include "TestHome.h"
#include "client/qbtable.h"
#include "qbtool_run.h"

#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QMimeData>
#include <QTabWidget>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using dataset::DataSetState;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Makes a file unwritable for as long as it lives: its write permissions go,
// and for a user whom permissions do not stop (root) it is made immutable.
class TUnwritableFile {
 public:
  explicit TUnwritableFile(const QString& path) : path_(QFile::encodeName(path)) {
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    if (Writable()) SetImmutable(true);
  }
  ~TUnwritableFile() {
    if (immutable_) SetImmutable(false);
    QFile::setPermissions(QString::fromLocal8Bit(path_), QFile::ReadOwner | QFile::WriteOwner);
  }
  TUnwritableFile(const TUnwritableFile&) = delete;
  TUnwritableFile& operator=(const TUnwritableFile&) = delete;
  bool Unwritable() const { return !Writable(); }

 private:
  bool Writable() const {
    const int fd = ::open(path_.constData(), O_RDWR);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }
  void SetImmutable(bool on) {
    const int fd = ::open(path_.constData(), O_RDONLY);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) immutable_ = on;
    }
    ::close(fd);
  }

  QByteArray path_;
  bool immutable_ = false;
};

}  // namespace

class TableViewTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    const auto run = qbtool_test::Qbtool(master_, {"demo", master_.Path(), "--rows", "200"});
    QCOMPARE(run.status, 0);
  }

  void init() {
    home_ = std::make_unique<TestHome>();
    errors_.clear();
    SetErrorReporter([this](const QString& text) { errors_ << text; });
    // A fresh copy of the demo table for every test.
    for (const QString& name : QDir(QString::fromStdString(master_.Path())).entryList(QDir::Files))
      if (name.endsWith(QLatin1String(".QB2"), Qt::CaseInsensitive))
        QVERIFY(QFile::copy(QString::fromStdString(master_.File(name.toStdString())), home_->Path() + "/" + name));
    data_ = std::make_unique<TDMQBVData>();
  }
  void cleanup() {
    window_.reset();
    data_.reset();
    SetErrorReporter(nullptr);
    home_.reset();
  }

  void commandLineOpensTheDemoTableInATab() {
    Open({Demo()});
    QCOMPARE(window_->Views().size(), 1);
    TFrmQBDVMain* view = View();
    QVERIFY(view);
    QCOMPARE(view->EditFilePath()->text(), Demo());
    QVERIFY(view->TblView().Active() && view->TblDub().Active());
    QVERIFY(view->TblDub().ReadOnly() && !view->TblView().ReadOnly());
    QCOMPARE(view->RecordCount(), 200);
    QCOMPARE(view->DBGridTable()->ColumnCount(), view->TblView().FieldCount());
    QCOMPARE(view->DBGridTable()->Column(1).Title, QStringLiteral("FIRSTNAME"));
    QVERIFY(view->TblView().FieldByName("ID").ReadOnly);  // auto-increment
    QVERIFY(view->DBGridTable()->VisibleRows() < 200);
    QVERIFY(errors_.isEmpty());
  }

  void droppedTableOpensAndABrokenOneLeavesNoTab() {
    QFile bad(home_->Path() + "/BROKEN.QB2");
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray(8192, 'x'));
    bad.close();
    Open({});
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(Demo()), QUrl::fromLocalFile(bad.fileName())});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &drop);
    QCOMPARE(window_->Views().size(), 1);
    QVERIFY(View());
    QCOMPARE(View()->TablePath(), Demo());
    // The damaged file is named with the engine's reason, in the user's words.
    QTRY_COMPARE(errors_.size(), 1);
    const QString report = errors_.first();
    QVERIFY2(report.startsWith(QStringLiteral("Cannot open the table \"%1\":\n").arg(bad.fileName())), qPrintable(report));
    QVERIFY2(report.size() > bad.fileName().size() + 30, qPrintable(report));  // a reason follows
    QVERIFY2(!report.contains(QStringLiteral("TblView")) && !report.contains(QStringLiteral("_Proxy")), qPrintable(report));
  }

  void gridKeysEditInsertDeleteAndCancel() {
    Open({Demo()});
    TqbTable& t = View()->TblView();
    TDBGrid* grid = Grid();
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(t.FieldByName("ID").AsInteger(), 3);
    grid->SetSelectedIndex(1);  // FIRSTNAME
    QTest::keyClicks(grid, "Zed");
    QCOMPARE(t.State(), DataSetState::Edit);
    QTest::keyClick(grid->Editor(), Qt::Key_Down);
    QCOMPARE(t.State(), DataSetState::Browse);
    QTest::keyClick(grid, Qt::Key_Up);
    QCOMPARE(Q(t.FieldByName("FIRSTNAME").AsString()), QStringLiteral("Zed"));

    // Escape twice: the typing, then the record.
    QTest::keyClicks(grid, "Temp");
    QTest::keyClick(grid->Editor(), Qt::Key_Escape);
    QTest::keyClick(grid->Editor() ? grid->Editor() : grid, Qt::Key_Escape);
    QCOMPARE(t.State(), DataSetState::Browse);
    QCOMPARE(Q(t.FieldByName("FIRSTNAME").AsString()), QStringLiteral("Zed"));

    // Insert a record before ID 3, fill the two required fields, post.
    QTest::keyClick(grid, Qt::Key_Insert);
    QCOMPARE(t.State(), DataSetState::Insert);
    QTest::keyClicks(grid, "Ann");
    QTest::keyClick(grid->Editor(), Qt::Key_Tab);  // LASTNAME
    QTest::keyClicks(grid->Editor() ? grid->Editor() : grid, "Added");
    QTest::keyClick(grid->Editor(), Qt::Key_Up);
    QCOMPARE(t.State(), DataSetState::Browse);
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
    QCOMPARE(View()->RecordCount(), 201);

    // Delete without the question.
    View()->SetConfirmDeletion(false);
    const int64_t id = t.FieldByName("ID").AsInteger();
    QTest::keyClick(grid, Qt::Key_Delete);
    QCOMPARE(View()->RecordCount(), 200);
    QVERIFY(t.FieldByName("ID").AsInteger() != id);
  }

  // A required field left empty: the engine's message, and the user's
  // values stay in the record being inserted.
  void failedPostKeepsTheValues() {
    Open({Demo()});
    TqbTable& t = View()->TblView();
    TDBGrid* grid = Grid();
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Insert);
    grid->SetSelectedIndex(1);
    QTest::keyClicks(grid, "Solo");
    QTest::keyClick(grid->Editor(), Qt::Key_Down);
    QCOMPARE(errors_.size(), 1);
    QCOMPARE(t.State(), DataSetState::Insert);
    QCOMPARE(Q(t.FieldByName("FIRSTNAME").AsString()), QStringLiteral("Solo"));
    QCOMPARE(View()->RecordCount(), 200);
  }

  void switchingTheIndexKeepsTheRecordAndMarksTheTitles() {
    Open({Demo()});
    TFrmQBDVMain* view = View();
    TqbTable& t = view->TblView();
    t.MoveBy(49);
    const int64_t id = t.FieldByName("ID").AsInteger();
    QMenu menu;
    view->FillIndexMenu(&menu);
    QCOMPARE(menu.actions().first()->text(), QStringLiteral("(none)"));
    QVERIFY(menu.actions().first()->isChecked());
    QAction* byCity = nullptr;
    for (QAction* a : menu.actions())
      if (a->text() == QLatin1String("CITY;LASTNAME")) byCity = a;
    QVERIFY(byCity);
    byCity->trigger();
    QCOMPARE(Q(t.IndexFieldNames()), QStringLiteral("CITY;LASTNAME"));
    QCOMPARE(Q(view->TblDub().IndexFieldNames()), QStringLiteral("CITY;LASTNAME"));
    QCOMPARE(t.FieldByName("ID").AsInteger(), id);
    TDBGrid* grid = Grid();
    QCOMPARE(grid->Column(3).Title, QStringLiteral("0) CITY"));
    QCOMPARE(grid->Column(2).Title, QStringLiteral("1) LASTNAME"));
    QVERIFY(grid->Column(2).TitleSwapped && grid->Column(3).TitleSwapped && !grid->Column(1).TitleSwapped);

    // The current column's index, then twice: back to the natural order.
    grid->SetSelectedIndex(2);
    view->Execute(TTableCommand::IndexOnActiveField);
    QCOMPARE(Q(t.IndexFieldNames()), QStringLiteral("LASTNAME"));
    QCOMPARE(grid->Column(2).Title, QStringLiteral("LASTNAME"));
    QCOMPARE(t.FieldByName("ID").AsInteger(), id);
    view->Execute(TTableCommand::IndexOnActiveField);
    QCOMPARE(Q(t.IndexFieldNames()), QString());
    QVERIFY(!grid->Column(2).TitleSwapped);
    // A descending index alone is still found for its column.
    grid->SetSelectedIndex(14);
    QCOMPARE(Q(grid->SelectedField()->FieldName()), QStringLiteral("CREATED"));
    view->Execute(TTableCommand::IndexOnActiveField);
    QCOMPARE(Q(t.IndexFieldNames()), QStringLiteral("CREATED"));
    QCOMPARE(t.FieldByName("ID").AsInteger(), id);
  }

  // The dropped thumb: by key in an index order, by a proportion of the
  // record references in the natural order. The references of a small table
  // lie in lumps (index and BLOB blocks sit between the data blocks), so in
  // the natural order the landing is checked for what always holds: never
  // before the proportion asked for, later for a later one, the same record
  // again for its own proportion, and no more records read than a screen.
  void positionerLandsNearTheProportion() {
    Open({Demo()});
    TqbTable& t = View()->TblView();
    TqbTablePositioner positioner(t);
    const int screen = Grid()->VisibleRows();
    QVERIFY(screen < 60);
    int64_t previous = 0;
    for (const double fraction : {0.0, 0.1, 0.3, 0.5, 0.7, 0.9, 1.0}) {
      const int64_t before = t.RecordsRead();
      positioner.MoveToFraction(fraction);
      const QString where = QString("fraction %1").arg(fraction);
      QVERIFY2(t.RecordsRead() - before <= screen + 2, qPrintable(where));
      const int64_t id = t.FieldByName("ID").AsInteger();
      QVERIFY2(id >= previous, qPrintable(where));
      previous = id;
      const double at = positioner.Fraction();
      QVERIFY2(at >= fraction - 1e-9 && at <= 1.0, qPrintable(where + QString(" stands at %1").arg(at)));
      positioner.MoveToFraction(at);
      QCOMPARE(t.FieldByName("ID").AsInteger(), id);
    }
    QCOMPARE(previous, int64_t{200});
    positioner.MoveToFraction(0.5);
    QVERIFY(!t.Bof() && !t.Eof());
    t.First();
    QCOMPARE(positioner.Fraction(), 0.0);
    t.Last();
    QCOMPARE(positioner.Fraction(), 1.0);

    View()->SelectIndexFields(QStringLiteral("LASTNAME"));
    t.First();
    const QString first = Q(t.FieldByName("LASTNAME").AsString()).toUpper();
    t.Last();
    const QString last = Q(t.FieldByName("LASTNAME").AsString()).toUpper();
    positioner.MoveToFraction(0.5);
    const QString middle = Q(t.FieldByName("LASTNAME").AsString()).toUpper();
    QVERIFY2(first < middle && middle < last, qPrintable(first + " " + middle + " " + last));
    const double fraction = positioner.Fraction();
    QVERIFY2(fraction > 0.2 && fraction < 0.8, qPrintable(QString::number(fraction)));
  }

  // The grid's scroll bar in the natural order: the thumb dropped inside
  // the bar lands inside the table, without walking to it, and then stands
  // where the record found stands.
  void droppedThumbInTheNaturalOrder() {
    Open({Demo()});
    TqbTable& t = View()->TblView();
    QScrollBar* bar = Grid()->verticalScrollBar();
    const int64_t before = t.RecordsRead();
    bar->setSliderDown(true);
    bar->setSliderPosition(bar->maximum() * 3 / 4);
    bar->setSliderDown(false);
    QVERIFY(t.RecordsRead() - before <= Grid()->VisibleRows() + 2);
    const int64_t id = t.FieldByName("ID").AsInteger();
    QVERIFY2(id > 1 && id < 200, qPrintable(QString::number(id)));
    TqbTablePositioner positioner(t);
    QCOMPARE(bar->value(), std::clamp(int(positioner.Fraction() * bar->maximum() + 0.5), 1, bar->maximum() - 1));
    QVERIFY(bar->value() >= bar->maximum() * 3 / 4);
  }

  // Ctrl+0 sets a field to NULL, in the grid and in its editor; an empty
  // text stays a value and looks different from NULL.
  void ctrlZeroSetsNullAndNullLooksUnlikeEmpty() {
    Open({Demo()});
    TqbTable& t = View()->TblView();
    TDBGrid* grid = Grid();
    dataset::Field& city = t.FieldByName("CITY");
    grid->setFocus();
    grid->SetSelectedIndex(3);
    QCOMPARE(Q(grid->SelectedField()->FieldName()), QStringLiteral("CITY"));
    // Row 0: NULL by the key on the grid.
    t.First();
    QTest::keyClick(grid, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(t.State(), DataSetState::Edit);
    QVERIFY(city.IsNull());
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(t.State(), DataSetState::Browse);
    // Row 1: an empty text, typed and erased.
    QTest::keyClicks(grid, "x");
    QTest::keyClick(grid->Editor(), Qt::Key_Backspace);
    QTest::keyClick(grid->Editor(), Qt::Key_Down);
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
    // Row 2: typing, then NULL by the key while the editor is open.
    QTest::keyClicks(grid, "Typed");
    QTest::keyClick(grid->Editor(), Qt::Key_0, Qt::ControlModifier);
    QVERIFY(city.IsNull());
    auto* line = qobject_cast<QLineEdit*>(grid->Editor());
    QVERIFY(line);
    QCOMPARE(line->text(), QString());
    QCOMPARE(line->placeholderText(), QStringLiteral("(null)"));
    QTest::keyClick(grid->Editor(), Qt::Key_Up);  // posts row 2
    QCOMPARE(t.State(), DataSetState::Browse);

    t.First();
    QVERIFY(city.IsNull());
    t.Next();
    QVERIFY(!city.IsNull());
    QCOMPARE(Q(city.AsString()), QString());
    t.Next();
    QVERIFY(city.IsNull());
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));

    // Rows 0 and 1 are not drawn alike; rows 0 and 2 are.
    t.First();
    grid->SetSelectedIndex(0);
    grid->clearFocus();
    const QImage image = grid->viewport()->grab().toImage();
    const QImage nullCell = image.copy(grid->CellRect(0, 3)), emptyCell = image.copy(grid->CellRect(1, 3));
    QVERIFY(nullCell != emptyCell);
    QCOMPARE(image.copy(grid->CellRect(2, 3)), nullCell);
  }

  // A table whose file cannot be written opens read-only, and an edit says
  // why it cannot start.
  void readOnlyFileOpensReadOnlyAndSaysSoOnEdit() {
    TUnwritableFile guard(Demo());
    if (!guard.Unwritable()) QSKIP("this file system cannot make a file unwritable for this user");
    Open({Demo()});
    QVERIFY(View());
    TqbTable& t = View()->TblView();
    QVERIFY(t.Active() && t.ReadOnly());
    QVERIFY(errors_.isEmpty());
    TDBGrid* grid = Grid();
    grid->setFocus();
    grid->SetSelectedIndex(1);
    const QString before = Q(t.FieldByName("FIRSTNAME").AsString());
    QTest::keyClicks(grid, "Z");
    QCOMPARE(errors_.size(), 1);
    QVERIFY2(errors_.first().contains(QStringLiteral("read-only")), qPrintable(errors_.first()));
    // The dataset's own name is no word of the user's.
    QVERIFY2(!errors_.first().contains(QStringLiteral("TblView")), qPrintable(errors_.first()));
    QCOMPARE(t.State(), DataSetState::Browse);
    QCOMPARE(Q(t.FieldByName("FIRSTNAME").AsString()), before);
    errors_.clear();
    QTest::keyClick(grid, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(errors_.size(), 1);
    QVERIFY(!t.FieldByName("FIRSTNAME").IsNull());
    window_.reset();  // the table is closed before the guard makes it writable again
  }

  void visibleFieldCommands() {
    Open({Demo()});
    TFrmQBDVMain* view = View();
    const int fields = view->TblView().FieldCount();
    view->Execute(TTableCommand::InvertVisibleFields);  // all shown: only the first stays
    QCOMPARE(Grid()->ColumnCount(), 1);
    QCOMPARE(Q(Grid()->Column(0).Field->FieldName()), QStringLiteral("ID"));
    view->Execute(TTableCommand::InvertVisibleFields);  // only the first: all others
    QCOMPARE(Grid()->ColumnCount(), fields - 1);
    QVERIFY(!view->TblView().FieldByName("ID").Visible);
    view->Execute(TTableCommand::ShowAllFields);
    QCOMPARE(Grid()->ColumnCount(), fields);
    QMenu menu;
    view->FillFieldsMenu(&menu);
    QCOMPARE(menu.actions().size(), fields);
    QVERIFY(menu.actions().at(3)->isChecked());
    menu.actions().at(3)->trigger();  // CITY
    QVERIFY(!view->TblView().FieldByName("CITY").Visible);
    QCOMPARE(Grid()->ColumnCount(), fields - 1);
  }

  void duplicateRecordInsertsACopyAfterTheCurrentOne() {
    Open({Demo()});
    TFrmQBDVMain* view = View();
    TqbTable& t = view->TblView();
    t.MoveBy(4);  // ID 5
    const QString last = Q(t.FieldByName("LASTNAME").AsString());
    const QString city = Q(t.FieldByName("CITY").AsString());
    const bool cityNull = t.FieldByName("CITY").IsNull();
    view->Execute(TTableCommand::DuplicateRecord);
    QCOMPARE(t.State(), DataSetState::Insert);
    QCOMPARE(Q(t.FieldByName("LASTNAME").AsString()), last);
    QCOMPARE(t.FieldByName("CITY").IsNull(), cityNull);
    QCOMPARE(Q(t.FieldByName("CITY").AsString()), city);
    QVERIFY(t.FieldByName("ID").IsNull());
    // The row above the new one, where TblDub rests, is the one copied.
    QCOMPARE(view->TblDub().FieldByName("ID").AsInteger(), 5);
    t.Prior();  // posts
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
    QCOMPARE(view->RecordCount(), 201);

    // On the last record the copy is appended, and TblDub rests on the last.
    t.Last();
    const int64_t lastId = t.FieldByName("ID").AsInteger();
    view->Execute(TTableCommand::DuplicateRecord);
    QCOMPARE(t.State(), DataSetState::Insert);
    QCOMPARE(view->TblDub().FieldByName("ID").AsInteger(), lastId);
    t.Cancel();
  }

  void duplicateFieldCopiesFromTheRowAboveInTheShownOrder() {
    Open({Demo()});
    TFrmQBDVMain* view = View();
    TqbTable& t = view->TblView();
    // The first record copies its own value.
    Grid()->SetSelectedIndex(1);
    const QString own = Q(t.FieldByName("FIRSTNAME").AsString());
    view->Execute(TTableCommand::DuplicateField);
    QCOMPARE(t.State(), DataSetState::Edit);
    QCOMPARE(Q(t.FieldByName("FIRSTNAME").AsString()), own);
    t.Cancel();
    // Ordered by last name, the row above comes from that order.
    view->SelectIndexFields(QStringLiteral("LASTNAME"));
    t.First();
    t.MoveBy(10);
    t.Prior();
    const QString above = Q(t.FieldByName("FIRSTNAME").AsString());
    t.Next();
    view->Execute(TTableCommand::DuplicateField);
    QCOMPARE(Q(t.FieldByName("FIRSTNAME").AsString()), above);
    t.Cancel();
    // Nothing happens on an auto-increment column.
    Grid()->SetSelectedIndex(0);
    view->Execute(TTableCommand::DuplicateField);
    QCOMPARE(t.State(), DataSetState::Browse);
  }

  void glyphsForMemosAndBooleans() {
    Open({Demo()});
    TFrmQBDVMain* view = View();
    TqbTable& t = view->TblView();
    dataset::Field& notes = t.FieldByName("NOTES");
    dataset::Field& active = t.FieldByName("ACTIVE");
    QCOMPARE(TFrmQBDVMain::GlyphIndex(t.FieldByName("FIRSTNAME")), -1);
    t.Edit();
    notes.Clear();
    active.Clear();
    QCOMPARE(TFrmQBDVMain::GlyphIndex(notes), 14);
    QCOMPARE(TFrmQBDVMain::GlyphIndex(active), 11);
    notes.SetAsString("text");
    active.SetAsBoolean(true);
    QCOMPARE(TFrmQBDVMain::GlyphIndex(notes), 4);
    QCOMPARE(TFrmQBDVMain::GlyphIndex(active), 2);
    active.SetAsBoolean(false);
    QCOMPARE(TFrmQBDVMain::GlyphIndex(active), 1);
    t.Post();
    for (int i = 0; i < TFrmQBDVMain::kGlyphCount; ++i) QVERIFY(!view->Glyph(i).isNull());

    // Drawn only while eye candy is on; a text cell never changes.
    TDBGrid* grid = Grid();
    const int notesColumn = 16;
    QCOMPARE(Q(grid->Column(notesColumn).Field->FieldName()), QStringLiteral("NOTES"));
    grid->SetSelectedIndex(notesColumn);  // scrolls it into view; row 1 is not the current one
    const QRect memoCell = grid->CellRect(1, notesColumn), codeCell = grid->CellRect(1, notesColumn - 1);
    QVERIFY(codeCell.left() >= grid->IndicatorWidth());
    Options.EyeCandy = false;
    const QImage plain = grid->viewport()->grab().toImage();
    Options.EyeCandy = true;
    const QImage candy = grid->viewport()->grab().toImage();
    Options.EyeCandy = false;
    QVERIFY(plain.copy(memoCell) != candy.copy(memoCell));
    QCOMPARE(plain.copy(codeCell), candy.copy(codeCell));
  }

 private:
  QString Demo() const { return home_->Path() + QStringLiteral("/DEMO.QB2"); }
  void Open(const QStringList& args) {
    window_ = std::make_unique<TFrmRowlMainTst>(data_.get(), args);
    window_->resize(900, 500);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  TFrmQBDVMain* View() const { return dynamic_cast<TFrmQBDVMain*>(window_->ActiveView()); }
  TDBGrid* Grid() const { return View()->DBGridTable(); }

  table_test::ScratchFolder master_;
  std::unique_ptr<TestHome> home_;
  std::unique_ptr<TDMQBVData> data_;
  std::unique_ptr<TFrmRowlMainTst> window_;
  QStringList errors_;
};

QTEST_MAIN(TableViewTest)
#include "table_view_test.moc"
