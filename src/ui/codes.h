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

    // The least height of the line, in pixels.
    static constexpr int kLineHeight = 20;

    [[nodiscard]] QString text() const;
    void setText(const QString &text);

signals:
    void editRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void highlightLine();
};
