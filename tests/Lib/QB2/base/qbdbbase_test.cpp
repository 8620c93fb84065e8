#include "base/qbdbbase.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/qbconst.h"
#include "base/qbsrbde.h"
#include "base/qbsrcvex.h"
#include "base/qbsrmgr.h"

namespace {

class FakeTable : public TComponent {
 public:
  std::string ClassName() const override { return "TqbTable"; }
};

template <class F>
EqbDatabaseError Caught(F raise) {
  try {
    raise();
  } catch (const EqbDatabaseError& e) {
    return e;
  }
  ADD_FAILURE() << "nothing raised";
  return EqbDatabaseError("", -1);
}

TEST(ClientErrors, MissingTableFromEngineToUser) {
  // The engine raises code 149, the operation returns its result code, and
  // the client turns that into the user's message, with the engine's own
  // message, which names the table.
  TqbResultCode result = 0;
  try {
    RaiseEngineError(QBServerStrings(), qbeNoSuchTable, {"ORDERS", "MAIN"});
  } catch (...) {
    result = ConvertEngineException(std::current_exception());
  }
  const EqbDatabaseError e = Caught([&] { CheckResult(result); });
  EXPECT_STREQ(e.what(),
               "Quillbase: Table does not exist. Table ORDERS does not exist within database MAIN "
               "[$2728/10024]");
  EXPECT_EQ(e.ErrorCode, qbrcNoSuchTable);
  // The engine's message goes with that failure only.
  EXPECT_STREQ(Caught([&] { CheckResult(result); }).what(), "Quillbase: Table does not exist. [$2728/10024]");
}

TEST(ClientErrors, EngineMessageGoesOnlyWithItsOwnCode) {
  TqbResultCode result = 0;
  try {
    RaiseEngineError(QBServerStrings(), 198, {"/d/7.QB$", "the journal is damaged"});
  } catch (...) {
    result = ConvertEngineException(std::current_exception());
  }
  EXPECT_EQ(result, qbrcJournalRefused);
  const std::string other = Caught([] { CheckResult(0x280D); }).what();
  EXPECT_EQ(other.find("7.QB$"), std::string::npos) << other;
  try {
    RaiseEngineError(QBServerStrings(), 198, {"/d/7.QB$", "the journal is damaged"});
  } catch (...) {
    result = ConvertEngineException(std::current_exception());
  }
  const std::string refused = Caught([&] { CheckResult(result); }).what();
  EXPECT_NE(refused.find("/d/7.QB$"), std::string::npos) << refused;
  EXPECT_NE(refused.find("the journal is damaged"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("Unknown"), std::string::npos) << refused;
}

// The engine's words reach the user only with the code they belong to; a
// fault the code table does not know is read in the engine's words alone,
// never as "unknown error code".
TEST(ClientErrors, EngineWordsGoWithTheirCodeOnly) {
  const auto mapView = [] {
    RaiseEngineError(QBGeneralStrings(), qbgMapFileView,
                     {"read", 7, "/t/X.TMP", 28, 28, std::string("No space left on device")});
  };
  struct Case {
    std::function<void()> raise;  // the engine's fault
    TqbResultCode checked;        // what the client checks
    const char* expected;
  };
  const Case cases[] = {
      // 329 has no row of its own in the code table.
      {[] { RaiseEngineError(QBGeneralStrings(), qbgNoDictionary, {"/t/X.QB2"}); }, qbrcUnknownEngineCode,
       "Quillbase: The data dictionary is not present in the file [/t/X.QB2] [$3CA0/15520]"},
      {mapView, qbrcTempStorageAccess,
       "Quillbase: QB SERVER ERROR: Error when reading or writing temporary storage. Its disk may be full or failing. "
       "read: Could not create view for block 7 of map file /t/X.TMP, error 28/1C [No space left on device] "
       "[$3C15/15381]"},
      // Words of another fault are not shown with this code.
      {mapView, 0x2501, "Quillbase: Insufficient memory for this operation. [$2501/9473]"},
      {[] {
         RaiseEngineError(QBGeneralStrings(), qbgEngineFolder,
                          {"/home/x/.config/Rowlens/engine", std::string("Not a directory")});
       },
       0x2722,
       "Quillbase: Invalid directory. Could not make the engine's folder /home/x/.config/Rowlens/engine, where its "
       "temporary storage lives [Not a directory] [$2722/10018]"},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
    } catch (...) {
      ConvertEngineException(std::current_exception());
    }
    EXPECT_STREQ(Caught([&] { CheckResult(c.checked); }).what(), c.expected) << c.expected;
  }
  // A new fault replaces the words of the last one; forgetting drops them.
  QBSetEngineErrorText(0x2501, "old");
  QBClearEngineErrorText();
  EXPECT_EQ(QBTakeEngineErrorText(0x2501), "");
}

TEST(ClientErrors, CheckResultPassesZeroAndRaisesTheRest) {
  EXPECT_EQ(CheckResult(0), 0);
  const EqbDatabaseError e = Caught([] { CheckResult(0x280D); });
  EXPECT_STREQ(e.what(), "Quillbase: Table cannot be opened for exclusive use. [$280D/10253]");
  EXPECT_EQ(e.ErrorCode, 0x280D);
  // Caught by what the dataset framework knows.
  EXPECT_THROW(RaiseResultError(0x3C01), EDatabaseError);
  EXPECT_STREQ(Caught([] { RaiseResultError(0x3C01); }).what(),
               "Quillbase: QB SERVER ERROR: File could not be opened. File may be in use by another process. "
               "[$3C01/15361]");
  // A code without a text still names the number.
  EXPECT_STREQ(Caught([] { RaiseResultError(0x2103); }).what(), "Quillbase:  [$2103/8451]");
}

TEST(ClientErrors, ComponentErrorsNameTheComponent) {
  FakeTable table;
  table.Name = "TblView";
  const EqbDatabaseError e = Caught([&] { RaiseComponentError(&table, qbdsTableMustBeOpen); });
  EXPECT_STREQ(e.what(),
               "Quillbase: TblView: The table must be open before performing this operation [no error code]");
  EXPECT_EQ(e.ErrorCode, 0xD51E);

  FakeTable unnamed;
  EXPECT_EQ(ComponentLabel(&unnamed), "<unnamed TqbTable instance>");
  EXPECT_EQ(ComponentLabel(nullptr), "<nil pointer>");
  EXPECT_STREQ(Caught([] { RaiseComponentError(nullptr, 0xD50B); }).what(),
               "Quillbase: <nil pointer>: There is no default client [no error code]");

  const EqbDatabaseError fmt = Caught([&] { RaiseComponentErrorFmt(&table, 0xD52F, {"ByName"}); });
  EXPECT_STREQ(fmt.what(), "Quillbase: TblView: Index name [ByName] does not exist [$D52F/54575]");
  EXPECT_EQ(fmt.ErrorCode, 0xD52F);
}

TEST(ClientErrors, Constructors) {
  const EqbDatabaseError text = EqbDatabaseError::CreateWithText("Field 'X' not found");
  EXPECT_STREQ(text.what(), "Quillbase: Field 'X' not found [no error code]");
  EXPECT_EQ(text.ErrorCode, 0);

  FakeTable table;
  const EqbDatabaseError comp = EqbDatabaseError::CreateForComponent(&table, "Busy", 0x2801);
  EXPECT_STREQ(comp.what(), "Quillbase: <unnamed TqbTable instance>: Busy [no error code]");
  EXPECT_EQ(comp.ErrorCode, 0x2801);

  // A result code's text formatted with arguments (it has no placeholders,
  // so they are ignored) and the code in both notations.
  const EqbDatabaseError fmt = EqbDatabaseError::CreateForComponentFmt(&table, {"x"}, 0x2728);
  EXPECT_STREQ(fmt.what(), "Quillbase: <unnamed TqbTable instance>: Table does not exist. [$2728/10024]");
}

TEST(ResultCodeText, TextsFromTheTablesAndTheLimit) {
  EXPECT_EQ(ResultCodeText(0x2201), "At beginning of table.");
  EXPECT_EQ(ResultCodeText(0xD51E), "The table must be open before performing this operation");
  EXPECT_EQ(ResultCodeText(0x100), "Could not create temporary storage, size %d. Error %d/$%x [%s]");
  EXPECT_EQ(ResultCodeText(0x1B1), "Data/DataDict File");
  // Every code an insert may answer has words (a required field left empty).
  EXPECT_EQ(ResultCodeText(0x2604), "Field value required.");
  EXPECT_EQ(ResultCodeText(0), "");
  EXPECT_EQ(ResultCodeText(0xFFFF), "");
  // 0x3C61's text is 113 characters; none of the tables' texts reaches the
  // 127-byte limit, so every one comes out whole.
  EXPECT_EQ(ResultCodeText(0x3C61), QBBdeErrorStrings().GetText(0x3C61));
}

}  // namespace
