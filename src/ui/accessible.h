#pragma once

class QWidget;

// Gives the labelled controls of `window` the text of their label as the
// accessible name a screen reader says (Qt says a drop-down list's current
// item, and nothing for a list box), and a list box or grid without a label
// the title of the group box around it, else the window's title. Call it once
// the window's controls and labels are made.
void NameControls(QWidget *window);
