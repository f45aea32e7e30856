#include "ui/codes.h"

#include <QKeyEvent>
#include <QMouseEvent>

TCodeField::TCodeField(QWidget *parent) : QListWidget(parent)
{
    addItem(QStringLiteral("list"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setToolTip(QStringLiteral("Double Click to Configure"));
    // The tool tip names the mouse only; a screen reader also says how to get
    // there from the keyboard.
    setAccessibleDescription(QStringLiteral("Double-click or press Enter to open the key picker."));
    item(0)->setSizeHint(QSize(0, kLineHeight));
}

QString TCodeField::text() const { return item(0)->text(); }

void TCodeField::setText(const QString &text) { item(0)->setText(text); }

void TCodeField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit editRequested();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void TCodeField::mouseDoubleClickEvent(QMouseEvent *event)
{
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit editRequested();
}

void TCodeField::mousePressEvent(QMouseEvent *event)
{
    QListWidget::mousePressEvent(event);
    // A click that lands beside the line (a list box clears its selection
    // then) still leaves the field with its line highlighted.
    if (hasFocus())
        highlightLine();
}

void TCodeField::resizeEvent(QResizeEvent *event)
{
    QListWidget::resizeEvent(event);
    // The line fills the box, so the whole box shows the highlight.
    const int height = qMax(kLineHeight, viewport()->height());
    if (item(0)->sizeHint().height() != height)
        item(0)->setSizeHint(QSize(0, height));
}

void TCodeField::highlightLine()
{
    setCurrentRow(0);
    item(0)->setSelected(true);
}

void TCodeField::focusInEvent(QFocusEvent *event)
{
    QListWidget::focusInEvent(event);
    highlightLine();
}

void TCodeField::focusOutEvent(QFocusEvent *event)
{
    QListWidget::focusOutEvent(event);
    // Only a move to another control counts; the line stays highlighted while
    // another window (the composer it opened, a menu) is active.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    clearSelection();
    setCurrentRow(-1);
}
