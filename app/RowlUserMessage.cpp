#include "RowlUserMessage.h"

#include <QRegularExpression>

namespace {

// Every name the program gives a dataset (the table views' two, the
// wizards' own) and its table proxy ("<name>_Proxy"), as the framework puts
// it in front of a message: the name, a colon and a space.
const QRegularExpression& InternalLabel() {
  static const QRegularExpression label(
      QStringLiteral("\\b(?:TblView|TblDub|ImportTable|ExportTable)(?:_Proxy)?: "));
  return label;
}

}  // namespace

QString UserMessage(const QString& message) {
  QString text = message;
  return text.remove(InternalLabel());
}
