// The dual list control: its moves by button and key, sorting, multiple
// selection, the button column's limits, its events, and dragging.
#include "DualList.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// Builds list items whose Object holds the lower-cased text, so after any move the test can check
// that each item's Object still matches its own text.
TDualListItems Items(const QStringList& texts) {
  TDualListItems items;
  for (const QString& text : texts) items << TDualListItem{text, text.toLower()};
  return items;
}

// Clears first, so an empty row list leaves the list with no selection; each given row must exist
// in the list, since item() is dereferenced directly.
void Select(TDualListBox* list, const QList<int>& rows) {
  list->clearSelection();
  for (int row : rows) list->item(row)->setSelected(true);
}

// Sends a mouse event to a list's viewport at a point in the list's viewport
// coordinates of Where (which may be another list).
void SendMouse(TDualListBox* to, QEvent::Type type, QWidget* where, const QPoint& at) {
  // Goes through global coordinates so a point taken in one list's viewport becomes a position
  // relative to the target viewport; a point over the right list, sent to the left list, lands
  // outside the left viewport's area.
  const QPoint global = where->mapToGlobal(at);
  const QPoint local = to->viewport()->mapFromGlobal(global);
  // A release reports no buttons still held, while a press or move reports the left button down,
  // as real mouse events do.
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
  // Sent synchronously to the viewport, not through the window system, so the pressed list keeps
  // receiving the moves and the release even when the point lies over the other list.
  QApplication::sendEvent(to->viewport(), &event);
}

}  // namespace

// Each private slot is one test case run in turn by QTEST_MAIN; a slot ending in _data fills the
// table of rows that the slot of the same name runs once per row.
class DualListTest : public QObject {
  Q_OBJECT
 private slots:
  void defaults() {
    TDualList list;
    // Every setting starts at its default, with both lists sorted and both multi-selecting.
    QCOMPARE(list.size(), QSize(260, 200));
    QCOMPARE(list.BorderStyle(), TDualList::dbsLists);
    QCOMPARE(list.ButtonSize(), 25);
    QCOMPARE(list.ButtonSpace(), 4);
    QCOMPARE(list.CaptionLeft(), QStringLiteral("&Source"));
    QCOMPARE(list.CaptionRight(), QStringLiteral("&Destination"));
    QCOMPARE(list.MoveButtons(), TDualList::mbnBoth);
    QVERIFY(list.MoveOnly());
    QCOMPARE(list.MultiSelect(), TDualList::msBoth);
    QCOMPARE(list.SortedLists(), TDualList::slBoth);
    QVERIFY(list.ListLeft()->Sorted() && list.ListRight()->Sorted());
    QCOMPARE(list.LabelLeft()->buddy(), list.ListLeft());
    // Hints: the lists', then the buttons' from top to bottom.
    QCOMPARE(list.ListLeft()->toolTip(), QStringLiteral("Source items"));
    QCOMPARE(list.ListRight()->toolTip(), QStringLiteral("Destination items"));
    const QStringList buttonHints = {"Include selected", "Include all", "Exclude all", "Exclude selected",
                                     "Move selected one up", "Move selected one down"};
    // Casting 0 to 5 walks the TDualButton enumerators, so their order must match buttonHints:
    // include selected, include all, exclude all, exclude selected, up, down.
    for (int b = 0; b < 6; ++b) {
      QToolButton* button = list.Button(static_cast<TDualList::TDualButton>(b));
      QCOMPARE(button->toolTip(), buttonHints[b]);
      QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
      QCOMPARE(list.NumGlyphs(static_cast<TDualList::TDualButton>(b)), 2);
      // Each button starts disabled because both lists start empty.
      QVERIFY(!button->isEnabled());  // both lists are empty
    }
  }

  void layoutFollowsTheColumn() {
    TDualList list;
    list.resize(300, 240);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    const QRect r = list.contentsRect();
    // The button column of width 25 is centred, with the 4-pixel button space on each side. For a
    // contents rect 300 wide, each list is 150 - 4 - 12 = 134 wide, the buttons sit at x 150 - 12
    // = 138, and the right label starts at 150 + 4 + 12 = 166.
    const int listWidth = r.width() / 2 - 4 - 25 / 2;
    QCOMPARE(list.ListLeft()->geometry().left(), r.left());
    QCOMPARE(list.ListLeft()->width(), listWidth);
    QCOMPARE(list.ListRight()->geometry().right(), r.right());
    QCOMPARE(list.ListLeft()->geometry().bottom(), r.bottom());
    QCOMPARE(list.LabelRight()->x(), r.left() + r.width() / 2 + 4 + 25 / 2);
    // Buttons stack down from the top of the left list, one every 25 + 4 = 29 pixels, so their
    // tops are y, y + 29, y + 58 and so on.
    int top = list.ListLeft()->y();
    for (int b = 0; b < 6; ++b) {
      const QRect g = list.Button(static_cast<TDualList::TDualButton>(b))->geometry();
      QCOMPARE(g, QRect(r.left() + r.width() / 2 - 12, top, 25, 25));
      top += 25 + 4;
    }
  }

  // One table for the moves by button and by key. Lists are given top to
  // bottom, selections as rows; the action is a button's name or a key
  // pressed in one of the lists.
  void moves_data() {
    // Each row sets up both lists, runs one action and then compares both lists' texts and
    // selected rows.
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QStringList>("right");
    QTest::addColumn<int>("sorted");
    QTest::addColumn<bool>("moveOnly");
    QTest::addColumn<QList<int>>("leftSel");
    QTest::addColumn<QList<int>>("rightSel");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("expLeft");
    QTest::addColumn<QStringList>("expRight");
    QTest::addColumn<QList<int>>("expLeftSel");
    QTest::addColumn<QList<int>>("expRightSel");
    using L = QList<int>;
    const QStringList abcd = {"A", "B", "C", "D"};
    const QStringList abcde = {"A", "B", "C", "D", "E"};
    // The sort mode travels as an int and is cast back to TSortedLists in moves().
    const int none = TDualList::slNone, both = TDualList::slBoth;
    // B and D (rows 1 and 3) go right. With B gone, the next item, C, sits at row 1 and becomes
    // the selection.
    QTest::newRow("include selected moves and selects the next")
        << abcd << QStringList{} << none << true << L{1, 3} << L{} << "IncludeSelected" << QStringList{"A", "C"}
        << QStringList{"B", "D"} << L{1} << L{};
    // Without MoveOnly the left list keeps all four items but still selects row 1.
    QTest::newRow("include selected without MoveOnly copies")
        << abcd << QStringList{} << none << false << L{1, 3} << L{} << "IncludeSelected" << abcd
        << QStringList{"B", "D"} << L{1} << L{};
    // D was the last of four rows. Three remain, so the selection is clamped from row 3 to row 2.
    QTest::newRow("include selected, last item, selection clamped")
        << abcd << QStringList{} << none << true << L{3} << L{} << "IncludeSelected"
        << QStringList{"A", "B", "C"} << QStringList{"D"} << L{2} << L{};
    QTest::newRow("include all appends in order")
        << QStringList{"C", "A", "B"} << QStringList{"X"} << none << true << L{} << L{} << "IncludeAll"
        << QStringList{} << QStringList{"X", "C", "A", "B"} << L{} << L{};
    // Delta goes between bravo and Echo: the order ignores case.
    QTest::newRow("include into a sorted list sorts without case")
        << QStringList{"alpha", "Delta"} << QStringList{"bravo", "Echo"} << both << true << L{1} << L{}
        << "IncludeSelected" << QStringList{"alpha"} << QStringList{"bravo", "Delta", "Echo"} << L{0} << L{};
    // B, taken from the right list, lands between A and C. The right list's selection falls to row
    // 0, now D.
    QTest::newRow("exclude selected returns into the sorted left")
        << QStringList{"A", "C"} << QStringList{"B", "D"} << both << true << L{} << L{0} << "ExcludeSelected"
        << QStringList{"A", "B", "C"} << QStringList{"D"} << L{} << L{0};
    // With MoveOnly off, ExcludeAll empties the right list and leaves the left as it was, without
    // a second A.
    QTest::newRow("exclude all without MoveOnly only removes")
        << QStringList{"A", "B"} << QStringList{"A"} << none << false << L{} << L{} << "ExcludeAll"
        << QStringList{"A", "B"} << QStringList{} << L{} << L{};
    QTest::newRow("exclude all appends to an unsorted left")
        << QStringList{"Z"} << QStringList{"B", "A"} << none << true << L{} << L{} << "ExcludeAll"
        << QStringList{"Z", "B", "A"} << QStringList{} << L{} << L{};
    // A at row 0 cannot rise, so only C swaps with B; the selection becomes rows 0 and 1.
    QTest::newRow("move up: first and third of five, only the third moves")
        << abcde << QStringList{} << none << true << L{0, 2} << L{} << "MoveUp"
        << QStringList{"A", "C", "B", "D", "E"} << QStringList{} << L{0, 1} << L{};
    // E is already last and stays; B swaps below C, giving selected rows 2 and 4.
    QTest::newRow("move down: second and last of five, only the second moves")
        << abcde << QStringList{} << none << true << L{1, 4} << L{} << "MoveDown"
        << QStringList{"A", "C", "B", "D", "E"} << QStringList{} << L{2, 4} << L{};
    // C and E each rise one row past B and D, giving selected rows 1 and 3.
    QTest::newRow("move up: a gap-separated block steps together")
        << abcde << QStringList{} << none << true << L{2, 4} << L{} << "MoveUp"
        << QStringList{"A", "C", "B", "E", "D"} << QStringList{} << L{1, 3} << L{};
    QTest::newRow("move up: the first item stays")
        << abcd << QStringList{} << none << true << L{0} << L{} << "MoveUp" << abcd << QStringList{} << L{0} << L{};
    // With nothing selected in the left list, the move acts on the right list: X swaps below Y.
    QTest::newRow("move down acts on the right list when the left has no selection")
        << abcd << QStringList{"X", "Y", "Z"} << none << true << L{} << L{0} << "MoveDown" << abcd
        << QStringList{"Y", "X", "Z"} << L{} << L{1};
    // A sorted list keeps its order, so the move changes neither items nor selection.
    QTest::newRow("move in a sorted list does nothing")
        << abcd << QStringList{} << both << true << L{2} << L{} << "MoveUp" << abcd << QStringList{} << L{2} << L{};
    // The rows from here send a key to one list, written as "list:keys".
    QTest::newRow("Ctrl+Right includes selected")
        << abcd << QStringList{} << none << true << L{0} << L{} << "left:Ctrl+Right" << QStringList{"B", "C", "D"}
        << QStringList{"A"} << L{0} << L{};
    QTest::newRow("Alt+Right includes all")
        << abcd << QStringList{} << none << true << L{0} << L{} << "left:Alt+Right" << QStringList{} << abcd << L{}
        << L{};
    // An extra Shift stops the combination from acting as a shortcut.
    QTest::newRow("Ctrl+Shift+Right is not a shortcut")
        << abcd << QStringList{} << none << true << L{0} << L{} << "left:Ctrl+Shift+Right" << abcd
        << QStringList{} << L{0} << L{};
    // Including keys only act in the left list.
    QTest::newRow("Ctrl+Right in the right list does nothing")
        << QStringList{} << QStringList{"A"} << none << true << L{} << L{0} << "right:Ctrl+Right" << QStringList{}
        << QStringList{"A"} << L{} << L{0};
    QTest::newRow("Alt+Right with the left list empty does nothing")
        << QStringList{} << QStringList{"A"} << none << true << L{} << L{} << "left:Alt+Right" << QStringList{}
        << QStringList{"A"} << L{} << L{};
    // C, the right list's row 1, goes left between A and C... that is, the left list becomes A, C
    // and the right list keeps B, selected at row 0.
    QTest::newRow("Ctrl+Left excludes selected")
        << QStringList{"A"} << QStringList{"B", "C"} << none << true << L{} << L{1} << "right:Ctrl+Left"
        << QStringList{"A", "C"} << QStringList{"B"} << L{} << L{0};
    QTest::newRow("Alt+Left excludes all")
        << QStringList{"A"} << QStringList{"B", "C"} << none << true << L{} << L{} << "right:Alt+Left"
        << QStringList{"A", "B", "C"} << QStringList{} << L{} << L{};
    QTest::newRow("Ctrl+Down moves in an unsorted list")
        << abcd << QStringList{} << none << true << L{1} << L{} << "left:Ctrl+Down" << QStringList{"A", "C", "B", "D"}
        << QStringList{} << L{2} << L{};
    QTest::newRow("Ctrl+Up in the right list")
        << QStringList{} << QStringList{"X", "Y"} << none << true << L{} << L{1} << "right:Ctrl+Up" << QStringList{}
        << QStringList{"Y", "X"} << L{} << L{0};
    QTest::newRow("Ctrl+Up in a sorted list does not move")
        << abcd << QStringList{} << both << true << L{2} << L{} << "left:Ctrl+Up" << abcd << QStringList{} << L{2}
        << L{};
  }
  void moves() {
    QFETCH(QStringList, left);
    QFETCH(QStringList, right);
    QFETCH(int, sorted);
    QFETCH(bool, moveOnly);
    QFETCH(QList<int>, leftSel);
    QFETCH(QList<int>, rightSel);
    QFETCH(QString, action);
    QFETCH(QStringList, expLeft);
    QFETCH(QStringList, expRight);
    QFETCH(QList<int>, expLeftSel);
    QFETCH(QList<int>, expRightSel);

    TDualList list;
    // The sort mode is set before the items so that unsorted rows keep their given order.
    list.SetSortedLists(static_cast<TDualList::TSortedLists>(sorted));
    list.SetMoveOnly(moveOnly);
    list.SetItemsLeft(Items(left));
    list.SetItemsRight(Items(right));
    // Spies are created only after setup, so changes made while filling and selecting do not
    // count.
    Select(list.ListLeft(), leftSel);
    Select(list.ListRight(), rightSel);
    QSignalSpy leftChanges(&list, &TDualList::ChangeLeft);
    QSignalSpy rightChanges(&list, &TDualList::ChangeRight);

    static const QHash<QString, TDualList::TDualButton> buttons = {
        {"IncludeSelected", TDualList::dbIncludeSelected}, {"IncludeAll", TDualList::dbIncludeAll},
        {"ExcludeAll", TDualList::dbExcludeAll},           {"ExcludeSelected", TDualList::dbExcludeSelected},
        {"MoveUp", TDualList::dbMoveUp},                   {"MoveDown", TDualList::dbMoveDown}};
    if (buttons.contains(action)) {
      QToolButton* button = list.Button(buttons[action]);
      // click() does nothing on a disabled button. In that case the move method is called
      // directly, to prove it also leaves the lists untouched.
      if (button->isEnabled())
        button->click();
      else
        action == "MoveUp" ? list.MoveUp() : list.MoveDown();  // must do nothing either way
    } else {
      // "left:Ctrl+Right" splits into the list to act on and the key text. QKeySequence parses
      // that text, and its first combination supplies the key and modifiers.
      const QStringList parts = action.split(':');
      TDualListBox* box = parts[0] == "left" ? list.ListLeft() : list.ListRight();
      const QKeySequence seq(parts[1]);
      const QKeyCombination combo = seq[0];
      QKeyEvent press(QEvent::KeyPress, combo.key(), combo.keyboardModifiers());
      // The press goes straight to the list widget, so the list does not need keyboard focus.
      QApplication::sendEvent(box, &press);
    }

    QCOMPARE(list.TextsLeft(), expLeft);
    QCOMPARE(list.TextsRight(), expRight);
    QCOMPARE(list.ListLeft()->SelectedRows(), expLeftSel);
    QCOMPARE(list.ListRight()->SelectedRows(), expRightSel);
    // Objects travel with their texts.
    for (const TDualListItem& item : list.ItemsLeft() + list.ItemsRight())
      QCOMPARE(item.Object.toString(), item.Text.toLower());
    // Buttons follow the contents.
    QCOMPARE(list.Button(TDualList::dbIncludeAll)->isEnabled(), !expLeft.isEmpty());
    QCOMPARE(list.Button(TDualList::dbExcludeAll)->isEnabled(), !expRight.isEmpty());
    // A change of the right list is always reported when its contents changed.
    if (expRight != right) QVERIFY(rightChanges.count() >= 1);
    if (expLeft != left) QVERIFY(leftChanges.count() >= 1);
    // Nothing done, nothing reported (a move reports its list even when the
    // items were already at the end).
    if (expLeft == left && expRight == right && expLeftSel == leftSel && expRightSel == rightSel &&
        !action.startsWith("Move")) {
      QCOMPARE(leftChanges.count(), 0);
      QCOMPARE(rightChanges.count(), 0);
    }
  }

  void includeRaisesLeftThenRight() {
    TDualList list;
    list.SetItemsLeft(Items({"A", "B"}));
    QStringList order;
    // Each handler also checks that the reported widget is the list that changed.
    connect(&list, &TDualList::ChangeLeft, this, [&](QListWidget* sender) {
      QCOMPARE(sender, list.ListLeft());
      order << "left";
    });
    connect(&list, &TDualList::ChangeRight, this, [&](QListWidget* sender) {
      QCOMPARE(sender, list.ListRight());
      order << "right";
    });
    // Including reports left then right, and excluding reports right then left. With MoveOnly off,
    // IncludeAll leaves the left list's contents alone, so only "right" is reported.
    Select(list.ListLeft(), {0});
    list.IncludeSelected();
    Select(list.ListRight(), {0});
    list.ExcludeSelected();
    list.SetMoveOnly(false);
    list.IncludeAll();
    QCOMPARE(order, (QStringList{"left", "right", "right", "left", "right"}));
  }

  // Ctrl-clicking two items of each list: only lists that allow several
  // items keep both selected.
  void multiSelect_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("leftSelected");
    QTest::addColumn<int>("rightSelected");
    // Under single selection the second Ctrl-click replaces the first, so a count of 1 remains.
    QTest::newRow("none") << int(TDualList::msNone) << 1 << 1;
    QTest::newRow("both") << int(TDualList::msBoth) << 2 << 2;
    QTest::newRow("left") << int(TDualList::msLeft) << 2 << 1;
    QTest::newRow("right") << int(TDualList::msRight) << 1 << 2;
  }
  void multiSelect() {
    QFETCH(int, mode);
    QFETCH(int, leftSelected);
    QFETCH(int, rightSelected);
    TDualList list;
    list.SetMoveButtons(TDualList::mbnNone);  // entering a list keeps the other's selection
    list.SetMultiSelect(static_cast<TDualList::TMultiSelect>(mode));
    list.SetItemsLeft(Items({"A", "B", "C"}));
    list.SetItemsRight(Items({"X", "Y", "Z"}));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    for (TDualListBox* box : {list.ListLeft(), list.ListRight()}) {
      for (int row : {0, 2}) {
        const QPoint at = box->visualItemRect(box->item(row)).center();
        // Rows 0 and 2 are Ctrl-clicked, first in the left list and then in the right.
        QTest::mouseClick(box->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
      }
    }
    QCOMPARE(list.ListLeft()->SelectedRows().size(), leftSelected);
    QCOMPARE(list.ListRight()->SelectedRows().size(), rightSelected);
  }

  void enteringAListClearsTheOther() {
    TDualList list;
    list.SetItemsLeft(Items({"A", "B"}));
    list.SetItemsRight(Items({"X", "Y"}));
    Select(list.ListLeft(), {1});
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    const QPoint at = list.ListRight()->visualItemRect(list.ListRight()->item(0)).center();
    // With the default move buttons, a click in the right list clears the left list's selection.
    QTest::mouseClick(list.ListRight()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(list.ListLeft()->SelectedRows().isEmpty());
    QCOMPARE(list.ListRight()->SelectedRows(), QList<int>{0});
  }

  void sortingChangesRaiseTheirEvent() {
    TDualList list;
    list.SetItemsLeft(Items({"b", "A", "c"}));
    // The default sorting orders b, A, c as A, b, c, ignoring case.
    QCOMPARE(list.TextsLeft(), (QStringList{"A", "b", "c"}));
    QSignalSpy left(&list, &TDualList::ChangeLeft);
    QSignalSpy right(&list, &TDualList::ChangeRight);
    // Changing from both to right-only unsorts only the left list, so only ChangeLeft is raised.
    list.SetSortedLists(TDualList::slRight);
    QCOMPARE(left.count(), 1);
    QCOMPARE(right.count(), 0);
    // Switching to none now unsorts the right list: one ChangeRight is raised even though that
    // list is empty, and the left list raises nothing more.
    list.SetSortedLists(TDualList::slNone);
    QCOMPARE(left.count(), 1);
    QCOMPARE(right.count(), 1);
    // Unsorted: two items in one list are enough for the move buttons.
    QVERIFY(list.Button(TDualList::dbMoveUp)->isEnabled());
    // Now that the lists are unsorted, new items keep the given order.
    list.SetItemsLeft(Items({"z", "a"}));
    QCOMPARE(list.TextsLeft(), (QStringList{"z", "a"}));
  }

  void buttonLimits() {
    TDualList list;
    list.resize(260, 240);
    // A size of 10 is refused and the old size of 25 stays; 11 is accepted.
    list.SetButtonSize(10);
    QCOMPARE(list.ButtonSize(), 25);
    list.SetButtonSize(11);
    QCOMPARE(list.ButtonSize(), 11);
    QCOMPARE(list.Button(TDualList::dbMoveDown)->size(), QSize(11, 11));
    // A space of 0 is refused and the default of 4 stays.
    list.SetButtonSpace(0);
    QCOMPARE(list.ButtonSpace(), 4);
    // Too tall for six buttons, but four fit once the move buttons go.
    list.SetButtonSize(40);
    QCOMPARE(list.ButtonSize(), 11);
    list.SetMoveButtons(TDualList::mbnNone);
    QVERIFY(list.Button(TDualList::dbMoveUp)->isHidden());
    list.SetButtonSize(40);
    QCOMPARE(list.ButtonSize(), 40);
    // Six such buttons no longer fit: the move buttons cannot come back.
    list.SetMoveButtons(TDualList::mbnBoth);
    QCOMPARE(list.MoveButtons(), TDualList::mbnNone);
  }

  void hintsReplaceOnlyWhatIsGiven() {
    TDualList list;
    // Nine hints are given, but only eight are kept: the two lists, then the six buttons in enum
    // order. The extra one is dropped.
    list.SetHints({"L", "R", "In", "All in", "Out", "All out", "Up", "Down", "ignored"});
    QCOMPARE(list.Hints().size(), 8);
    QCOMPARE(list.Button(TDualList::dbExcludeAll)->toolTip(), QStringLiteral("All out"));
    // A shorter list replaces only the leading hints; the right list keeps "R".
    list.SetHints({"Left only"});
    QCOMPARE(list.ListLeft()->toolTip(), QStringLiteral("Left only"));
    QCOMPARE(list.ListRight()->toolTip(), QStringLiteral("R"));
  }

  void glyphsCountTheirPictures() {
    TDualList list;
    // A 48 by 16 picture counts as 48 / 16 = 3 glyphs, where the default pictures have 2.
    QPixmap three(48, 16);
    three.fill(Qt::red);
    list.SetGlyphMoveUp(three);
    QCOMPARE(list.NumGlyphs(TDualList::dbMoveUp), 3);
    // An unknown glyph name yields a null pixmap.
    QVERIFY(DualListGlyph(QStringLiteral("NOSUCH")).isNull());
  }

  void dragToTheOtherListInsertsUnderThePointer() {
    TDualList list;
    list.resize(300, 240);
    list.SetSortedLists(TDualList::slNone);
    list.SetItemsLeft(Items({"A", "B", "C"}));
    list.SetItemsRight(Items({"X", "Y"}));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    TDualListBox* left = list.ListLeft();
    TDualListBox* right = list.ListRight();
    // The press is on B in the left list; the drop point is the centre of Y in the right list.
    const QPoint pressAt = left->visualItemRect(left->item(1)).center();
    const QPoint overY = right->visualItemRect(right->item(1)).center();
    SendMouse(left, QEvent::MouseButtonPress, left->viewport(), pressAt);
    QVERIFY(left->DragArmed());
    // Moving about inside the list first starts nothing.
    SendMouse(left, QEvent::MouseMove, left->viewport(), pressAt + QPoint(5, 0));
    SendMouse(left, QEvent::MouseMove, left->viewport(), pressAt + QPoint(30, 0));
    QVERIFY(!left->Dragging());
    // Once the pointer is over the right list, dragging starts and row 1 there is marked as the
    // insert position.
    SendMouse(left, QEvent::MouseMove, right->viewport(), overY);
    QVERIFY(left->Dragging());
    QCOMPARE(right->MarkRow(), 1);
    QPixmap shot = list.grab();
    // The marked state is saved as a picture into the run's temporary directory.
    shot.save(shots_.filePath(QStringLiteral("dual_list_drag.png")));
    // The release, still sent to the left list, inserts B at the marked row before Y. It then
    // clears the mark to -1 and disarms the drag.
    SendMouse(left, QEvent::MouseButtonRelease, right->viewport(), overY);
    QCOMPARE(list.TextsLeft(), (QStringList{"A", "C"}));
    QCOMPARE(list.TextsRight(), (QStringList{"X", "B", "Y"}));
    QCOMPARE(right->MarkRow(), -1);
    QVERIFY(!left->DragArmed());
  }

  void dragWithinAListMovesTheBlock() {
    TDualList list;
    list.resize(300, 240);
    list.SetSortedLists(TDualList::slNone);
    list.SetItemsLeft(Items({"A", "B", "C", "D"}));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    TDualListBox* left = list.ListLeft();
    Select(left, {0, 1});
    const QPoint pressAt = left->visualItemRect(left->item(1)).center();
    // Pressing on a selected item keeps the rest of the selection.
    SendMouse(left, QEvent::MouseButtonPress, left->viewport(), pressAt);
    QCOMPARE(left->SelectedRows(), (QList<int>{0, 1}));
    // Out of the list, then back in over D: the block goes before D.
    SendMouse(left, QEvent::MouseMove, left->viewport(), QPoint(-20, pressAt.y()));
    QVERIFY(left->Dragging());
    // Coming back over D drops the A and B block in front of D, with no release needed. The moved
    // rows stay selected and the drag ends.
    SendMouse(left, QEvent::MouseMove, left->viewport(), left->visualItemRect(left->item(3)).center());
    QCOMPARE(list.TextsLeft(), (QStringList{"C", "A", "B", "D"}));
    QCOMPARE(left->SelectedRows(), (QList<int>{1, 2}));
    QVERIFY(!left->Dragging());
  }

  // Both lists are sorted by default, so the same gesture that reorders an unsorted list changes
  // nothing here.
  void sortedListRefusesItsOwnDrag() {
    TDualList list;
    list.SetItemsLeft(Items({"A", "B", "C"}));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    TDualListBox* left = list.ListLeft();
    const QPoint pressAt = left->visualItemRect(left->item(0)).center();
    SendMouse(left, QEvent::MouseButtonPress, left->viewport(), pressAt);
    SendMouse(left, QEvent::MouseMove, left->viewport(), QPoint(-20, pressAt.y()));
    SendMouse(left, QEvent::MouseMove, left->viewport(), left->visualItemRect(left->item(2)).center());
    QCOMPARE(list.TextsLeft(), (QStringList{"A", "B", "C"}));
  }

  void ownerDrawIsForwarded() {
    TDualList list;
    list.SetItemsRight(Items({"X", "Y"}));
    QStringList drawn;
    list.OnDrawRightItem = [&](QListWidget* box, int index, QPainter*, const QRect&, QStyle::State) {
      QCOMPARE(box, list.ListRight());
      drawn << box->item(index)->text();
    };
    // Owner-draw style hands each right-list item's painting to OnDrawRightItem.
    list.SetStyleRight(TDualList::lbOwnerDrawFixed);
    // grab() renders the widget without showing it, which is enough to call the handler for both
    // items.
    list.grab();
    QVERIFY(drawn.contains("X") && drawn.contains("Y"));
  }

  void screenshot() {
    TDualList list;
    list.resize(320, 220);
    // Only the left list is sorted, so the right list keeps CustNo before Company.
    list.SetSortedLists(TDualList::slLeft);
    list.SetItemsLeft(Items({"Name", "City", "Country", "Phone"}));
    list.SetItemsRight(Items({"CustNo", "Company"}));
    Select(list.ListLeft(), {1});
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QVERIFY(list.grab().save(shots_.filePath(QStringLiteral("dual_list.png"))));
  }

 private:
  // QTemporaryDir removes itself, with the saved pictures, when the test object is destroyed.
  QTemporaryDir shots_;  // pictures of the lists, this run's own
};

// Creates the application and runs each test slot; the moc include is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(DualListTest)
#include "dual_list_test.moc"
