// The export and import wizards on real tables: pages and their checks,
// exports read back, imports by position with reserved columns, names line
// and overwrite, the single transaction (failure and Cancel leave the table
// as it was), and the file's encoding both ways.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <fstream>
#include <functional>

#include <QRubberBand>

#include "DualList.h"
#include "QBXExport.h"
#include "RowlGlobal.h"
#include "QBXImport.h"
#include "base/qbcodepage.h"
#include "client_engine.h"
#include "qbtool_run.h"

namespace {

std::string ReadFile(const std::string& path) { return qbtool_test::Slurp(path); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TDualListItems Items(const QStringList& texts) {
  TDualListItems items;
  for (const QString& text : texts) items << TDualListItem{text, QVariant()};
  return items;
}

// Accepts every message box that comes up while it lives, keeping its text:
// the wizards tell their results in modal boxes.
class TBoxCloser {
 public:
  TBoxCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Texts << box->text();
        box->accept();
      }
    });
    timer_.start(10);
  }
  QStringList Texts;

 private:
  QTimer timer_;
};

// The rows of a table as qbtool writes them (UTF-8, ";"), sorted: the
// physical order depends on which free slots the engine reuses.
std::string Rows(const table_test::ClientEngine& e, const std::string& table) {
  const std::string out = e.Scratch.File("rows.csv");
  const auto run = qbtool_test::Qbtool(e.Scratch, {"export", e.DataFolder() + "/" + table + ".QB2", out,
                                                    "--separator", ";"});
  if (run.status != 0) return "qbtool failed: " + run.err;
  QStringList lines = QString::fromStdString(ReadFile(out)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  lines.sort();
  return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toStdString();
}

// Rows less their first column, sorted again.
QStringList WithoutFirstColumn(const std::string& rows) {
  QStringList lines = QString::fromStdString(rows).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  for (QString& line : lines) line = line.section(QLatin1Char(';'), 1);
  lines.sort();
  return lines;
}

}  // namespace

class QbxWizardTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<table_test::ClientEngine> e;
  std::unique_ptr<TqbTable> view;

  // PEOPLE: ID Int32 required (unique index), NAME string 20, AMOUNT
  // currency, BORN date, NOTE memo; three records.
  void BuildPeople() {
    TqbServerDataDict d;
    d.AddField("ID", "", qbtInt32, 0, 0, true);
    d.AddField("NAME", "", qbtNullAnsiStr, 20, 0, false);
    d.AddField("AMOUNT", "", qbtCurrency, 0, 0, false);
    d.AddField("BORN", "", qbtStDate, 0, 0, false);
    d.AddField("NOTE", "", qbtBLOBMemo, 0, 0, false);
    const int32_t id = 0, name = 1;
    d.AddIndex("ById", "", 0, 1, &id, nullptr, false, true, false);
    d.AddIndex("ByName", "", 0, 1, &name, nullptr, true, true, true);
    e->Build("PEOPLE", d);
    view = e->MakeTable("PEOPLE", "TblView");
    view->Open();
    for (const auto& [i, n, a] : {std::tuple{1, "Ann", "1.5"}, {2, "Bob", "20"}, {3, "Cid", "-3.25"}}) {
      view->Append();
      view->FieldByName("ID").SetAsInteger(i);
      view->FieldByName("NAME").SetAsString(n);
      view->FieldByName("AMOUNT").SetAsString(a);
      view->Post();
    }
  }

  // An import wizard on PEOPLE reading path with the right list given.
  std::unique_ptr<TFrmQBXImport> Importer(const std::string& path, const QStringList& right, bool names = false,
                                          bool overwrite = false) {
    auto form = std::make_unique<TFrmQBXImport>();
    if (!form->OpenFor(*view, QStringLiteral("PEOPLE.QB2"))) return nullptr;
    form->SetImportFile(QString::fromStdString(path));
    form->CheckBoxFieldnamesIncluded->setChecked(names);
    form->CheckBoxImportOverWrite->setChecked(overwrite);
    QStringList left = form->DualListFields->TextsLeft();
    for (const QString& r : right) left.removeOne(r);
    form->DualListFields->SetItemsLeft(Items(left));
    form->DualListFields->SetItemsRight(Items(right));
    return form;
  }

  // Runs Execute; the error text, or "" when it succeeded.
  static QString Run(TFrmQBXWizard& form) {
    TBoxCloser boxes;
    try {
      form.Execute();
    } catch (const std::exception& ex) {
      return QString::fromUtf8(ex.what());
    }
    return QString();
  }

 private slots:
  void init() {
    e = std::make_unique<table_test::ClientEngine>();
    BuildPeople();
  }
  void cleanup() {
    view.reset();
    e.reset();
  }

  // The demo table exported through the wizard in UTF-8 with a names line
  // is byte for byte what qbtool writes; imported into an empty copy it
  // gives the same rows again.
  void exportOfDemoReadsBackEqual() {
    const auto demo = qbtool_test::Qbtool(e->Scratch, {"demo", e->DataFolder(), "--rows", "400"});
    QCOMPARE(demo.status, 0);
    auto demoView = e->MakeTable("DEMO", "DemoView");
    demoView->Open();
    const std::string file = e->Scratch.File("demo.csv");
    {
      TFrmQBXExport form;
      QVERIFY(form.OpenFor(*demoView, QStringLiteral("DEMO.QB2")));
      QCOMPARE(form.windowTitle(), QStringLiteral("Export wizard [ DEMO.QB2 ]"));
      form.EditExportFile->setText(QString::fromStdString(file));
      form.CheckBoxFieldnamesIncluded->setChecked(true);
      form.SetEncoding(TTextEncoding::Utf8);
      form.DualListFields->IncludeAll();
      QCOMPARE(Run(form), QString());
      QCOMPARE(form.Count(), 400);
      QCOMPARE(form.result(), int(QDialog::Accepted));
    }
    demoView->Close();  // qbtool opens the file itself
    const std::string expected = e->Scratch.File("expected.csv");
    const auto ref = qbtool_test::Qbtool(
        e->Scratch, {"export", e->DataFolder() + "/DEMO.QB2", expected, "--separator", ";", "--header"});
    QVERIFY2(ref.status == 0, ref.err.c_str());
    QCOMPARE(ReadFile(file), ReadFile(expected));

    // Into an emptied copy of the table (ID, an auto-increment field, is
    // numbered again in the same order).
    std::filesystem::copy_file(e->DataFolder() + "/DEMO.QB2", e->DataFolder() + "/COPY.QB2");
    auto copyView = e->MakeTable("COPY", "CopyView");
    copyView->Open();
    demoView->Open();
    TFrmQBXImport form;
    QVERIFY(form.OpenFor(*copyView, QStringLiteral("COPY.QB2")));
    QVERIFY(!form.DualListFields->TextsLeft().contains(QStringLiteral("ID")));
    form.SetImportFile(QString::fromStdString(file));
    form.CheckBoxFieldnamesIncluded->setChecked(true);
    form.CheckBoxImportOverWrite->setChecked(true);
    form.AddReservedField();  // the ID column
    form.DualListFields->IncludeAll();
    QCOMPARE(Run(form), QString());
    QCOMPARE(form.Count(), 400);
    form.ImportTable.Close();
    copyView->Close();
    demoView->Close();
    QCOMPARE(WithoutFirstColumn(Rows(*e, "COPY")), WithoutFirstColumn(Rows(*e, "DEMO")));
  }

  // Columns map by position; "(Reserved)" skips one; a names line is not a
  // record; a short line leaves the rest empty; an empty line is nothing.
  void importMapsColumnsByPosition() {
    const std::string file = e->Scratch.File("in.csv");
    WriteFile(file,
              "skip;NAME;ID;AMOUNT\r\n"
              "x;Dora;4;7.125\r\n"
              "\r\n"
              "y;\"Eve;Ed\";5\r\n");
    auto form = Importer(file, {QStringLiteral("(Reserved)"), QStringLiteral("NAME"), QStringLiteral("ID"),
                                QStringLiteral("AMOUNT")},
                         true);
    QVERIFY(form);
    QCOMPARE(Run(*form), QString());
    QCOMPARE(form->Count(), 2);
    form.reset();
    view->Close();
    QCOMPARE(QString::fromStdString(Rows(*e, "PEOPLE")),
             QStringLiteral("1;Ann;1.5;;\"\"\r\n2;Bob;20;;\"\"\r\n3;Cid;-3.25;;\"\"\r\n4;Dora;7.125;;\"\"\r\n"
                            "5;\"Eve;Ed\";;;\"\"\r\n"));
  }

  // Columns past the chosen fields are ignored, on any line.
  void importIgnoresColumnsPastTheChosenFields() {
    const std::string file = e->Scratch.File("in.csv");
    WriteFile(file, "10;Ivy\r\n11;Jo;x;\"y;z\"\r\n12\r\n");
    auto form = Importer(file, {QStringLiteral("ID"), QStringLiteral("NAME")}, false, true);
    QVERIFY(form);
    QCOMPARE(Run(*form), QString());
    QCOMPARE(form->Count(), 3);
    form.reset();
    view->Close();
    QCOMPARE(QString::fromStdString(Rows(*e, "PEOPLE")),
             QStringLiteral("10;Ivy;;;\"\"\r\n11;Jo;;;\"\"\r\n12;;;;\"\"\r\n"));
  }

  void importOverwriteReplacesTheRecords() {
    const std::string file = e->Scratch.File("in.csv");
    WriteFile(file, "7;Gus;1996-02-29;a note\r\n8;Hal;;\r\n");
    auto form = Importer(file, {QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("BORN"),
                                QStringLiteral("NOTE")},
                         false, true);
    QVERIFY(form);
    QCOMPARE(Run(*form), QString());
    form.reset();
    view->Close();
    QCOMPARE(QString::fromStdString(Rows(*e, "PEOPLE")), QStringLiteral("7;Gus;;1996-02-29;a note\r\n8;Hal;;;\"\"\r\n"));
  }

  // Whatever fails, on the last line or midway, with or without overwrite,
  // the table keeps exactly its records and the message says where.
  void failedImportLeavesTheTableAsItWas_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QString>("message");
    QTest::newRow("key violation on the last line, overwrite")
        << QByteArray("10;Ivy\r\n11;Jo\r\n10;Kim\r\n") << true << QStringLiteral("Line 3: ");
    QTest::newRow("duplicate of an old record") << QByteArray("10;Ivy\r\n2;Bob\r\n") << false
                                                << QStringLiteral("Line 2: ");
    QTest::newRow("letters for a number") << QByteArray("10;Ivy\r\n1x;Jo\r\n") << true
                                          << QStringLiteral("Line 2, column 1, field ID: ");
    QTest::newRow("required field left empty") << QByteArray("10;Ivy\r\n;Jo\r\n") << false
                                               << QStringLiteral("Line 2: ");
    QTest::newRow("name too long") << QByteArray("10;Ivy\r\n\"11\";\"" + QByteArray(21, 'n') + "\"\r\n") << true
                                   << QStringLiteral("Line 2, column 2, field NAME: ");
  }
  void failedImportLeavesTheTableAsItWas() {
    QFETCH(QByteArray, text);
    QFETCH(bool, overwrite);
    QFETCH(QString, message);
    view->Close();
    const std::string before = Rows(*e, "PEOPLE");
    view->Open();
    const std::string file = e->Scratch.File("in.csv");
    WriteFile(file, text.toStdString());
    auto form = Importer(file, {QStringLiteral("ID"), QStringLiteral("NAME")}, false, overwrite);
    QVERIFY(form);
    const QString error = Run(*form);
    QVERIFY2(error.startsWith(message), qPrintable(error));
    QCOMPARE(form->result(), 0);  // the wizard stays open
    QVERIFY(form->MemoExecuteInfo->toPlainText().endsWith(QStringLiteral("Number of records: %1")
                                                              .arg(form->Count())));
    QVERIFY(!form->ImportTable.Database()->InTransaction());
    form.reset();
    view->Close();
    QCOMPARE(QString::fromStdString(Rows(*e, "PEOPLE")), QString::fromStdString(before));
  }

  // With overwrite chosen, a file that is gone by the time the import runs,
  // or that is no file to read, is refused before any record is deleted.
  void importRefusesAFileItCannotReadBeforeDeleting_data() {
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("removed after the file page") << false << QStringLiteral("does not exist");
    QTest::newRow("a folder") << true << QStringLiteral("is not a file");
  }
  void importRefusesAFileItCannotReadBeforeDeleting() {
    QFETCH(bool, folder);
    QFETCH(QString, reason);
    view->Close();
    const std::string before = Rows(*e, "PEOPLE");
    view->Open();
    const std::string file = e->Scratch.File("gone.csv");
    WriteFile(file, "9;Ike\r\n");
    auto form = Importer(file, {QStringLiteral("ID"), QStringLiteral("NAME")}, false, true);
    QVERIFY(form);
    std::filesystem::remove(file);
    if (folder) std::filesystem::create_directory(file);
    const QString error = Run(*form);
    QVERIFY2(error.contains(QString::fromStdString(file)) && error.contains(reason), qPrintable(error));
    QCOMPARE(form->result(), 0);
    QVERIFY(!form->ImportTable.Database()->InTransaction());
    form.reset();
    view->Close();
    QCOMPARE(QString::fromStdString(Rows(*e, "PEOPLE")), QString::fromStdString(before));
  }

  // Accented letters in a UTF-8 file go into a windows-1252 table and come
  // back out unchanged; a file with a byte-order mark is taken as UTF-8 too.
  void utf8FileRoundTripsThroughCodePageTable_data() {
    QTest::addColumn<QByteArray>("bom");
    QTest::newRow("plain") << QByteArray();
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF");
  }
  void utf8FileRoundTripsThroughCodePageTable() {
    QFETCH(QByteArray, bom);
    QCOMPARE(QBCodePage(), std::string("windows-1252"));
    // A new table, so that the records lie in the order they came.
    TqbServerDataDict d;
    d.AddField("ID", "", qbtInt32, 0, 0, true);
    d.AddField("NAME", "", qbtNullAnsiStr, 40, 0, false);
    e->Build("WORDS", d);
    auto words = e->MakeTable("WORDS", "WordsView");
    words->Open();
    const std::string text = "21;Zoë Ångström\r\n22;Françoise Müller\r\n23;€ and ß\r\n";
    const std::string file = e->Scratch.File("in.csv");
    WriteFile(file, bom.toStdString() + text);
    TFrmQBXImport form;
    QVERIFY(form.OpenFor(*words, QStringLiteral("WORDS.QB2")));
    form.SetImportFile(QString::fromStdString(file));
    QCOMPARE(form.Encoding(), TTextEncoding::Utf8);  // preselected from the file
    form.DualListFields->IncludeAll();
    QCOMPARE(Run(form), QString());
    QCOMPARE(form.Count(), 3);

    const std::string out = e->Scratch.File("out.csv");
    TFrmQBXExport exporter;
    QVERIFY(exporter.OpenFor(*words, QStringLiteral("WORDS.QB2")));
    exporter.EditExportFile->setText(QString::fromStdString(out));
    exporter.SetEncoding(TTextEncoding::Utf8);
    exporter.DualListFields->IncludeAll();
    QCOMPARE(Run(exporter), QString());
    QCOMPARE(QString::fromStdString(ReadFile(out)), QString::fromStdString(text));

    // The same records in the code page: one byte per letter.
    const std::string narrow = e->Scratch.File("narrow.csv");
    TFrmQBXExport again;
    QVERIFY(again.OpenFor(*words, QStringLiteral("WORDS.QB2")));
    QCOMPARE(again.Encoding(), TTextEncoding::CodePage);
    again.EditExportFile->setText(QString::fromStdString(narrow));
    again.DualListFields->SetItemsRight(Items({QStringLiteral("NAME")}));
    QCOMPARE(Run(again), QString());
    QCOMPARE(ReadFile(narrow), std::string("Zo\xEB \xC5ngstr\xF6m\r\nFran\xE7oise M\xFCller\r\n\x80 and \xDF\r\n"));
  }

  // A memo reads the same in the grid's dataset, in qbtool and in the
  // wizards, whichever of them wrote it.
  void memoTextIsTheSameEverywhere() {
    view->Close();
    const std::string in = e->Scratch.File("memo.csv");
    WriteFile(in, "5;Eve;;;æøå\r\n");
    const auto imported = qbtool_test::Qbtool(
        e->Scratch, {"import", e->DataFolder() + "/PEOPLE.QB2", in, "--separator", ";"});
    QVERIFY2(imported.status == 0, imported.err.c_str());
    view->SetIndexName("ById");
    view->Open();
    QVERIFY(view->FindKey({"5"}));
    QCOMPARE(QString::fromStdString(view->FieldByName("NOTE").AsString()), QStringLiteral("æøå"));
    QVERIFY(view->FindKey({"1"}));
    view->Edit();
    view->FieldByName("NOTE").SetAsString("Grüße");
    view->Post();

    const std::string out = e->Scratch.File("out.csv");
    TFrmQBXExport form;
    QVERIFY(form.OpenFor(*view, QStringLiteral("PEOPLE.QB2")));
    form.EditExportFile->setText(QString::fromStdString(out));
    form.DualListFields->SetItemsRight(Items({QStringLiteral("ID"), QStringLiteral("NOTE")}));
    QCOMPARE(Run(form), QString());
    QCOMPARE(ReadFile(out), std::string("1;Gr\xFC\xDF" "e\r\n2;\"\"\r\n3;\"\"\r\n5;\xE6\xF8\xE5\r\n"));
    form.ExportTable.Close();
    view->Close();
    QCOMPARE(QString::fromStdString(Rows(*e, "PEOPLE")),
             QStringLiteral("1;Ann;1.5;;Grüße\r\n2;Bob;20;;\"\"\r\n3;Cid;-3.25;;\"\"\r\n5;Eve;;;æøå\r\n"));
  }

  // A value the chosen code page cannot hold is found before anything is
  // written; the user is told its record and field and chooses UTF-8, "?"
  // or nothing, and the file is what that choice says.
  void exportAsksBeforeLosingCharacters_data() {
    QTest::addColumn<int>("choice");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("encoding");
    QTest::newRow("UTF-8") << int(TFrmQBXExport::TUnheldChoice::Utf8)
                           << QByteArray("NAME\r\nZoë\r\nŁódź\r\n€\r\n") << int(TTextEncoding::Utf8);
    QTest::newRow("replace") << int(TFrmQBXExport::TUnheldChoice::Replace)
                             << QByteArray("NAME\r\nZo\xEB\r\n?\xF3" "d?\r\n\x80\r\n") << int(TTextEncoding::CodePage);
    QTest::newRow("cancel") << int(TFrmQBXExport::TUnheldChoice::Cancel) << QByteArray() << int(TTextEncoding::CodePage);
  }
  void exportAsksBeforeLosingCharacters() {
    QFETCH(int, choice);
    QFETCH(QByteArray, file);
    QFETCH(int, encoding);
    TqbServerDataDict d;
    d.AddField("ID", "", qbtInt32, 0, 0, true);
    d.AddField("NAME", "", qbtWideString, 20, 0, false);
    e->Build("WIDE", d);
    auto wide = e->MakeTable("WIDE", "WideView");
    wide->Open();
    for (const auto& [id, name] : {std::pair{1, "Zoë"}, {2, "Łódź"}, {3, "€"}}) {
      wide->Append();
      wide->FieldByName("ID").SetAsInteger(id);
      wide->FieldByName("NAME").SetAsString(name);
      wide->Post();
    }
    const std::string out = e->Scratch.File("out.csv");
    TFrmQBXExport form;
    QVERIFY(form.OpenFor(*wide, QStringLiteral("WIDE.QB2")));
    form.EditExportFile->setText(QString::fromStdString(out));
    form.CheckBoxFieldnamesIncluded->setChecked(true);
    form.DualListFields->SetItemsRight(Items({QStringLiteral("NAME")}));
    QStringList asked;
    bool fileThen = true;
    form.AskUnheld = [&](const QString& message) {
      asked << message;
      fileThen = std::filesystem::exists(out);
      return TFrmQBXExport::TUnheldChoice(choice);
    };
    QCOMPARE(Run(form), QString());
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].startsWith(QStringLiteral("Record 2, field NAME: \"Łódź\"")), qPrintable(asked[0]));
    QVERIFY2(asked[0].contains(QStringLiteral("UTF-8")), qPrintable(asked[0]));
    QVERIFY2(!fileThen, "nothing is written before the user has chosen");
    QCOMPARE(std::filesystem::exists(out), !file.isEmpty());
    if (!file.isEmpty()) QCOMPARE(ReadFile(out), file.toStdString());
    QCOMPARE(int(form.Encoding()), encoding);
    QCOMPARE(form.result(), choice == int(TFrmQBXExport::TUnheldChoice::Cancel) ? 0 : int(QDialog::Accepted));
  }

  // The separator and the surrounder are written as the file's encoding
  // has them: the code page's own byte, and in UTF-8 only a character of
  // one byte; the format page does not let another one pass.
  void separatorAndSurrounderGoThroughTheCodePage() {
    const std::string out = e->Scratch.File("euro.csv");
    TFrmQBXExport form;
    QVERIFY(form.OpenFor(*view, QStringLiteral("PEOPLE.QB2")));
    form.EditExportFile->setText(QString::fromStdString(out));
    form.EditFieldSeperator->setText(QStringLiteral("€"));
    form.EditFieldSurrounder->setText(QStringLiteral("§"));
    form.DualListFields->SetItemsRight(Items({QStringLiteral("ID"), QStringLiteral("NAME")}));
    QCOMPARE(form.Separator(), '\x80');
    QCOMPARE(form.Surrounder(), '\xA7');
    QCOMPARE(Run(form), QString());
    QCOMPARE(ReadFile(out), std::string("1\x80" "Ann\r\n2\x80" "Bob\r\n3\x80" "Cid\r\n"));

    TFrmQBXExport utf8;
    QVERIFY(utf8.OpenFor(*view, QStringLiteral("PEOPLE.QB2")));
    utf8.EditExportFile->setText(QString::fromStdString(e->Scratch.File("utf8.csv")));
    utf8.EditFieldSeperator->setText(QStringLiteral("€"));
    utf8.SetEncoding(TTextEncoding::Utf8);
    utf8.DualListFields->IncludeAll();
    const QString error = Run(utf8);
    QVERIFY2(error.contains(QStringLiteral("separator \"€\" is no single character in UTF-8")), qPrintable(error));
    QVERIFY(!std::filesystem::exists(e->Scratch.File("utf8.csv")));
    QVERIFY(utf8.GoNext());
    QVERIFY(!utf8.GoNext());  // the format page keeps it
    utf8.EditFieldSeperator->setText(QStringLiteral("Ł"));
    utf8.SetEncoding(TTextEncoding::CodePage);
    QVERIFY(!utf8.GoNext());  // not in the code page either
    utf8.EditFieldSeperator->setText(QStringLiteral("|"));
    QVERIFY(utf8.GoNext());

    // The import reads the same byte back.
    WriteFile(out, "7\x80Gus\r\n");
    auto importer = Importer(out, {QStringLiteral("ID"), QStringLiteral("NAME")}, false, true);
    QVERIFY(importer);
    importer->EditFieldSeperator->setText(QStringLiteral("€"));
    QCOMPARE(Run(*importer), QString());
    importer.reset();
    form.ExportTable.Close();
    utf8.ExportTable.Close();
    view->Close();
    QCOMPARE(QString::fromStdString(Rows(*e, "PEOPLE")), QStringLiteral("7;Gus;;;\"\"\r\n"));
  }

  // A plain ASCII file stays with the code page; a code page file with
  // accented bytes (not valid UTF-8) too, and imports as such.
  void codePageFileIsNotTakenForUtf8() {
    const std::string file = e->Scratch.File("in.csv");
    WriteFile(file, "31;Ren\xE9\r\n");
    auto form = Importer(file, {QStringLiteral("ID"), QStringLiteral("NAME")}, false, true);
    QVERIFY(form);
    QCOMPARE(form->Encoding(), TTextEncoding::CodePage);
    QCOMPARE(Run(*form), QString());
    form.reset();
    view->Close();
    QCOMPARE(QString::fromStdString(Rows(*e, "PEOPLE")), QStringLiteral("31;René;;;\"\"\r\n"));
  }

  // A character the code page cannot hold stops the import with its line
  // and field, unless the user chose to replace such characters.
  void unheldCharacterStopsUnlessReplaced() {
    const std::string file = e->Scratch.File("in.csv");
    WriteFile(file, "41;Ok\r\n42;Łódź\r\n");
    auto form = Importer(file, {QStringLiteral("ID"), QStringLiteral("NAME")}, false, true);
    QVERIFY(form);
    const QString error = Run(*form);
    QVERIFY2(error.startsWith(QStringLiteral("Line 2, column 2, field NAME: ")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("cannot hold")), qPrintable(error));
    form->CheckBoxReplaceUnheld->setChecked(true);
    QCOMPARE(Run(*form), QString());
    form.reset();
    view->Close();
    QCOMPARE(QString::fromStdString(Rows(*e, "PEOPLE")), QStringLiteral("41;Ok;;;\"\"\r\n42;?ód?;;;\"\"\r\n"));
  }

  // Cancel pressed while the import runs rolls it back, deletions included.
  void cancelledImportLeavesTheTableAsItWas() {
    view->Close();
    const std::string before = Rows(*e, "PEOPLE");
    view->Open();
    std::string text;
    for (int i = 100; i < 400; ++i) text += std::to_string(i) + ";n" + std::to_string(i) + "\r\n";
    const std::string file = e->Scratch.File("in.csv");
    WriteFile(file, text);
    auto form = Importer(file, {QStringLiteral("ID"), QStringLiteral("NAME")}, false, true);
    QVERIFY(form);
    int seen = 0;
    // The bar moves once per record; at the fiftieth the user presses Cancel.
    connect(form->ProgressBar, &QProgressBar::valueChanged, form.get(), [&] {
      if (++seen == 50) form->BitBtnCancel->click();
    });
    QCOMPARE(Run(*form), QString());
    QCOMPARE(form->Count(), 50);
    QVERIFY(form->MemoExecuteInfo->toPlainText().endsWith(QStringLiteral("Import cancelled")));
    QVERIFY(form->isEnabled() && form->PageControl()->isEnabled());
    form.reset();
    view->Close();
    QCOMPARE(QString::fromStdString(Rows(*e, "PEOPLE")), QString::fromStdString(before));
  }

  // Cancel during an export removes the new file, or cuts an existing one
  // back to what it held; while it runs, only Cancel takes input.
  void cancelledExportLeavesNoFile() {
    for (int i = 10; i < 300; ++i) {
      view->Append();
      view->FieldByName("ID").SetAsInteger(i);
      view->Post();
    }
    for (const bool existed : {false, true}) {
      const std::string out = e->Scratch.File("out.csv");
      if (existed) WriteFile(out, "kept\r\n");
      else std::filesystem::remove(out);
      TFrmQBXExport form;
      QVERIFY(form.OpenFor(*view, QStringLiteral("PEOPLE.QB2")));
      form.EditExportFile->setText(QString::fromStdString(out));
      form.DualListFields->IncludeAll();
      bool othersDisabled = false;
      connect(form.ProgressBar, &QProgressBar::valueChanged, &form, [&](int value) {
        if (value != 100) return;
        othersDisabled = !form.BitBtnExecute->isEnabled() && !form.PageControl()->isEnabled() &&
                         form.BitBtnCancel->isEnabled();
        form.BitBtnCancel->click();
      });
      QCOMPARE(Run(form), QString());
      QVERIFY(othersDisabled);
      QCOMPARE(form.Count(), 100);
      QCOMPARE(std::filesystem::exists(out), existed);
      if (existed) QCOMPARE(ReadFile(out), std::string("kept\r\n"));
    }
  }

  // A file that cannot be written (a full disk) is reported, and the
  // wizard stays open to try again.
  void exportWriteFailureIsReported() {
    TFrmQBXExport form;
    QVERIFY(form.OpenFor(*view, QStringLiteral("PEOPLE.QB2")));
    form.EditExportFile->setText(QStringLiteral("/dev/full"));
    form.DualListFields->IncludeAll();
    const QString error = Run(form);
    QVERIFY2(!error.isEmpty(), "no error for a full disk");
    QCOMPARE(form.result(), 0);
    QVERIFY(form.MemoExecuteInfo->toPlainText().contains(QStringLiteral("Number of records: ")));
    QVERIFY(form.BitBtnExecute->isEnabled() || form.PageControl()->currentIndex() != 3);
  }

  // A names line only for a new file; appending adds the records alone.
  void exportHeaderOnlyIntoNewFile() {
    const std::string out = e->Scratch.File("out.csv");
    for (int round = 0; round < 2; ++round) {
      TFrmQBXExport form;
      QVERIFY(form.OpenFor(*view, QStringLiteral("PEOPLE.QB2")));
      form.EditExportFile->setText(QString::fromStdString(out));
      form.CheckBoxFieldnamesIncluded->setChecked(true);
      form.EditFieldSurrounder->clear();  // the double quote then
      form.DualListFields->SetItemsRight(Items({QStringLiteral("NAME"), QStringLiteral("AMOUNT")}));
      QCOMPARE(Run(form), QString());
    }
    QCOMPARE(ReadFile(out), std::string("NAME;AMOUNT\r\nAnn;1.5\r\nBob;20\r\nCid;-3.25\r\n"
                                        "Ann;1.5\r\nBob;20\r\nCid;-3.25\r\n"));
  }

  // Leaving a page is checked in both directions, by button or tab; a
  // refused change keeps the page; the summary lists the choices.
  void pagesCheckTheirInput() {
    TFrmQBXExport form;
    QVERIFY(form.OpenFor(*view, QStringLiteral("PEOPLE.QB2")));
    form.EditExportFile->setText(QStringLiteral("/no/such/folder/x.csv"));
    QVERIFY(!form.GoNext());
    QCOMPARE(form.PageControl()->currentIndex(), 0);
    form.EditExportFile->setText(QString::fromStdString(e->Scratch.File("x.csv")));
    QVERIFY(form.GoNext());
    QVERIFY(!form.BitBtnExecute->isEnabled());
    form.EditFieldSeperator->clear();
    QVERIFY(!form.SelectPage(2));
    form.EditFieldSeperator->setText(QStringLiteral("\t"));
    QVERIFY(form.GoNext());
    QVERIFY(!form.GoPrior());  // no field chosen
    QVERIFY(!form.GoNext());
    form.DualListFields->SetItemsRight(Items({QStringLiteral("NAME"), QStringLiteral("ID")}));
    QVERIFY(form.GoNext());
    QVERIFY(form.BitBtnExecute->isEnabled() && !form.BitBtnNext->isEnabled());
    const QStringList lines = form.MemoExecuteInfo->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.mid(0, 6), (QStringList{QStringLiteral("Eksport file. :"),
                                           QStringLiteral("\t(") + form.EditExportFile->text() + QStringLiteral(")"),
                                           QStringLiteral("Fieldnames included. :"), QStringLiteral("\tNo"),
                                           QStringLiteral("Field seperator. :"), QStringLiteral("\t(\t)")}));
    QCOMPARE(lines.mid(lines.size() - 3),
             (QStringList{QStringLiteral("Fields. :"), QStringLiteral("\tNAME"), QStringLiteral("\tID")}));

    // The import: a reserved entry alone does not do, and never becomes an
    // available field.
    TFrmQBXImport importer;
    QVERIFY(importer.OpenFor(*view, QStringLiteral("PEOPLE.QB2")));
    importer.EditImportFile->setText(QStringLiteral("/no/such.csv"));
    QVERIFY(!importer.GoNext());
    const std::string file = e->Scratch.File("in.csv");
    WriteFile(file, "1\r\n");
    importer.EditImportFile->setText(QString::fromStdString(file));
    QVERIFY(importer.GoNext() && importer.GoNext());
    importer.AddReservedField();
    QVERIFY(!importer.GoNext());
    importer.DualListFields->ListRight()->setCurrentRow(0);
    importer.DualListFields->ExcludeSelected();
    QVERIFY(!importer.DualListFields->TextsLeft().contains(QStringLiteral("(Reserved)")));
    QCOMPARE(importer.DualListFields->TextsRight(), QStringList());
  }

  // The export takes each field's label and tag from the view's field of
  // that name; the labels are what the lists offer and the names line says.
  void exportTakesLabelsAndTagsFromTheView() {
    view->FieldByName("NAME").SetDisplayLabel("Full name");
    view->FieldByName("NAME").Tag = 7;
    view->FieldByName("AMOUNT").Tag = -2;
    TFrmQBXExport form;
    QVERIFY(form.OpenFor(*view, QStringLiteral("PEOPLE.QB2")));
    QCOMPARE(form.ExportTable.FieldByName("NAME").Tag, intptr_t{7});
    QCOMPARE(form.ExportTable.FieldByName("AMOUNT").Tag, intptr_t{-2});
    QCOMPARE(form.ExportTable.FieldByName("ID").Tag, intptr_t{0});
    QCOMPARE(form.DualListFields->TextsLeft().at(1), QStringLiteral("Full name"));
    QVERIFY(form.LabelMap.contains(QStringLiteral("Full name=NAME")));
    const std::string file = e->Scratch.File("labels.csv");
    form.EditExportFile->setText(QString::fromStdString(file));
    form.CheckBoxFieldnamesIncluded->setChecked(true);
    form.DualListFields->ListLeft()->setCurrentRow(1);
    form.DualListFields->IncludeSelected();
    QCOMPARE(Run(form), QString());
    QCOMPARE(ReadFile(file), std::string("Full name\r\nAnn\r\nBob\r\nCid\r\n"));
  }

  // While eye candy is on, the wizard zooms open, zooms onto each page it
  // turns to and zooms shut; with it off, nothing of that shows.
  void zoomEffectsFollowEyeCandy() {
    struct TBandCounter : QObject {
      int Shown = 0;
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<QRubberBand*>(watched)) ++Shown;
        return false;
      }
    };
    const bool saved = Options.EyeCandy;
    for (const bool candy : {false, true}) {
      Options.EyeCandy = candy;
      TBandCounter bands;
      qApp->installEventFilter(&bands);
      TFrmQBXExport form;
      QVERIFY(form.OpenFor(*view, QStringLiteral("PEOPLE.QB2")));
      form.EditExportFile->setText(QString::fromStdString(e->Scratch.File("x.csv")));
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      const int opened = bands.Shown;
      QVERIFY(form.GoNext());
      const int turned = bands.Shown;
      form.reject();
      const int closed = bands.Shown;
      qApp->removeEventFilter(&bands);
      QCOMPARE(form.result(), int(QDialog::Rejected));
      QCOMPARE((QList<int>{opened, turned, closed}), candy ? (QList<int>{1, 2, 3}) : (QList<int>{0, 0, 0}));
    }
    Options.EyeCandy = saved;
  }

  // The view's dataset is closed while the wizard is open and comes back
  // on its index after.
  void importWizardClosesAndReopensTheView() {
    view->SetIndexName("ByName");
    bool closedMeanwhile = false;
    QTimer::singleShot(50, [&] {
      auto* dialog = qobject_cast<TFrmQBXImport*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      closedMeanwhile = !view->Active() && dialog->ImportTable.Active();
      dialog->reject();
    });
    ExecuteImportWizard(nullptr, *view, QStringLiteral("PEOPLE.QB2"));
    QVERIFY(closedMeanwhile);
    QVERIFY(view->Active());
    QCOMPARE(view->IndexName(), std::string("ByName"));
  }

  // Every page, looked at.
  void screenshots() {
    TFrmQBXExport exporter;
    QVERIFY(exporter.OpenFor(*view, QStringLiteral("PEOPLE.QB2")));
    exporter.EditExportFile->setText(QString::fromStdString(e->Scratch.File("x.csv")));
    exporter.DualListFields->ListLeft()->setCurrentRow(1);  // NAME
    exporter.DualListFields->IncludeSelected();
    exporter.show();
    TFrmQBXImport importer;
    QVERIFY(importer.OpenFor(*view, QStringLiteral("PEOPLE.QB2")));
    const std::string file = e->Scratch.File("in.csv");
    WriteFile(file, "1\r\n");
    importer.SetImportFile(QString::fromStdString(file));
    importer.AddReservedField();
    importer.DualListFields->ListLeft()->setCurrentRow(1);  // NAME
    importer.DualListFields->IncludeSelected();
    importer.show();
    for (TFrmQBXWizard* form : {static_cast<TFrmQBXWizard*>(&exporter), static_cast<TFrmQBXWizard*>(&importer)}) {
      for (int page = 0; page < 4; ++page) {
        QVERIFY(form->SelectPage(page));
        QApplication::processEvents();
        const QString name = QString::fromStdString(e->Scratch.File(
            QStringLiteral("%1_page%2.png").arg(form->objectName()).arg(page + 1).toStdString()));
        QVERIFY(form->grab().save(name));
      }
    }
  }
};

QTEST_MAIN(QbxWizardTest)
#include "qbx_wizard_test.moc"
