#pragma once
// A data-aware grid: rows are the records of a dataset, columns its
// visible fields. It follows the dataset through a DataLink that asks for
// as many record buffers as rows fit in the window, so it never reads more
// than the rows it shows (plus the dataset's own small margin) and never
// walks the table to learn a row number. The vertical scroll bar is
// approximate: at the top at the first record, at the bottom at the last,
// and in between where a TGridPositioner says (or in the middle).
//
// Editing goes through the dataset's own operations: typing into a cell
// puts the dataset into the edit state, moving to another record posts,
// Escape cancels, Ctrl+0 sets the cell to NULL (shown as an italic
// "(null)", unlike an empty text). An in-place editor fits each field type: a check box for
// Booleans, date and time editors, a multi-line editor for memos, a line
// editor for the rest. Errors of the dataset go to ReportError, and a
// failed post leaves the user's values in the record.
//
// Owns its columns and editor; the dataset belongs to its caller and must
// outlive the link (or be unset first). Main thread only.
#include <QAbstractScrollArea>
#include <QColor>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "DataSet/dsdatalink.h"

namespace dataset {
class DataSet;
class Field;
}  // namespace dataset

// Where the dataset's current record stands in the whole, as a fraction
// from 0 (first) to 1 (last), and how to move near a fraction; a table
// dataset answers from its index without reading the records between.
class TGridPositioner {
 public:
  virtual ~TGridPositioner() = default;
  // Negative when the position is not known.
  virtual double Fraction() = 0;
  virtual void MoveToFraction(double fraction) = 0;
};

// One shown field. The title's caption and colours are the view's to set.
struct TGridColumn {
  dataset::Field* Field = nullptr;
  int Width = 64;
  QString Title;
  bool TitleSwapped = false;  // title drawn in the text colour on the title colour
};

class TDBGrid : public QAbstractScrollArea {
  Q_OBJECT
 public:
  enum Option : unsigned {
    dgEditing = 1u << 0,
    dgTitles = 1u << 1,
    dgIndicator = 1u << 2,
    dgColumnResize = 1u << 3,
    dgColLines = 1u << 4,
    dgRowLines = 1u << 5,
    dgTabs = 1u << 6,
    dgConfirmDelete = 1u << 7,
    dgAlwaysShowEditor = 1u << 8,
  };
  using Options = unsigned;

  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  void SetDataSet(dataset::DataSet* ds);
  dataset::DataSet* DataSet() const { return link_.GetDataSet(); }
  // True while the dataset is in the edit or insert state.
  bool Editing() const;
  // Not owned; nullptr restores the default (bottom, top or middle).
  void SetPositioner(TGridPositioner* positioner) { positioner_ = positioner; }

  Options GetOptions() const { return options_; }
  void SetOptions(Options options);
  void SetOption(Option option, bool on) { SetOptions(on ? options_ | option : options_ & ~option); }
  bool HasOption(Option option) const { return (options_ & option) != 0; }

  // Text colour of the data cells; the font is the widget's font.
  void SetTextColor(const QColor& color);
  QColor TextColor() const { return textColor_; }

  // --- columns and the selected cell
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  TGridColumn& Column(int i) { return columns_.at(i); }
  void SetColumnWidth(int column, int width);
  int SelectedIndex() const { return selected_; }
  void SetSelectedIndex(int column);
  dataset::Field* SelectedField() const;
  // Rows the window shows; the dataset keeps as many record buffers.
  int VisibleRows() const { return link_.BufferCount(); }
  // Redraws the titles after their captions or colours changed.
  void UpdateTitles();
  // Lays the columns out again after fields were shown or hidden; keeps the
  // selected field when it is still shown.
  void RefreshColumns() { LayoutColumns(); }

  // --- the editor
  bool EditorVisible() const;
  QWidget* Editor() const { return editor_; }
  void ShowEditor();
  void HideEditor();
  // Writes the editor's text into its field; false when the field refused it.
  bool CommitEditor();
  // Ctrl+0: the selected field of the current record loses its value (NULL),
  // which an empty text cannot say; starts the edit state like typing.
  void ClearSelectedField();

  // The text a data cell whose text area is Width pixels wide shows for
  // Field's value in the active record. A value too wide for the cell ends
  // in an ellipsis and keeps its front: a number cut at its front would read
  // as another number ("234.56" for 1234.56).
  QString CellText(const dataset::Field& field, int width) const;

  // Called for every data cell after the grid drew it; Focused is the
  // selected cell of the current row while the grid has the focus.
  std::function<void(QPainter&, const QRect&, dataset::Field&, bool focused)> OnDrawDataCell;

  // Geometry, for mouse tests and the drawing hook.
  QRect CellRect(int row, int column) const;
  int TitleHeight() const;
  int RowHeight() const;
  int IndicatorWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void changeEvent(QEvent* event) override;

 private:
  class Link : public dataset::DataLink {
   public:
    explicit Link(TDBGrid& grid) : grid_(grid) {}

   protected:
    void ActiveChanged() override;
    void RecordChanged(dataset::Field* field) override;
    void DataSetScrolled(int distance) override;
    void DataSetChanged() override;
    void LayoutChanged() override;
    void StateChanged() override;
    void UpdateData() override;

   private:
    TDBGrid& grid_;
  };

  // Layout
  void LayoutColumns();
  void UpdateRowCount();
  void UpdateScrollBars();
  void MakeSelectedVisible();
  int ColumnLeft(int column) const;
  int ColumnAt(int x) const;
  int RowAt(int y) const;
  int ResizeBorderAt(const QPoint& pos) const;
  bool CanEditModify() const;
  bool CanEditField(const dataset::Field* field) const;

  // Painting
  void PaintTitles(QPainter& painter);
  void PaintRow(QPainter& painter, int row, bool current);
  void PaintIndicator(QPainter& painter, const QRect& rect, bool current);
  void PaintValue(QPainter& painter, const QRect& rect, dataset::Field& field, bool focused);

  // Navigation and commands; each reports the dataset's error and answers
  // false when it failed.
  bool Guard(const std::function<void()>& action);
  void MoveRows(int distance);
  void MoveColumn(int distance, bool wrap);
  void SelectCell(int row, int column);
  void InsertRecord();
  void DeleteRecord();
  void CancelEdits();
  void OnVerticalAction(int action);
  void OnVerticalReleased();

  // The editor (DBGrid_editor.cpp)
  QWidget* CreateEditor(dataset::Field& field);
  void LoadEditor();
  void PlaceEditor();
  void EditorChanged();
  void WriteEditor(dataset::Field& field);
  bool EditorKey(QKeyEvent* event);
  void StartEditWithText(const QString& text);
  void DestroyEditor();

  Link link_{*this};
  TGridPositioner* positioner_ = nullptr;
  std::vector<TGridColumn> columns_;
  Options options_ = dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                     dgConfirmDelete;
  QColor textColor_;
  int selected_ = 0;   // selected column
  QString selectedName_;  // its field's name, to find it again after a new layout
  int leftCol_ = 0;    // first column shown
  int resizing_ = -1;  // column whose width the mouse drags
  int resizeOrigin_ = 0;

  QPointer<QWidget> editor_;
  dataset::Field* editorField_ = nullptr;
  bool editorMode_ = false;     // the user asked for the editor (F2, Enter, typing)
  bool editorModified_ = false; // the editor holds text not yet in the field
  bool loadingEditor_ = false;  // changes come from LoadEditor, not the user
  bool startingEdit_ = false;   // the dataset enters the edit state for the editor
};
