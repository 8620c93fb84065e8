#pragma once
// One tab of the main window: the path it was opened with (its hint, which
// identifies the table) and the table view it holds once the table is open.
#include <QWidget>

class TRowlTableView;

class TRowlTabSheet : public QWidget {
  Q_OBJECT
 public:
  TRowlTabSheet(const QString& caption, const QString& hint, QWidget* parent = nullptr);

  // The file name without its extension, as the tab shows it.
  const QString& Caption() const { return caption_; }
  const QString& Hint() const { return hint_; }
  // The table file the tab's table was opened as (absolute, links
  // resolved); empty until it is open.
  const QString& FileName() const { return fileName_; }
  void SetFileName(const QString& fileName) { fileName_ = fileName; }
  // Null until the table is open.
  TRowlTableView* Tag() const { return tag_; }
  // Places View in the tab, filling it, and makes it the tab's tag.
  void SetTag(TRowlTableView* view);
  // Detaches the view without deleting it.
  TRowlTableView* TakeTag();

 private:
  QString caption_;
  QString hint_;
  QString fileName_;
  TRowlTableView* tag_ = nullptr;
};
