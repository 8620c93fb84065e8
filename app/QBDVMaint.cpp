#include "QBDVMaint.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <exception>
#include <string>

#include "QBDVMaintRebuild.h"
#include "RowlTableView.h"
#include "base/qbdbbase.h"
#include "base/qbsrbde.h"
#include "client/qbsession.h"
#include "client/qbtable.h"

namespace {

const char kRunningProperty[] = "rowlMaintRunning";

// The view behind a target's window: the widget itself or an ancestor.
TRowlTableView* ViewOf(QWidget* window) {
  for (QWidget* w = window; w != nullptr; w = w->parentWidget())
    if (auto* view = qobject_cast<TRowlTableView*>(w)) return view;
  return nullptr;
}

bool Confirm(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), question,
                  QMessageBox::Yes | QMessageBox::No, parent);
  return box.exec() == QMessageBox::Yes;
}

// The hourglass for the whole command, restored in every case.
class TBusyCursor {
 public:
  TBusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Marks the view busy while a command runs: its table commands answer as
// disabled, and its top-level window refuses to close, since closing it
// would free the datasets the command works on.
class TRunningMark : public QObject {
 public:
  explicit TRunningMark(QWidget* window) {
    view_ = ViewOf(window);
    marked_ = view_ != nullptr ? static_cast<QWidget*>(view_) : window;
    if (marked_ != nullptr) {
      marked_->setProperty(kRunningProperty, true);
      topLevel_ = marked_->window();
      topLevel_->installEventFilter(this);
    }
    if (view_ != nullptr) emit view_->CommandStateChanged();
  }
  ~TRunningMark() override {
    if (!topLevel_.isNull()) topLevel_->removeEventFilter(this);
    if (!marked_.isNull()) marked_->setProperty(kRunningProperty, QVariant());
    if (!view_.isNull()) emit view_->CommandStateChanged();
  }
  TRunningMark(const TRunningMark&) = delete;
  TRunningMark& operator=(const TRunningMark&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == topLevel_ && event->type() == QEvent::Close) {
      event->ignore();
      return true;
    }
    return false;
  }

 private:
  QPointer<TRowlTableView> view_;
  QPointer<QWidget> marked_;
  QPointer<QWidget> topLevel_;
};

// The top row in its status form while a command runs: "Status" and the
// progress bar (and, for rebuilds, a Cancel button beside the bar) in place
// of the path. The path row comes back in every case. The controls are
// watched, since the view may be gone by the time the row is restored.
class TStatusRow {
 public:
  TStatusRow(const TRowlMaintTarget& target, bool withCancel)
      : panel_(target.PanelTop),
        labelPath_(target.LabelFilePath),
        editPath_(target.EditFilePath),
        labelStatus_(target.LabelStatus),
        bar_(target.ProgressBar) {
    Show(false);
    if (withCancel) AddCancel();
  }
  ~TStatusRow() {
    delete cancel_.data();
    if (barNarrowed_ && !bar_.isNull()) bar_->resize(barSize_);
    Show(true);
  }
  TStatusRow(const TStatusRow&) = delete;
  TStatusRow& operator=(const TStatusRow&) = delete;

  QPushButton* Cancel() const { return cancel_; }

 private:
  void Show(bool pathRow) {
    if (pathRow) {
      SetVisible(labelStatus_, false);
      SetVisible(bar_, false);
      SetVisible(labelPath_, true);
      SetVisible(editPath_, true);
    } else {
      SetVisible(labelPath_, false);
      SetVisible(editPath_, false);
      SetVisible(bar_, true);
      SetVisible(labelStatus_, true);
    }
  }
  static void SetVisible(QWidget* w, bool visible) {
    if (w != nullptr) w->setVisible(visible);
  }

  // Beside the bar: in the row's box layout when it has one, else placed
  // at the bar's right end, narrowing the bar for the time being.
  void AddCancel() {
    QWidget* row = !panel_.isNull() ? panel_.data() : (!bar_.isNull() ? bar_->parentWidget() : nullptr);
    if (row == nullptr) return;
    cancel_ = new QPushButton(QStringLiteral("Cancel"), row);
    cancel_->setObjectName(QStringLiteral("ButtonMaintCancel"));
    auto* box = qobject_cast<QBoxLayout*>(row->layout());
    const int at = box != nullptr && !bar_.isNull() ? box->indexOf(bar_) : -1;
    if (at >= 0) {
      box->insertWidget(at + 1, cancel_);
    } else if (!bar_.isNull()) {
      const int width = cancel_->sizeHint().width();
      barSize_ = bar_->size();
      barNarrowed_ = true;
      bar_->resize(std::max(barSize_.width() - width - 4, 10), barSize_.height());
      cancel_->setGeometry(bar_->x() + bar_->width() + 4, bar_->y(), width, bar_->height());
    }
    cancel_->show();
  }

  QPointer<QWidget> panel_;
  QPointer<QWidget> labelPath_;
  QPointer<QWidget> editPath_;
  QPointer<QWidget> labelStatus_;
  QPointer<QProgressBar> bar_;
  QPointer<QPushButton> cancel_;
  QSize barSize_;
  bool barNarrowed_ = false;
};

void SetProgress(QProgressBar* bar, int maximum) {
  if (bar == nullptr) return;
  bar->setRange(0, maximum);
  bar->setValue(0);
}

// Paints what is pending (the progress bar above all) without letting user
// input in, so that nothing re-enters the command.
void PaintPending() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
}

// Which rebuild to run: one pack, or a reindex of every index in order.
enum class TRebuildKind { Pack, Reindex };

// How a rebuild the user cancelled ended: each index rebuild and the pack
// put their result in place whole or not at all, so what was not finished
// is as it was before.
struct TRebuildOutcome {
  bool Cancelled = false;
  int Done = 0;   // index rebuilds finished before the cancel
  int Total = 0;  // indexes of the table
};

void TellCancelled(QWidget* window, TRebuildKind kind, const TRebuildOutcome& outcome) {
  const QString text =
      kind == TRebuildKind::Pack
          ? QStringLiteral("The pack was cancelled. The table is as it was.")
          : QStringLiteral("The reindex was cancelled. %1 of %2 indexes were rebuilt; the others are as they were.")
                .arg(outcome.Done)
                .arg(outcome.Total);
  QMessageBox box(QMessageBox::Information, QStringLiteral("Rowlens"), text, QMessageBox::Ok, window);
  box.exec();
}

// The file a command works on, as the view shows it.
std::string TargetFile(const TRowlMaintTarget& target) {
  if (target.EditFilePath != nullptr && !target.EditFilePath->text().isEmpty())
    return target.EditFilePath->text().toStdString();
  return target.View.TableName();
}

// Runs one rebuild step; a failure is raised again with the words that say
// which index of which file it was and that it was left as it was.
template <class Step>
void NamingFailures(const std::string& what, Step&& step) {
  try {
    step();
  } catch (const EqbDatabaseError& e) {
    throw EqbDatabaseError(what + " " + e.what(), e.ErrorCode);
  }
}

void RunRebuild(TRowlMaintTarget& target, TRebuildKind kind) {
  TRunningMark running(target.Window);
  QPointer<QWidget> window = target.Window;
  std::exception_ptr failure;
  bool gone = false;
  TRebuildOutcome outcome;
  {
    TBusyCursor busy;
    TStatusRow row(target, true);
    SetProgress(target.ProgressBar, 100);
    try {
      target.Dub.Close();
      target.View.Close();
      PaintPending();  // the emptied grid
      gone = window.isNull();
      TRowlRebuildFollower follower(target.View, target.ProgressBar, row.Cancel(), target.Window);
      if (!gone && kind == TRebuildKind::Pack) {
        TqbRebuildID rebuild = kNoRebuild;
        NamingFailures("The pack of " + TargetFile(target) + " failed; the table is as it was.", [&] {
          CheckResult(target.View.PackTable(rebuild));
          follower.Follow(rebuild);
        });
        outcome.Cancelled = follower.EndedCancelled();
      } else if (!gone) {
        // The definitions as the table has them now; the dataset is closed.
        target.View.IndexDefs().Updated = false;
        const int count = target.View.IndexDefs().Count();
        outcome.Total = count;
        for (int i = 0; i < count && !follower.Cancelled() && !follower.WindowGone(); ++i) {
          if (target.ProgressBar != nullptr) target.ProgressBar->setValue(0);
          TqbRebuildID rebuild = kNoRebuild;
          const std::string name = target.View.IndexDefs()[i].Name;
          NamingFailures("The index " + (name.empty() ? std::to_string(i) : name) + " of " + TargetFile(target) +
                             " was not rebuilt; it is as it was.",
                         [&] {
                           CheckResult(target.View.ReindexTable(i, rebuild));
                           follower.Follow(rebuild);
                         });
          if (follower.EndedCancelled())
            outcome.Cancelled = true;
          else
            ++outcome.Done;
        }
        // A cancel that came after the last rebuild had finished stopped nothing.
        outcome.Cancelled = outcome.Cancelled || (follower.Cancelled() && outcome.Done < count);
      }
      gone = gone || follower.WindowGone();
    } catch (...) {
      failure = std::current_exception();
    }
    gone = gone || window.isNull();
    if (gone) return;  // the view and its datasets are gone; nothing to restore
  }
  // The path row is back and the cursor normal; a failed reopen is the
  // error shown, in place of the rebuild's.
  target.View.Open();
  target.Dub.Open();
  if (failure != nullptr) std::rethrow_exception(failure);
  if (outcome.Cancelled) TellCancelled(window, kind, outcome);
}

}  // namespace

bool MaintenanceRunning(const QWidget* window) {
  for (const QWidget* w = window; w != nullptr; w = w->parentWidget())
    if (w->property(kRunningProperty).toBool()) return true;
  return false;
}

// The table is emptied at once by the engine: an empty table built beside
// it takes its place in one crash-safe swap, so a kill at any moment leaves
// all the records or none, and a million records go in well under a second.
// Like a rebuild, it needs the view's datasets closed.
void ExecuteEmpty(TRowlMaintTarget& target) {
  if (!Confirm(target.Window, QStringLiteral("Are you sure you want to empty the entire table ?"))) return;
  TRunningMark running(target.Window);
  QPointer<QWidget> window = target.Window;
  std::exception_ptr failure;
  {
    TBusyCursor busy;
    TStatusRow row(target, false);
    SetProgress(target.ProgressBar, 1);
    try {
      target.Dub.Close();
      target.View.Close();
      PaintPending();  // the emptied grid and the status row
      if (window.isNull()) return;
      NamingFailures("The table " + TargetFile(target) + " was not emptied; it is as it was.",
                     [&] { CheckResult(target.View.EmptyTable()); });
      if (target.ProgressBar != nullptr) target.ProgressBar->setValue(1);
      PaintPending();
    } catch (...) {
      failure = std::current_exception();
    }
    if (window.isNull()) return;
  }
  // The path row is back; a failed reopen is the error shown, in place of
  // the command's.
  target.View.Open();
  target.Dub.Open();
  if (failure != nullptr) std::rethrow_exception(failure);
}

void ExecutePack(TRowlMaintTarget& target) {
  if (!Confirm(target.Window, QStringLiteral("Are you sure you want to pack the table ?"))) return;
  RunRebuild(target, TRebuildKind::Pack);
}

void ExecuteReindex(TRowlMaintTarget& target) {
  if (!Confirm(target.Window, QStringLiteral("Are you sure you want to reindex all indexes ?"))) return;
  RunRebuild(target, TRebuildKind::Reindex);
}
