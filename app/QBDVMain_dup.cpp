// Duplication from the prior record: TblDub is kept one record above the
// record TblView edits or inserts, in the order the grid shows, so that a
// field or a whole record can be copied from the row above without moving
// the grid.
#include <exception>

#include "DBGrid.h"
#include "QBDVMain.h"
#include "client/qbtable.h"

using dataset::DataSetState;
using dataset::FieldType;

namespace {

bool Editing(const TqbTable& table) {
  return table.State() == DataSetState::Edit || table.State() == DataSetState::Insert;
}

// Copies a value so that a null stays a null.
void CopyValue(const dataset::Field& from, dataset::Field& to) {
  if (from.IsNull()) {
    to.Clear();
    return;
  }
  switch (from.DataType()) {
    case FieldType::Boolean: to.SetAsBoolean(from.AsBoolean()); break;
    case FieldType::Float:
    case FieldType::Currency: to.SetAsFloat(from.AsFloat()); break;
    default: to.SetAsString(from.AsString()); break;
  }
}

}  // namespace

// Before TblView edits or inserts. The dataset may be empty or the record
// gone; then TblDub stays where it is and the commands copy from there.
void TFrmQBDVMain::RepositionDub() {
  try {
    if (!TblDub().Active() || TblView().IsEmpty()) return;
    TblDub().Refresh();
    TblDub().GotoCurrent(TblView());
    TblDub().Prior();
  } catch (const std::exception&) {
  }
}

// An appended row has no record below it: the one above is the last.
void TFrmQBDVMain::FollowAppend() {
  try {
    if (TblDub().Active() && TblView().Eof()) TblDub().Last();
  } catch (const std::exception&) {
  }
}

void TFrmQBDVMain::DuplicateField() {
  dataset::Field* field = DBGridTable()->SelectedField();
  if (!TblDub().Active() || TblDub().IsEmpty() || field == nullptr) return;
  if (field->DataType() == FieldType::AutoInc) return;
  DBGridTable()->setFocus();
  DBGridTable()->HideEditor();
  if (!Editing(TblView())) TblView().Edit();
  CopyValue(TblDub().FieldByName(field->FieldName()), *field);
}

void TFrmQBDVMain::DuplicateRecord() {
  if (!TblDub().Active() || TblDub().IsEmpty()) return;
  DBGridTable()->setFocus();
  DBGridTable()->HideEditor();
  if (!Editing(TblView())) {
    // The new row goes right after the current record, which TblDub then
    // rests on.
    TblView().Next();
    if (TblView().Eof())
      TblView().Append();
    else
      TblView().Insert();
  }
  for (int i = 0; i < TblView().FieldCount(); ++i) {
    dataset::Field& field = TblView().Fields(i);
    if (field.DataType() == FieldType::AutoInc || field.IsCalculated()) continue;
    const dataset::Field* from = TblDub().FindField(field.FieldName());
    if (from != nullptr) CopyValue(*from, field);
  }
}
