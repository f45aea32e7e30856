#include "ui/codes.h"

#include <QKeyEvent>

TCodeField::TCodeField(QWidget *parent) : QListWidget(parent)
{
    addItem(QStringLiteral("list"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setToolTip(QStringLiteral("Double Click to Configure"));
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
    emit editRequested();
}

void TCodeField::focusInEvent(QFocusEvent *event)
{
    QListWidget::focusInEvent(event);
    setCurrentRow(0);
    item(0)->setSelected(true);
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
