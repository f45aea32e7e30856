#pragma once

#include "core/codes.h"

#include <QListWidget>

// A code-string field: a one-line list box whose only item shows a stored
// code sequence. A double-click or Enter asks for the composer (activated);
// gaining the focus selects the line, losing it deselects it.
class TCodeField : public QListWidget
{
    Q_OBJECT
public:
    explicit TCodeField(QWidget *parent = nullptr);

    [[nodiscard]] QString text() const;
    void setText(const QString &text);

signals:
    void editRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};
