/*
 * Builds a bar of ten tool buttons from a table of texts, tooltips and object names, and routes
 * each click through BtnClick to the matching operation on the linked dataset. The nested Link
 * receives every notification of the dataset (activation, scrolling, state, record changes) and
 * calls UpdateButtons each time, so enablement follows the dataset's position and editing state.
 * AbortOperation thrown by an operation is dropped quietly; any other std::exception has its text
 * passed to ReportError.
 */
#include "DBNavigator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QToolButton>

#include <exception>

#include "DataSet/dsdataset.h"
#include "RowlensApplication.h"

using dataset::DataSetState;

namespace {

// Text is drawn on the button, Hint becomes its tooltip and Name its object name. The table is
// indexed by TNavigateBtn, so its rows must stay in the enum's order.
struct TButtonText {
  const char* Text;
  const char* Hint;
  const char* Name;
};

// Texts drawn from plain characters, so that the bar needs no pictures.
constexpr TButtonText kButtons[TDBNavigator::kButtonCount] = {
    {"|\u25C0", "First record", "NavFirst"}, {"\u25C0", "Prior record", "NavPrior"},
    {"\u25B6", "Next record", "NavNext"},    {"\u25B6|", "Last record", "NavLast"},
    {"+", "Insert record", "NavInsert"},     {"\u2212", "Delete record", "NavDelete"},
    {"\u25B3", "Edit record", "NavEdit"},    {"\u2713", "Post edit", "NavPost"},
    {"\u2715", "Cancel edit", "NavCancel"},  {"\u21BB", "Refresh data", "NavRefresh"},
};

}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < kButtonCount; ++i) {
    auto* button = new QToolButton(this);
    button->setText(QString::fromUtf8(kButtons[i].Text));
    button->setToolTip(QString::fromUtf8(kButtons[i].Hint));
    button->setObjectName(QString::fromLatin1(kButtons[i].Name));
    button->setCursor(Qt::PointingHandCursor);
    // With NoFocus a click leaves keyboard focus where it was, for example in a data-aware editor.
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Each lambda captures its own i by value, so button i runs BtnClick with the enum value i.
    connect(button, &QToolButton::clicked, this, [this, i] { BtnClick(static_cast<TNavigateBtn>(i)); });
    layout->addWidget(button);
    buttons_[i] = button;
  }
  // No dataset is linked yet, so active is false and every button starts disabled.
  UpdateButtons();
}

// Detaches while buttons_ still holds live widgets, so a notification raised by the detach can
// still update them.
TDBNavigator::~TDBNavigator() { link_.SetDataSet(nullptr); }

void TDBNavigator::SetDataSet(dataset::DataSet* ds) { link_.SetDataSet(ds); }

void TDBNavigator::BtnClick(TNavigateBtn button) {
  dataset::DataSet* ds = link_.GetDataSet();
  // A click on an absent or closed dataset does nothing.
  if (ds == nullptr || !ds->Active()) return;
  // AbortOperation is swallowed without a message. Exceptions not derived from std::exception are
  // not caught here.
  try {
    switch (button) {
      case nbFirst: ds->First(); break;
      case nbPrior: ds->Prior(); break;
      case nbNext: ds->Next(); break;
      case nbLast: ds->Last(); break;
      case nbInsert: ds->Insert(); break;
      case nbDelete:
        // No is the default button; any answer but Yes leaves the record in place.
        if (ConfirmDelete &&
            QMessageBox::question(this, QApplication::applicationName(), QStringLiteral("Delete record?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
          return;
        ds->Delete();
        break;
      case nbEdit: ds->Edit(); break;
      case nbPost: ds->Post(); break;
      case nbCancel: ds->Cancel(); break;
      case nbRefresh: ds->Refresh(); break;
    }
  } catch (const dataset::AbortOperation&) {
  } catch (const std::exception& e) {
    ReportError(QString::fromUtf8(e.what()));
  }
}

// For example, on the first record Bof is true and Eof false, so First and Prior are disabled
// while Next and Last stay enabled. Edit and Post/Cancel are exclusive, keyed on the link's
// Editing flag.
void TDBNavigator::UpdateButtons() {
  dataset::DataSet* ds = link_.GetDataSet();
  const bool active = ds != nullptr && ds->Active();
  const bool editing = link_.Editing();
  const bool canModify = active && ds->CanModify();
  const bool upEnable = active && !ds->Bof();
  const bool downEnable = active && !ds->Eof();
  buttons_[nbFirst]->setEnabled(upEnable);
  buttons_[nbPrior]->setEnabled(upEnable);
  buttons_[nbNext]->setEnabled(downEnable);
  buttons_[nbLast]->setEnabled(downEnable);
  buttons_[nbInsert]->setEnabled(canModify);
  // ds is dereferenced only after canModify is true, which implies ds is non-null.
  buttons_[nbDelete]->setEnabled(canModify && !ds->IsEmpty());
  buttons_[nbEdit]->setEnabled(canModify && !editing);
  buttons_[nbPost]->setEnabled(canModify && editing);
  buttons_[nbCancel]->setEnabled(canModify && editing);
  buttons_[nbRefresh]->setEnabled(active);
}
