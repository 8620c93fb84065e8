/*
 * Tests how exceptions become TqbResultCode values. kTable groups engine codes that share one
 * result code. The first test converts each listed code and checks that its result code has text
 * in the BDE error table, then checks that every unlisted code from -5 to 450 maps to 0x3CA0. The
 * other tests cover exception kinds: any EqbException subclass maps by its ErrorCode and
 * allocation failures map to 0x2501. Other exceptions map to 0x3CA1. Exception objects,
 * std::exception_ptr values and nested exceptions are all accepted.
 */
#include "base/qbsrcvex.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <set>
#include <stdexcept>

#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"

namespace {

// Each row lists every engine code that converts to one result code, so each code is checked once
// and mapped codes can be collected.
struct Row {
  std::initializer_list<int32_t> engineCodes;
  TqbResultCode resultCode;
};

// The conversion table, written out independently of the code under test.
const Row kTable[] = {
    {{0}, 0x3C00},   {{1}, 0x3C01},   {{2}, 0x3C02},   {{3}, 0x3C03},   {{4}, 0x3C06},
    {{5}, 0x3C07},   {{6}, 0x3C08},   {{7}, 0x3C09},   {{8}, 0x3C0A},   {{9}, 0x3C0B},
    {{10}, 0x3C0C},  {{11}, 0x3C01},  {{32}, 0x2708},  {{33}, 0x3C31},  {{34}, 0x2907},  {{35}, 0x3C33},
    {{36}, 0x3C34},  {{37}, 0x3C35},  {{48, 50, 51}, 0x2E78},           {{49}, 0x272E},
    {{52}, 0x272D},  {{53}, 0x270E},  {{54}, 0x2906},  {{64}, 0x3C3D},  {{65}, 0x3C3E},
    {{66}, 0x3C3F},  {{80}, 0x3C40},  {{81}, 0x3C41},  {{82}, 0x3C42},  {{83}, 0x3C43},
    {{84}, 0x3C44},  {{85}, 0x3C45},  {{86}, 0x3C46},  {{87}, 0x3C47},  {{88}, 0x3C48},
    {{112}, 0x3C49}, {{113}, 0x3C64}, {{115}, 0x3C9A},
    {{144, 145, 148, 151, 152, 185}, 0x2706},                            {{146}, 0x271E},
    {{147}, 0x2722}, {{149}, 0x2728}, {{150}, 0x270D}, {{153}, 0x3CA2}, {{160, 162}, 0x280D},
    {{161}, 0x2905}, {{163}, 0x2A0B}, {{164, 165, 168, 187, 188}, 0x2801},
    {{166}, 0x2802}, {{167, 189}, 0x2805},              {{169}, 0x2205}, {{172}, 0x2724},
    {{173}, 0x2202}, {{174}, 0x2201}, {{175}, 0x3304}, {{179}, 0x2723}, {{182}, 0x2725},
    {{183}, 0x2402}, {{184}, 0x2507}, {{186}, 0x3C60}, {{190}, 0x3C65}, {{191}, 0x3C66},
    {{192}, 0x2746}, {{193}, 0x2737}, {{194}, 0x3CD2}, {{195}, 0x272F}, {{198}, 0x3C67},
    {{257}, 0x3C13}, {{256, 258, 259}, 0x3C14},       {{260}, 0x3C15}, {{261}, 0x2722},
    {{272}, 0x3C20}, {{273}, 0x3C21}, {{274}, 0x3C22}, {{368, 369, 370, 384, 386, 387}, 0x2C07},
};

TEST(ConvertEngineException, WholeTable) {
  std::set<int32_t> mapped;
  for (const Row& row : kTable) {
    for (int32_t code : row.engineCodes) {
      SCOPED_TRACE(code);
      // The collected codes are the ones the loop at the end skips.
      mapped.insert(code);
      EXPECT_EQ(ConvertEngineException(EqbServerException("x", code)), row.resultCode);
      // Every result code the engine returns has a text for the user.
      EXPECT_NE(QBBdeErrorStrings().GetText(row.resultCode), "");
    }
  }
  // Every other code, inside and around the tables' id ranges, is unknown.
  for (int32_t code = -5; code <= 450; ++code) {
    if (mapped.count(code) == 0) {
      // Unknown engine codes give 0x3CA0. This differs from 0x3CA1, which is given for exceptions
      // outside the engine family.
      EXPECT_EQ(EngineCodeToResultCode(code), 0x3CA0) << code;
    }
  }
}

TEST(ConvertEngineException, KindsOfException) {
  // The subclass does not matter, only membership in the family.
  EXPECT_EQ(ConvertEngineException(EqbServerException("x", 175)), 0x3304);
  EXPECT_EQ(ConvertEngineException(EqbClientException("x", 175)), 0x3304);
  EXPECT_EQ(ConvertEngineException(EqbWinsockException("x", 175)), 0x3304);
  EXPECT_EQ(ConvertEngineException(EqbException("x", 175)), 0x3304);
  // An unknown code inside the family still gives 0x3CA0, not 0x3CA1.
  EXPECT_EQ(ConvertEngineException(EqbServerException("x", 999)), 0x3CA0);
  EXPECT_EQ(ConvertEngineException(std::bad_alloc()), 0x2501);
  // std::bad_array_new_length derives from std::bad_alloc, so it maps the same way.
  EXPECT_EQ(ConvertEngineException(std::bad_array_new_length()), 0x2501);
  EXPECT_EQ(ConvertEngineException(std::runtime_error("x")), 0x3CA1);
  // Not of the family although it carries a code.
  EXPECT_EQ(ConvertEngineException(EqbServerComponentError(1285)), 0x3CA1);
  EXPECT_EQ(ConvertEngineException(EqbStringResourceError("x")), 0x3CA1);
}

TEST(ConvertEngineException, FromWhatACatchAllHandlerHolds) {
  // The exception is caught with catch (...) and passed on as std::current_exception(), as a
  // catch-all handler would do. The 0 result is reached only if nothing was thrown, and it matches
  // no expected value.
  auto convert = [](auto raise) {
    try {
      raise();
    } catch (...) {
      return ConvertEngineException(std::current_exception());
    }
    return TqbResultCode{0};
  };
  EXPECT_EQ(convert([] { RaiseEngineError(QBServerStrings(), 149, {"T", "D"}); }), 0x2728);
  EXPECT_EQ(convert([] { throw std::bad_alloc(); }), 0x2501);
  EXPECT_EQ(convert([] { throw std::logic_error("x"); }), 0x3CA1);
  EXPECT_EQ(convert([] { throw 42; }), 0x3CA1);
  // A null exception_ptr is treated like any exception outside the family.
  EXPECT_EQ(ConvertEngineException(std::exception_ptr()), 0x3CA1);
}

// An engine error raised for another one (std::throw_with_nested), as the
// merge sort raises 197 for a failure of its temporary storage: without a
// result code of its own it answers its cause's; with one, its own.
TEST(ConvertEngineException, AnErrorRaisedForAnotherOne) {
  auto convert = [](int32_t outer, auto cause) {
    try {
      try {
        cause();
      } catch (...) {
        // std::throw_with_nested throws an object that is both the outer EqbServerException and a
        // std::nested_exception holding the cause.
        std::throw_with_nested(EqbServerException("outer", outer));
      }
    } catch (...) {
      return ConvertEngineException(std::current_exception());
    }
    return TqbResultCode{0};
  };
  // Worked cases: 197 has no row in kTable, so cause 258 gives 0x3C14. A runtime_error or unknown
  // cause gives 0x3CA0, not 0x3CA1, because the outer error is still an engine error. Outer 175
  // has its own code, 0x3304, whatever the cause.
  const struct {
    int32_t Outer;
    std::function<void()> Cause;
    TqbResultCode Expected;
  } cases[] = {
      {197, [] { throw EqbServerException("cause", 258); }, 0x3C14},
      {197, [] { throw EqbServerException("cause", 257); }, 0x3C13},
      {197, [] { throw std::bad_alloc(); }, 0x2501},
      {197, [] { throw std::runtime_error("x"); }, 0x3CA0},
      {197, [] { throw EqbServerException("cause", 999); }, 0x3CA0},
      {175, [] { throw EqbServerException("cause", 258); }, 0x3304},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.Outer, c.Cause), c.Expected) << c.Outer;
}

}  // namespace
