#pragma once
// The parsed form of a filter text (qbfilter.h), shared by its evaluator
// and its translation into the engine's filter expression.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Comparison operators in the order of the engine's filter opcodes.
enum class TqbFilterCmp : uint8_t { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

struct TqbFilterNode {
  enum Kind { And, Or, Not, CompareConst, CompareField, IsNull, IsNotNull, Like, StartsWith };
  Kind kind = And;
  TqbFilterCmp cmp = TqbFilterCmp::Equal;
  int32_t field = 0;   // 0-based dictionary field
  int32_t field2 = 0;  // CompareField
  bool ignoreCase = false;
  std::vector<uint8_t> value;  // CompareConst: the constant in the field's stored form
  std::u32string pattern;      // Like: the pattern; StartsWith: the prefix
  std::string text;            // Like, StartsWith: the pattern or prefix as typed (UTF-8)
  std::vector<std::unique_ptr<TqbFilterNode>> children;
};
