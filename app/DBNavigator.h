#pragma once
// A data-aware navigator bar: buttons that move through a dataset and run
// its editing operations, enabled as the dataset's position and state
// allow. Errors of the dataset go to ReportError. The dataset belongs to
// the caller. Main thread only.
#include <QWidget>

#include <array>

#include "DataSet/dsdatalink.h"

class QToolButton;

class TDBNavigator : public QWidget {
  Q_OBJECT
 public:
  enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
  static constexpr int kButtonCount = 10;

  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  void SetDataSet(dataset::DataSet* ds);
  // Asks "Delete record?" before deleting.
  bool ConfirmDelete = true;
  QToolButton* Button(TNavigateBtn button) const { return buttons_[button]; }
  // Runs a button's operation as a click does.
  void BtnClick(TNavigateBtn button);

 private:
  class Link : public dataset::DataLink {
   public:
    explicit Link(TDBNavigator& nav) : nav_(nav) {}

   protected:
    void ActiveChanged() override { nav_.UpdateButtons(); }
    void DataSetChanged() override { nav_.UpdateButtons(); }
    void DataSetScrolled(int) override { nav_.UpdateButtons(); }
    void StateChanged() override { nav_.UpdateButtons(); }
    void RecordChanged(dataset::Field*) override { nav_.UpdateButtons(); }

   private:
    TDBNavigator& nav_;
  };

  void UpdateButtons();

  Link link_{*this};
  std::array<QToolButton*, kButtonCount> buttons_{};
};
