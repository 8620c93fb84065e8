#pragma once
// The main window's toolbar: buttons in a row that wraps onto further rows
// when the window is too narrow (as with captions shown), its height
// following its buttons.
#include <QWidget>

class QAction;
class QToolButton;

class TRowlToolBar : public QWidget {
  Q_OBJECT
 public:
  explicit TRowlToolBar(QWidget* parent = nullptr);

  // A button carrying Action, named Name.
  QToolButton* AddAction(QAction* action, const QString& name);
  // Adds a button built elsewhere (the drop-down buttons).
  void AddButton(QToolButton* button);
  void AddSeparator();
  // Pictures only, or captions only.
  void SetButtonStyle(Qt::ToolButtonStyle style);
};
