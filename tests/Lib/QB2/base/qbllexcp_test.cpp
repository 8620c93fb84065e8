/*
 * Tests the placeholder formatter QBFormat and the engine exception classes whose messages it
 * fills in. Each format case pairs a format string and a braced list of TqbFormatArg values with
 * the expected text. Further tests show that missing arguments leave their placeholders as text,
 * extra ones are dropped, and mismatched types are converted instead of rejected. EqbException's
 * factories look a message up by id in a string table such as QBServerStrings and keep that id as
 * ErrorCode. The Raise helpers throw the class given as template argument, and EqbServerException
 * when none is given.
 */
#include "base/qbllexcp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/qbsrmgr.h"

namespace {

// Because args is an initializer_list of TqbFormatArg, one braced list can mix strings, chars,
// integers and doubles, each converting implicitly.
struct FormatCase {
  const char* format;
  std::initializer_list<TqbFormatArg> args;
  const char* expected;
};

// Worked cases: a negative int under %x or %u shows its 32-bit unsigned pattern (-1 gives
// FFFFFFFF), while 1 << 40 as int64_t keeps all eleven digits. Hex is upper case for both %x and
// %X. A string under %04s or %04d is padded with spaces, not zeros.
TEST(QBFormat, Placeholders) {
  const FormatCase cases[] = {
      {"plain", {}, "plain"},
      {"%s and %s", {"a", std::string("b")}, "a and b"},
      {"%s%s%s", {'c', std::string_view("view"), uint8_t{7}}, "cview7"},
      {"%d|%d|%d", {0, -42, INT64_MIN}, "0|-42|-9223372036854775808"},
      {"$%x/%d", {15361, 15361}, "$3C01/15361"},
      {"%x %x %x", {0, 0xabcdef, 255u}, "0 ABCDEF FF"},
      {"%X", {10}, "A"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%x", {int64_t{1} << 40}, "10000000000"},
      {"%u", {-1}, "4294967295"},
      {"[%5.4f]", {3.14159265}, "[3.1416]"},
      {"[%5.4f]", {0.5}, "[0.5000]"},
      {"[%9.2f]", {-2.0}, "[    -2.00]"},
      {"[%f]", {2}, "[2.000000]"},
      {"[%.3e]", {1234.5}, "[1.234e+03]"},
      {"[%5d][%-5d][%05d][%05d]", {42, 42, 42, -42}, "[   42][42   ][00042][-0042]"},
      {"[%.3d][%.2s][%-4s]", {7, "abcdef", "ab"}, "[007][ab][ab  ]"},
      {"[%08x][%04s][%04d]", {255, "ab", "ab"}, "[000000FF][  ab][  ab]"},
      {"100%% of %s", {"it"}, "100% of it"},
      {"ends with %", {}, "ends with %"},
      {"%q stays, %s used", {"x"}, "%q stays, x used"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(QBFormat(c.format, c.args), c.expected) << c.format;
}

// Placeholders past the last argument are copied unchanged, flags and width included, and no
// further argument is read.
TEST(QBFormat, FewerArgumentsLeaveThePlaceholdersAndReadNothingMore) {
  EXPECT_EQ(QBFormat("Table %s does not exist within database %s", {"T1"}),
            "Table T1 does not exist within database %s");
  EXPECT_EQ(QBFormat("[%s, error %d, %s]", {}), "[%s, error %d, %s]");
  EXPECT_EQ(QBFormat("%5.4f and %08x", {}), "%5.4f and %08x");
  // Extra arguments are ignored.
  EXPECT_EQ(QBFormat("%d", {1, 2, 3}), "1");
}

// An argument that does not fit its conversion is printed by its own type. Text under %d or %f
// prints as is, and a double under %d or %x is cut to an integer (7.9 gives 7, 255.0 gives FF). A
// null char pointer prints nothing.
TEST(QBFormat, MismatchedArgumentsAreConvertedNotRejected) {
  EXPECT_EQ(QBFormat("%d", {"text"}), "text");
  EXPECT_EQ(QBFormat("%s", {42}), "42");
  EXPECT_EQ(QBFormat("%s", {2.5}), "2.5");
  EXPECT_EQ(QBFormat("%d %x", {7.9, 255.0}), "7 FF");
  EXPECT_EQ(QBFormat("%f", {"n/a"}), "n/a");
  EXPECT_EQ(QBFormat("%s", {static_cast<const char*>(nullptr)}), "");
}

TEST(EngineExceptions, MessageComesFromTheTableAndCodeIsKept) {
  // Id 149 holds two %s placeholders, which are filled in order by "ORDERS" and "MAIN".
  const EqbException e = EqbException::CreateFromTable(QBServerStrings(), 149, {"ORDERS", "MAIN"});
  EXPECT_STREQ(e.what(), "Table ORDERS does not exist within database MAIN");
  EXPECT_EQ(e.ErrorCode, 149);

  // Without arguments the text stays as it stands, placeholders included.
  const EqbException raw = EqbException::CreateFromTableNoArgs(QBServerStrings(), 149);
  EXPECT_STREQ(raw.what(), "Table %s does not exist within database %s");
  EXPECT_EQ(raw.ErrorCode, 149);

  // An id the table does not hold gives an empty message, not a failure.
  EXPECT_STREQ(EqbException::CreateFromTable(QBServerStrings(), 999, {1}).what(), "");
}

// The type of each catch clause checks which class was raised. EqbWinsockException is caught as
// EqbCommsException, so it derives from that class.
TEST(EngineExceptions, RaiseBuildsTheRequestedClass) {
  try {
    RaiseEngineError(QBServerStrings(), 33, {"DATA.QB2", 12});
  } catch (const EqbServerException& e) {
    EXPECT_STREQ(e.what(), "Block number is either < 0, or >= number of blocks in file [DATA.QB2, block 12]");
    EXPECT_EQ(e.ErrorCode, 33);
  }
  try {
    RaiseEngineErrorNoArgs<EqbClientException>(QBClientStrings(), 1008);
  } catch (const EqbException& e) {
    EXPECT_NE(dynamic_cast<const EqbClientException*>(&e), nullptr);
    EXPECT_STREQ(e.what(), "Invalid Parameter");
    EXPECT_EQ(e.ErrorCode, 1008);
  }
  try {
    RaiseEngineError<EqbWinsockException>(QBGeneralStrings(), 274, {5, "Access denied"});
  } catch (const EqbCommsException& e) {
    EXPECT_STREQ(e.what(), "Operating system error when renaming a file [5, Access denied]");
  }
  // With no class given, RaiseEngineErrorNoArgs throws EqbServerException.
  EXPECT_THROW(RaiseEngineErrorNoArgs(QBGeneralStrings(), 288), EqbServerException);
}

TEST(ServerComponentError, WrapsTheTextWithTheCode) {
  const EqbServerComponentError e(1285);
  // The message wraps the component table's text with a fixed prefix and the code in hex after "$"
  // and in decimal: 1285 is 0x505, giving "[$505/1285]".
  EXPECT_STREQ(e.what(), "Quillbase: This object must be inactive before performing this operation. [$505/1285]");
  EXPECT_EQ(e.ErrorCode, 1285);

  const EqbServerComponentError withArgs(1290, {"aTimerEvent", "TqbTimerThread.constructor"});
  EXPECT_STREQ(withArgs.what(),
               "Quillbase: Parameter aTimerEvent must be specified for TqbTimerThread.constructor. [$50A/1290]");
}

}  // namespace
