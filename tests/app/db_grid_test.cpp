// The data-aware grid over an in-memory dataset: columns, the rows it reads,
// keys that browse, edit, insert, delete and cancel, the editors by field
// type, a failed post, NULL against empty text, and the scroll bar.
#include "DBGrid.h"
#include "RowlensApplication.h"
#include "mem_dataset.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimeEdit>
#include <QtTest>

#include <memory>

using dataset::DataSetState;
using dataset::FieldType;
using dataset_test::MemDataSet;

namespace {

// ID (Integer), NAME (String 20), ACTIVE (Boolean), BORN (Date), NOTES
// (Memo); Rows rows with ID i+1 and NAME "Name<i+1>".
std::unique_ptr<MemDataSet> People(int rows) {
  auto ds = std::make_unique<MemDataSet>();
  ds->Define("ID", FieldType::Integer);
  ds->Define("NAME", FieldType::String, 20);
  ds->Define("ACTIVE", FieldType::Boolean);
  ds->Define("BORN", FieldType::Date);
  ds->Define("NOTES", FieldType::Memo);
  ds->Open();
  for (int i = 1; i <= rows; ++i) {
    ds->Append();
    ds->FieldByName("ID").SetAsInteger(i);
    ds->FieldByName("NAME").SetAsString("Name" + std::to_string(i));
    ds->Post();
  }
  // Back on the first record, so the grid starts on ID 1.
  ds->First();
  return ds;
}

// Has to be called before the key that opens the box, because the box blocks and the timer fires
// inside its loop; it clicks the given button and copies the text when text is not null.
void AnswerNextBox(QObject* context, QMessageBox::StandardButton button, QString* text) {
  QTimer::singleShot(0, context, [button, text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box);
    if (text) *text = box->text();
    box->button(button)->click();
  });
}

QString Text(const std::string& s) { return QString::fromStdString(s); }

class FakePositioner : public TGridPositioner {
 public:
  // Always reports a quarter of the way down, so the scroll bar value can be predicted.
  double Fraction() override { return fraction; }
  void MoveToFraction(double f) override { moved = f; }
  double fraction = 0.25;
  // -1 until the grid calls MoveToFraction.
  double moved = -1;
};

}  // namespace

class DBGridTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    errors_.clear();
    // Messages go to errors_ instead of a dialog, so a test can count them and read them without a
    // box blocking.
    SetErrorReporter([this](const QString& text) { errors_ << text; });
  }
  void cleanup() {
    // The grid goes first because it holds a plain pointer into ds_.
    grid_.reset();
    ds_.reset();
    SetErrorReporter(nullptr);
  }

  void columnsFollowVisibleFieldsAndLabels() {
    Make(People(3));
    // Five fields, five columns; with ID hidden and the columns refreshed there are four, NAME
    // first under its display label, and the selection follows NAME.
    QCOMPARE(grid_->ColumnCount(), 5);
    QCOMPARE(grid_->Column(1).Title, QStringLiteral("NAME"));
    ds_->FieldByName("NAME").SetDisplayLabel("Full name");
    ds_->FieldByName("ID").Visible = false;
    grid_->RefreshColumns();
    QCOMPARE(grid_->ColumnCount(), 4);
    QCOMPARE(grid_->Column(0).Title, QStringLiteral("Full name"));
    QCOMPARE(Text(grid_->SelectedField()->FieldName()), QStringLiteral("NAME"));
  }

  // A big dataset: opening, Ctrl+End and paging read about one window of
  // rows each, never the whole dataset.
  void readsOnlyTheRowsItShows() {
    ds_ = People(5000);
    // Closed before attaching so that the read on opening, with the grid already shown, is what
    // gets counted.
    ds_->Close();
    ds_->GetRecordCalls = 0;
    grid_ = std::make_unique<TDBGrid>();
    grid_->resize(500, 300);
    grid_->SetDataSet(ds_.get());
    grid_->show();
    ds_->Open();
    const int rows = grid_->VisibleRows();
    // A 300 pixel high grid shows somewhere between 5 and 29 rows; one window of rows plus a few
    // reads is allowed.
    QVERIFY(rows >= 5 && rows < 30);
    QVERIFY2(ds_->GetRecordCalls <= rows + 3, qPrintable(QString::number(ds_->GetRecordCalls)));
    grid_->setFocus();
    struct Step {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      int expectedId;
    };
    // PageUp moves up rows-1 records: with 10 visible rows, from 5000 to 4991; PageDown from 1
    // goes to 1+(rows-1), which is rows.
    const Step steps[] = {
        {Qt::Key_End, Qt::ControlModifier, 5000},
        {Qt::Key_PageUp, Qt::NoModifier, 5000 - (rows - 1)},
        {Qt::Key_Home, Qt::ControlModifier, 1},
        {Qt::Key_PageDown, Qt::NoModifier, rows},
    };
    for (const Step& step : steps) {
      ds_->GetRecordCalls = 0;
      QTest::keyClick(grid_.get(), step.key, step.modifiers);
      QCOMPARE(ds_->FieldByName("ID").AsInteger(), step.expectedId);
      QVERIFY2(ds_->GetRecordCalls <= 2 * rows + 3, qPrintable(QString::number(ds_->GetRecordCalls)));
    }
    // With no positioner and the record away from both ends, the bar sits at half its range.
    QCOMPARE(grid_->verticalScrollBar()->value(), grid_->verticalScrollBar()->maximum() / 2);
  }

  void arrowsBrowseAndDownFromTheLastRowAppends() {
    Make(People(3));
    QTest::keyClick(grid_.get(), Qt::Key_Down);
    QCOMPARE(Id(), 2);
    // The second Down from the last row appends a new record, putting the dataset in Insert.
    QTest::keyClick(grid_.get(), Qt::Key_Down);
    QTest::keyClick(grid_.get(), Qt::Key_Down);
    QCOMPARE(ds_->State(), DataSetState::Insert);
    // Leaving the untouched new row removes it again.
    QTest::keyClick(grid_.get(), Qt::Key_Up);
    QCOMPARE(ds_->State(), DataSetState::Browse);
    QCOMPARE(ds_->Rows.size(), size_t{3});
    QCOMPARE(Id(), 3);
    QTest::keyClick(grid_.get(), Qt::Key_Up);
    QCOMPARE(Id(), 2);
  }

  void typingEditsAndMovingPosts() {
    Make(People(3));
    QTest::keyClick(grid_.get(), Qt::Key_Right);  // NAME
    // Typing on a browsing cell opens the line editor with the typed text and puts the record in
    // Edit; Down from the editor posts and moves on.
    QTest::keyClicks(grid_.get(), "Zed");
    QCOMPARE(ds_->State(), DataSetState::Edit);
    auto* line = qobject_cast<QLineEdit*>(grid_->Editor());
    QVERIFY(line);
    QCOMPARE(line->text(), QStringLiteral("Zed"));
    QTest::keyClick(line, Qt::Key_Down);
    QCOMPARE(ds_->State(), DataSetState::Browse);
    QCOMPARE(Id(), 2);
    ds_->First();
    QCOMPARE(Text(ds_->FieldByName("NAME").AsString()), QStringLiteral("Zed"));
  }

  void escapeTakesBackTypingThenTheRecord() {
    Make(People(2));
    grid_->SetSelectedIndex(1);
    // "Q" replaces NAME once Tab writes it; the first Escape then drops only the unwritten "R",
    // and the second cancels the whole record back to Name1.
    QTest::keyClicks(grid_.get(), "Q");
    auto* line = qobject_cast<QLineEdit*>(grid_->Editor());
    QVERIFY(line);
    QTest::keyClick(line, Qt::Key_Tab);  // writes NAME, moves to ACTIVE
    QCOMPARE(grid_->SelectedIndex(), 2);
    grid_->SetSelectedIndex(1);
    // The editor may or may not still be open here, so keys go to it when it is and to the grid
    // otherwise.
    QTest::keyClicks(grid_->Editor() ? grid_->Editor() : grid_.get(), "R");
    QTest::keyClick(grid_->Editor(), Qt::Key_Escape);
    QCOMPARE(ds_->State(), DataSetState::Edit);
    QCOMPARE(Text(ds_->FieldByName("NAME").AsString()), QStringLiteral("Q"));
    QTest::keyClick(grid_->Editor() ? grid_->Editor() : grid_.get(), Qt::Key_Escape);
    QCOMPARE(ds_->State(), DataSetState::Browse);
    QCOMPARE(Text(ds_->FieldByName("NAME").AsString()), QStringLiteral("Name1"));
  }

  void tabMovesBetweenCellsAndWrapsToTheNextRow() {
    Make(People(2));
    // Five columns, indexes 0 to 4; the fifth Tab wraps to column 0 of the next record, and
    // Backtab goes back to column 4 of the previous one.
    for (int i = 0; i < 4; ++i) QTest::keyClick(grid_.get(), Qt::Key_Tab);
    QCOMPARE(grid_->SelectedIndex(), 4);
    QTest::keyClick(grid_.get(), Qt::Key_Tab);
    QCOMPARE(grid_->SelectedIndex(), 0);
    QCOMPARE(Id(), 2);
    QTest::keyClick(grid_.get(), Qt::Key_Backtab);
    QCOMPARE(grid_->SelectedIndex(), 4);
    QCOMPARE(Id(), 1);
  }

  void insertKeyAddsARowBeforeTheCurrentOne() {
    Make(People(3));
    QTest::keyClick(grid_.get(), Qt::Key_Down);
    // Insert on ID 2 opens a new record before it; "77" goes into the ID column, Return writes it
    // and Up posts, so storage order becomes 1, 77, 2, 3.
    QTest::keyClick(grid_.get(), Qt::Key_Insert);
    QCOMPARE(ds_->State(), DataSetState::Insert);
    QTest::keyClicks(grid_.get(), "77");
    QTest::keyClick(grid_->Editor(), Qt::Key_Return);
    QTest::keyClick(grid_.get(), Qt::Key_Up);
    QCOMPARE(ds_->State(), DataSetState::Browse);
    ASSERT_IDS({1, 77, 2, 3});
  }

  // Delete asks while the option is on; No keeps the record.
  void deleteKeyFollowsTheConfirmationOption() {
    Make(People(3));
    QString question;
    // No keeps all three rows; Yes deletes the current record, ID 1; with the option off Delete
    // acts without a box, and a box here would block the test.
    AnswerNextBox(this, QMessageBox::No, &question);
    QTest::keyClick(grid_.get(), Qt::Key_Delete);
    QCOMPARE(question, QStringLiteral("Delete record?"));
    QCOMPARE(ds_->Rows.size(), size_t{3});
    AnswerNextBox(this, QMessageBox::Yes, nullptr);
    QTest::keyClick(grid_.get(), Qt::Key_Delete);
    ASSERT_IDS({2, 3});
    grid_->SetOption(TDBGrid::dgConfirmDelete, false);
    QTest::keyClick(grid_.get(), Qt::Key_Delete);  // no box: a box would block here
    ASSERT_IDS({3});
  }

  void editorsFitTheFieldType() {
    Make(People(1));
    struct Case {
      int column;
      const char* className;
    };
    // Integer, string and date cells edit in a line edit, Boolean in a check box and Memo in a
    // plain text edit.
    const Case cases[] = {{0, "QLineEdit"}, {1, "QLineEdit"}, {2, "QCheckBox"}, {3, "QLineEdit"}, {4, "QPlainTextEdit"}};
    for (const Case& c : cases) {
      grid_->SetSelectedIndex(c.column);
      QTest::keyClick(grid_.get(), Qt::Key_F2);
      QVERIFY(grid_->Editor());
      QCOMPARE(grid_->Editor()->metaObject()->className(), c.className);
      QTest::keyClick(grid_->Editor(), Qt::Key_Escape);
    }
  }

  void checkBoxAndDateEditorsWriteTheirFields() {
    Make(People(1));
    grid_->SetSelectedIndex(2);
    QTest::keyClick(grid_.get(), Qt::Key_F2);
    auto* box = qobject_cast<QCheckBox*>(grid_->Editor());
    QVERIFY(box);
    // The check box writes its field at once and puts the record in Edit.
    box->click();
    QCOMPARE(ds_->State(), DataSetState::Edit);
    QVERIFY(ds_->FieldByName("ACTIVE").AsBoolean());
    QTest::keyClick(box, Qt::Key_Tab);
    auto* date = qobject_cast<QLineEdit*>(grid_->Editor());
    QVERIFY(date);
    // A NULL date shows an empty editor with a placeholder; the typed date is written when Tab
    // leaves the cell.
    QCOMPARE(date->text(), QString());  // a null date shows blank
    QCOMPARE(date->placeholderText(), QStringLiteral("(null)"));
    QTest::keyClicks(date, "2024-03-01");
    QTest::keyClick(date, Qt::Key_Tab);
    QCOMPARE(Text(ds_->FieldByName("BORN").AsString()), QStringLiteral("2024-03-01"));
    auto* memo = qobject_cast<QPlainTextEdit*>(grid_->Editor());
    QVERIFY(memo);
    memo->setPlainText(QStringLiteral("line one\nline two"));
    // Escape here takes back only the memo text, so NOTES stays NULL while the other fields
    // written to the record survive the Post.
    QTest::keyClick(memo, Qt::Key_Escape);  // takes back the memo text only
    QVERIFY(ds_->FieldByName("NOTES").IsNull());
    ds_->Post();
    QCOMPARE(Text(ds_->FieldByName("BORN").AsString()), QStringLiteral("2024-03-01"));
    QVERIFY(ds_->FieldByName("ACTIVE").AsBoolean());
  }

  // What the user types into a date, time or date-time cell is read in the
  // form the column shows, over a value or into a NULL; an impossible value
  // is refused with a message and stays in the editor, the field unchanged.
  void typedDatesAndTimesAreTakenAsWritten_data() {
    // Row 0 holds 1969-12-31 12:00 in all three fields, row 1 holds NULL in them.
    QTest::addColumn<int>("row");  // 0: values of 1969-12-31 12:00; 1: NULLs
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");  // empty: refused
    QTest::newRow("date over a value") << 0 << "D" << "2021-02-03" << "2021-02-03";
    QTest::newRow("date into a null") << 1 << "D" << "2021-02-03" << "2021-02-03";
    QTest::newRow("month 13, day 45") << 0 << "D" << "2020-13-45" << "";
    QTest::newRow("30 February into a null") << 1 << "D" << "2021-02-30" << "";
    QTest::newRow("not a date") << 0 << "D" << "3.2.2021" << "";
    QTest::newRow("time over a value") << 0 << "T" << "23:05:09" << "23:05:09";
    QTest::newRow("time into a null") << 1 << "T" << "07:30:00" << "07:30:00";
    QTest::newRow("hour 25") << 0 << "T" << "25:10:00" << "";
    QTest::newRow("date-time over a value") << 0 << "DT" << "2021-02-03 04:05:06" << "2021-02-03 04:05:06";
    QTest::newRow("date-time into a null") << 1 << "DT" << "1999-12-31 23:59:59" << "1999-12-31 23:59:59";
    QTest::newRow("impossible date-time") << 0 << "DT" << "2020-13-45 10:00:00" << "";
  }
  void typedDatesAndTimesAreTakenAsWritten() {
    QFETCH(int, row);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    auto ds = std::make_unique<MemDataSet>();
    ds->Define("ID", FieldType::Integer);
    ds->Define("D", FieldType::Date);
    ds->Define("T", FieldType::Time);
    ds->Define("DT", FieldType::DateTime);
    ds->Open();
    for (int id : {1, 2}) {
      ds->Append();
      ds->FieldByName("ID").SetAsInteger(id);
      if (id == 1) {
        ds->FieldByName("D").SetAsString("1969-12-31");
        ds->FieldByName("T").SetAsString("12:00:00");
        ds->FieldByName("DT").SetAsString("1969-12-31 12:00:00");
      }
      ds->Post();
    }
    ds->First();
    Make(std::move(ds));
    if (row == 1) QTest::keyClick(grid_.get(), Qt::Key_Down);
    // Column 0 is ID, so D, T and DT sit in columns 1, 2 and 3.
    const int column = field == QLatin1String("D") ? 1 : field == QLatin1String("T") ? 2 : 3;
    grid_->SetSelectedIndex(column);
    dataset::Field& f = ds_->FieldByName(field.toStdString());
    // Kept so that a refused value can be checked against what the field held.
    const QString before = Text(f.AsString());
    QTest::keyClicks(grid_.get(), typed);
    QVERIFY(grid_->Editor());
    QTest::keyClick(grid_->Editor(), Qt::Key_Return);
    // An accepted value shows in the field at once, raises no error and is unchanged by the Post.
    if (!stored.isEmpty()) {
      QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
      QCOMPARE(Text(f.AsString()), stored);
      ds_->Post();
      QCOMPARE(Text(f.AsString()), stored);
      return;
    }
    // A refused value leaves the field as it was, gives one message containing the typed text, and
    // leaves the editor open with that text; the NULL row stays NULL.
    QCOMPARE(Text(f.AsString()), before);
    QCOMPARE(errors_.size(), 1);
    QVERIFY2(errors_.first().contains(typed), qPrintable(errors_.first()));
    auto* line = qobject_cast<QLineEdit*>(grid_->Editor());  // the cell keeps its editor ...
    QVERIFY(line);
    QCOMPARE(line->text(), typed);  // ... and the text
    QCOMPARE(f.IsNull(), row == 1);
  }

  // A number wider than its cell keeps its leading digits and ends in an
  // ellipsis; one that fits shows whole.
  void numbersTooWideKeepTheirFront_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("value");
    QTest::newRow("float") << int(FieldType::Float) << "1234.56";
    QTest::newRow("negative float") << int(FieldType::Float) << "-98765.4321";
    QTest::newRow("integer") << int(FieldType::Integer) << "1234567";
    QTest::newRow("currency") << int(FieldType::Currency) << "1234.50";
  }
  void numbersTooWideKeepTheirFront() {
    QFETCH(int, type);
    QFETCH(QString, value);
    auto ds = std::make_unique<MemDataSet>();
    ds->Define("N", FieldType(type));
    ds->Open();
    ds->Append();
    ds->FieldByName("N").SetAsString(value.toStdString());
    ds->Post();
    Make(std::move(ds));
    const dataset::Field& field = ds_->FieldByName("N");
    QCOMPARE(Text(field.DisplayText()), value);
    const QFontMetrics metrics = grid_->fontMetrics();
    const int whole = metrics.horizontalAdvance(value);
    // At exactly the text's own width the number is shown whole.
    QCOMPARE(grid_->CellText(field, whole), value);
    // Three narrower widths: one pixel less, half, and exactly the width of the first two
    // characters plus an ellipsis, where "1234.56" has to show as "12…".
    for (int width : {whole - 1, whole / 2, metrics.horizontalAdvance(value.left(2) + QChar(0x2026))}) {
      const QString shown = grid_->CellText(field, width);
      QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
      // What is left before the ellipsis is a non-empty start of the number and fits the width.
      QVERIFY2(value.startsWith(shown.chopped(1)) && !shown.chopped(1).isEmpty(), qPrintable(shown));
      QVERIFY(metrics.horizontalAdvance(shown) <= width);
    }
  }

  // A column's first width shows a number, date or time of the field's
  // usual width whole.
  void firstWidthsShowNumbersAndDatesWhole() {
    struct Case {
      const char* name;
      FieldType type;
      const char* value;
    };
    const Case cases[] = {
        {"I", FieldType::Integer, "-2147483648"}, {"F", FieldType::Float, "-1234.5678"},
        {"C", FieldType::Currency, "12345.6789"}, {"D", FieldType::Date, "2024-12-28"},
        {"T", FieldType::Time, "23:59:58"},      {"DT", FieldType::DateTime, "2024-12-28 23:59:58"},
    };
    auto ds = std::make_unique<MemDataSet>();
    // Columns follow the order fields are defined in, so column i belongs to cases[i].
    for (const Case& c : cases) ds->Define(c.name, c.type);
    ds->Open();
    ds->Append();
    for (const Case& c : cases) ds->FieldByName(c.name).SetAsString(c.value);
    ds->Post();
    Make(std::move(ds));
    for (int i = 0; i < grid_->ColumnCount(); ++i) {
      const dataset::Field& field = *grid_->Column(i).Field;
      QCOMPARE(Text(field.DisplayText()), QLatin1String(cases[i].value));
      // Even six pixels short of the column's first width, the field's typical widest value shows
      // whole.
      QCOMPARE(grid_->CellText(field, grid_->Column(i).Width - 6), QLatin1String(cases[i].value));
    }
  }

  // A refused post reports the dataset's message and keeps what the user
  // typed, both in the record and in the editor.
  void failedPostKeepsTheValues() {
    auto ds = People(2);
    // Typing "2" into the ID of the first record repeats the second record's ID, and the dataset
    // refuses the post with "Key violation".
    ds->UniqueFieldNo = 1;
    Make(std::move(ds));
    QTest::keyClicks(grid_.get(), "2");
    QTest::keyClick(grid_->Editor(), Qt::Key_Down);
    QCOMPARE(errors_, QStringList{QStringLiteral("Key violation")});
    // The record stays in Edit with the typed ID, the editor still holds "2", and the stored rows
    // keep IDs 1 and 2.
    QCOMPARE(ds_->State(), DataSetState::Edit);
    QCOMPARE(ds_->FieldByName("ID").AsInteger(), 2);
    QCOMPARE(qobject_cast<QLineEdit*>(grid_->Editor())->text(), QStringLiteral("2"));
    ASSERT_IDS({1, 2});
  }

  void readOnlyDataSetSaysSoWhenTheUserTypes() {
    auto ds = People(1);
    ds->ReadOnlyData = true;
    Make(std::move(ds));
    QTest::keyClicks(grid_.get(), "9");
    // A read-only dataset reports one message and never leaves Browse.
    QCOMPARE(errors_.size(), 1);
    QCOMPARE(ds_->State(), DataSetState::Browse);
    QCOMPARE(Id(), 1);
  }

  // Where a field holds both, a NULL text and an empty one look different;
  // two empty texts look the same.
  void nullAndEmptyTextLookDifferent() {
    Make(People(3));
    ds_->First();
    ds_->Edit();
    // The first record's NAME becomes NULL, the next two get empty strings.
    ds_->FieldByName("NAME").Clear();
    ds_->Post();
    for (int i = 0; i < 2; ++i) {
      ds_->Next();
      ds_->Edit();
      ds_->FieldByName("NAME").SetAsString("");
      ds_->Post();
    }
    ds_->Last();
    grid_->SetSelectedIndex(0);
    // Column 0 is selected and focus cleared, so no editor or focused cell sits over the NAME
    // cells being compared.
    grid_->clearFocus();
    const QImage image = grid_->viewport()->grab().toImage();
    // Crops the NAME cell of a display row out of the viewport image.
    auto cell = [&](int row) { return image.copy(grid_->CellRect(row, 1)); };
    QVERIFY(cell(0) != cell(1));
    QCOMPARE(cell(1), cell(2));
  }

  void alwaysShowEditorShowsItOnFocus() {
    Make(People(2));
    QVERIFY(!grid_->EditorVisible());
    grid_->SetOption(TDBGrid::dgAlwaysShowEditor, true);
    // Turning the option on opens the editor at once, and it stays open after Down moves to ID 2.
    QVERIFY(grid_->EditorVisible());
    QTest::keyClick(grid_->Editor(), Qt::Key_Down);
    QVERIFY(grid_->EditorVisible());
    QCOMPARE(qobject_cast<QLineEdit*>(grid_->Editor())->text(), QStringLiteral("2"));
  }

  // The thumb dropped at a proportion: the positioner moves when there is
  // one; otherwise the dataset is walked there, and the ends are exact.
  void droppedThumbMovesNearItsProportion() {
    Make(People(101));
    QScrollBar* bar = grid_->verticalScrollBar();
    auto drop = [&](int position) {
      bar->setSliderDown(true);
      bar->setSliderPosition(position);
      bar->setSliderDown(false);
    };
    // 101 records: dropping at half the range walks to ID 51; the ends land exactly on 101 and 1.
    drop(bar->maximum() / 2);
    QCOMPARE(Id(), 51);
    drop(bar->maximum());
    QCOMPARE(Id(), 101);
    QCOMPARE(bar->value(), bar->maximum());
    drop(0);
    QCOMPARE(Id(), 1);
    FakePositioner positioner;
    grid_->SetPositioner(&positioner);
    QTest::keyClick(grid_.get(), Qt::Key_Down);
    // With a positioner, the bar takes its value from Fraction(), a quarter of the range, and a
    // drop calls MoveToFraction with the dropped proportion.
    QCOMPARE(bar->value(), bar->maximum() / 4);
    drop(bar->maximum() * 3 / 4);
    QCOMPARE(positioner.moved, 0.75);
    // Detached before the local positioner goes out of scope, since the grid outlives it until
    // cleanup.
    grid_->SetPositioner(nullptr);
  }

  void columnsResizeByDraggingTheTitleBorder() {
    Make(People(1));
    const int before = grid_->Column(0).Width;
    // The right border of column 0 in the title row, past the indicator column.
    const QPoint border(grid_->IndicatorWidth() + before, grid_->TitleHeight() / 2);
    QTest::mousePress(grid_->viewport(), Qt::LeftButton, {}, border);
    // A move with the left button held, so the grid sees a drag and widens the column by 30
    // pixels.
    QMouseEvent move(QEvent::MouseMove, QPointF(border + QPoint(30, 0)), grid_->viewport()->mapToGlobal(QPointF(border + QPoint(30, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid_->viewport(), &move);
    QTest::mouseRelease(grid_->viewport(), Qt::LeftButton, {}, border + QPoint(30, 0));
    QCOMPARE(grid_->Column(0).Width, before + 30);
  }

  void clickingACellSelectsItsRecordAndColumn() {
    Make(People(5));
    // Display row 3 is the fourth record, ID 4, because the grid starts at the first record.
    const QRect cell = grid_->CellRect(3, 1);
    QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(Id(), 4);
    QCOMPARE(grid_->SelectedIndex(), 1);
  }

 private:
  void Make(std::unique_ptr<MemDataSet> ds) {
    ds_ = std::move(ds);
    grid_ = std::make_unique<TDBGrid>();
    grid_->resize(600, 300);
    grid_->SetDataSet(ds_.get());
    grid_->show();
    // Waits for the window to be exposed and active so that key clicks reach the grid.
    QVERIFY(QTest::qWaitForWindowExposed(grid_.get()));
    grid_->activateWindow();
    grid_->setFocus();
  }
  int64_t Id() const { return ds_->FieldByName("ID").AsInteger(); }
  QList<int64_t> Ids() const {
    QList<int64_t> ids;
    for (const auto& row : ds_->Rows) {
      int32_t v = 0;
      // Reads the 32-bit value at byte offset 1 of each stored row image, in storage order,
      // without moving the dataset's cursor.
      std::memcpy(&v, row.Image.data() + 1, 4);
      ids << v;
    }
    return ids;
  }
  void ASSERT_IDS(const QList<int64_t>& expected) { QCOMPARE(Ids(), expected); }

  std::unique_ptr<MemDataSet> ds_;
  // Holds a plain pointer into ds_, which is why cleanup resets the grid first.
  std::unique_ptr<TDBGrid> grid_;
  QStringList errors_;
};

QTEST_MAIN(DBGridTest)
#include "db_grid_test.moc"
