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
#include <QMimeData>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using dataset::DataSetState;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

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
    QVERIFY(errors_.isEmpty());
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

  // The dropped thumb: by key in an index order, by a short walk in the
  // natural order; either way near the proportion.
  void positionerLandsNearTheProportion() {
    Open({Demo()});
    TqbTable& t = View()->TblView();
    TqbTablePositioner positioner(t);
    positioner.MoveToFraction(0.5);
    QVERIFY2(std::abs(t.FieldByName("ID").AsInteger() - 100) <= 1, qPrintable(QString::number(t.FieldByName("ID").AsInteger())));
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
