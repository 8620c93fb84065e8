#pragma once
// Filter texts as people type them, parsed against a table's dictionary:
//
//   NAME = 'Smith' AND (AMOUNT >= 100 OR NOT BORN IS NULL)
//   CITY LIKE 'Ber%'   NAME <> CITY   [ORDER NO] < 7   BORN > '1970-01-01'
//
// Operators: = <> != < <= > >= between a field and a constant or two
// fields, IS [NOT] NULL, [NOT] LIKE with % (any run of characters) and _
// (one character), AND, OR, NOT and parentheses. Constants are quoted
// strings ('it''s'), numbers, TRUE and FALSE; a quoted constant compared
// with a date, time, number or Boolean field is read as that field's text
// form. Field names are words or [bracketed names], matched without regard
// to case. A string constant compared by = that ends in * matches the
// texts that start with the rest, unless partial compare is switched off.
//
// The parsed filter decides locally (Accepts, on an engine record) and,
// where the engine's filter can say the same, gives that binary expression.
// A text that does not parse raises EqbFilterError naming the position.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/qbdbbase.h"
#include "storage/qblldict.h"

class EqbFilterError : public EqbDatabaseError {
 public:
  EqbFilterError(const std::string& message, int position) : EqbDatabaseError(message, 0), Position(position) {}
  int Position;  // 1-based character of the filter text
};

struct TqbFilterNode;

// The engine's filter expression that filters nothing: a header alone.
std::vector<uint8_t> QBNoFilterExpression();

class TqbFilterExpr {
 public:
  // options: qbfoCaseInsensitive, qbfoNoPartialCompare (qbtable.h's flags).
  TqbFilterExpr(std::string_view text, const TqbDataDictionary& dictionary, uint32_t options);
  ~TqbFilterExpr();
  TqbFilterExpr(const TqbFilterExpr&) = delete;
  TqbFilterExpr& operator=(const TqbFilterExpr&) = delete;

  // Each of `fields` (0-based) equal to its value in `record`, IS NULL for
  // a null one, joined by AND: what a search by field values looks for.
  // With `partialLast` the last field, when it is text and not null,
  // matches the texts that start with its value. Texts compare without
  // regard to case with `ignoreCase`.
  static std::unique_ptr<TqbFilterExpr> Equalities(const TqbDataDictionary& dictionary,
                                                   const std::vector<int32_t>& fields, const uint8_t* record,
                                                   bool ignoreCase, bool partialLast);
  // From now on a record passes only if it passes `other` too.
  void AndWith(std::unique_ptr<TqbFilterExpr> other);

  // The record (in the dictionary's layout) passes the filter.
  bool Accepts(const uint8_t* record) const;
  // The same condition as an engine filter expression; false when it uses
  // something the engine's filter cannot say (LIKE patterns other than a
  // prefix or infix, comparisons ignoring case other than by prefix).
  bool EngineExpression(std::vector<uint8_t>& expression) const;

 private:
  TqbFilterExpr(const TqbDataDictionary& dictionary, std::unique_ptr<TqbFilterNode> root);

  const TqbDataDictionary& dictionary_;
  std::unique_ptr<TqbFilterNode> root_;
};
