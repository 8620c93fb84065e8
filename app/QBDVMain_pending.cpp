// Weak stand-ins for the maintenance commands and the exchange wizards while
// their units are not yet part of the build; their real definitions take
// precedence as soon as they are linked.
#include "QBDVMain_pending.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace {

void NotAvailable(QWidget* parent) {
  QMessageBox::information(parent, QApplication::applicationName(),
                           QStringLiteral("This command is not available in this build."));
}

}  // namespace

__attribute__((weak)) void ExecuteEmpty(TRowlMaintTarget& target) { NotAvailable(target.Window); }
__attribute__((weak)) void ExecutePack(TRowlMaintTarget& target) { NotAvailable(target.Window); }
__attribute__((weak)) void ExecuteReindex(TRowlMaintTarget& target) { NotAvailable(target.Window); }
__attribute__((weak)) void ExecuteExportWizard(QWidget* parent, TqbTable&, const QString&) { NotAvailable(parent); }
__attribute__((weak)) void ExecuteImportWizard(QWidget* parent, TqbTable&, const QString&) { NotAvailable(parent); }
