#pragma once
// The zoom effect played while eye candy is on: a rectangle grows from the
// centre of the control's surroundings to the control (Opening), or shrinks
// back to that centre.
class QWidget;

void AnimateWindowZoom(QWidget* control, bool opening);
