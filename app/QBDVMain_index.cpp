// Index and field selection of the table view: sorting by any index or by
// the current column's, and which fields the grid shows. TblDub always gets
// the same order as TblView, so that "the prior record" of the duplication
// commands is the one above in the order the user sees.
#include <QAction>
#include <QMenu>

#include <string>

#include "DBGrid.h"
#include "QBDVMain.h"
#include "client/qbtable.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The index definition (its position) the column of FieldName sorts by, or -1.
int IndexForField(const dataset::IndexDefs& defs, const std::string& name) {
  const std::string lowerName = Lower(name);
  // An ascending, non-expression index on exactly this field, else one that
  // starts with it.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < defs.Count(); ++i) {
      const dataset::IndexDef& def = defs[i];
      if (def.Has(dataset::ixDescending) || def.Has(dataset::ixExpression)) continue;
      const std::string fields = Lower(def.Fields);
      if (pass == 0 && fields == lowerName) return i;
      if (pass == 1 && fields.compare(0, lowerName.size(), lowerName) == 0 &&
          (fields.size() == lowerName.size() || fields[lowerName.size()] == ';'))
        return i;
    }
  }
  // Any index holding the field as a whole name in its list (case-sensitive).
  for (int i = 0; i < defs.Count(); ++i) {
    const std::string& fields = defs[i].Fields;
    const size_t p = fields.find(name);
    if (p == std::string::npos || name.empty()) continue;
    if (p == 0) {
      if (fields.size() == name.size() || fields[name.size()] == ';') return i;
      continue;
    }
    if (fields.compare(p - 1, name.size() + 2, ";" + name + ";") == 0) return i;
    if (fields[p - 1] == ';' && p + name.size() == fields.size()) return i;
  }
  return -1;
}

}  // namespace

void TFrmQBDVMain::SelectIndexFields(const QString& fields) {
  TblView().SetIndexFieldNames(fields.toStdString());
  TblDub().SetIndexFieldNames(TblView().IndexFieldNames());
  UpdateColumnTitles();
}

void TFrmQBDVMain::FillIndexMenu(QMenu* menu) {
  if (!TblView().Active()) return;
  const dataset::IndexDefs& defs = TblView().IndexDefs();
  const QString current = QString::fromStdString(TblView().IndexFieldNames());
  for (int i = 0; i < defs.Count(); ++i) {
    const QString fields = QString::fromStdString(defs[i].Fields);
    QAction* item = menu->addAction(i == 0 ? QStringLiteral("(none)") : fields);
    item->setData(i);
    item->setCheckable(true);
    item->setChecked(i == 0 ? current.isEmpty() : current == fields);
    connect(item, &QAction::triggered, this, [this, item, i] {
      QString caption = item->text();
      SelectIndexFields(i == 0 ? QString() : caption.remove(QLatin1Char('&')));
      item->setChecked(true);
    });
  }
}

void TFrmQBDVMain::SetIndexOnActiveField() {
  dataset::Field* field = DBGridTable()->SelectedField();
  if (field == nullptr || !TblView().Active()) return;
  const dataset::IndexDefs& defs = TblView().IndexDefs();
  const int found = IndexForField(defs, field->FieldName());
  if (found >= 0 && TblView().IndexFieldNames() != defs[found].Fields) {
    SelectIndexFields(QString::fromStdString(defs[found].Fields));
    return;
  }
  // Nothing fits, or that index is in use: back to the natural order, so
  // that the key twice toggles between the column's order and the natural.
  if (!TblView().IndexFieldNames().empty()) SelectIndexFields(QString());
}

void TFrmQBDVMain::UpdateColumnTitles() {
  TDBGrid* grid = DBGridTable();
  for (int c = 0; c < grid->ColumnCount(); ++c) {
    TGridColumn& column = grid->Column(c);
    column.Title = QString::fromStdString(column.Field->FieldName());
    column.TitleSwapped = false;
  }
  const int keyCount = TblView().IndexFieldCount();
  for (int k = 0; k < keyCount; ++k) {
    const dataset::Field* keyField = &TblView().IndexFields(k);
    for (int c = 0; c < grid->ColumnCount(); ++c) {
      TGridColumn& column = grid->Column(c);
      if (column.Field != keyField) continue;
      if (keyCount > 1) column.Title = QStringLiteral("%1) %2").arg(k).arg(column.Title);
      column.TitleSwapped = true;
    }
  }
  grid->UpdateTitles();
}

void TFrmQBDVMain::FillFieldsMenu(QMenu* menu) {
  if (!TblView().Active()) return;
  for (int i = 0; i < TblView().FieldCount(); ++i) {
    const dataset::Field& field = TblView().Fields(i);
    QAction* item = menu->addAction(QString::fromStdString(field.FieldName()));
    item->setData(0);
    item->setCheckable(true);
    item->setChecked(field.Visible);
    connect(item, &QAction::triggered, this, [this, item](bool checked) {
      QString caption = item->text();
      SetFieldVisible(caption.remove(QLatin1Char('&')), checked);
    });
  }
}

void TFrmQBDVMain::SetFieldVisible(const QString& fieldName, bool visible) {
  TblView().FieldByName(fieldName.toStdString()).Visible = visible;
  DBGridTable()->RefreshColumns();
  UpdateColumnTitles();
}

void TFrmQBDVMain::ShowAllFields() {
  for (int i = 0; i < TblView().FieldCount(); ++i) TblView().Fields(i).Visible = true;
  DBGridTable()->RefreshColumns();
  UpdateColumnTitles();
}

// Every field but the first flips; the first flips too when another one
// became visible, else it is shown, so that the grid keeps a column.
void TFrmQBDVMain::InvertVisibleFields() {
  const int count = TblView().FieldCount();
  if (count == 0) return;
  int shown = 0;
  for (int i = count - 1; i >= 1; --i) {
    dataset::Field& field = TblView().Fields(i);
    field.Visible = !field.Visible;
    if (field.Visible) ++shown;
  }
  dataset::Field& first = TblView().Fields(0);
  first.Visible = shown > 0 ? !first.Visible : true;
  DBGridTable()->RefreshColumns();
  UpdateColumnTitles();
}
