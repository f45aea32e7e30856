#pragma once

#include <functional>

class QRect;
class QWidget;

// Calls `fit` as soon as the window system has put its frame around the
// top-level `window` (at once if it has one already), and again whenever the
// frame's size changes. Where a window goes depends on the size of its frame,
// which is known only after it is shown.
void WhenFramed(QWidget *window, std::function<void()> fit);

// Puts `window`, frame included, in the middle of the free area of its screen
// (or of the screen of `anchor`), now and again once its frame is known.
void PlaceInMiddle(QWidget *window, const QWidget *anchor = nullptr);
