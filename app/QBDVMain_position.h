#pragma once
// Positions a table dataset near a proportion of its records without
// walking the table: between the first and the last key of the current
// index by interpolating the leading key field (numbers, dates and times,
// the first characters of a text), then a nearest-key search. In the
// natural order, which has no key, the table interpolates its record
// references. Only an index whose leading field has no numeric form, or a
// dataset with local filters, is walked from the nearer end, at most a
// bounded number of records. The dataset belongs to the caller.
#include <optional>
#include <string>

#include "DBGrid.h"

class TqbTable;

class TqbTablePositioner : public TGridPositioner {
 public:
  // Records walked at most where nothing interpolates.
  static constexpr int kMaxWalk = 50000;

  explicit TqbTablePositioner(TqbTable& table) : table_(table) {}
  double Fraction() override;
  void MoveToFraction(double fraction) override;

 private:
  struct TBounds {
    std::string IndexFields;
    double Low = 0;
    double High = 0;
  };
  // The leading key field's value as a number, if the kind interpolates.
  std::optional<double> KeyNumber() const;
  std::string KeyText(double value) const;
  bool ReadBounds();

  TqbTable& table_;
  std::optional<TBounds> bounds_;
};
