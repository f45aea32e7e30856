#pragma once

#include <QSpinBox>

// A spin edit of the program's forms (0 to `maximum`). Typing is not cut at the
// maximum: the digits typed stand until the field is left (or Enter pressed),
// and then a number beyond the range is brought back into it and text that is
// not a number reads as 0.
class TSpinEdit : public QSpinBox
{
    Q_OBJECT
public:
    explicit TSpinEdit(int maximum, QWidget *parent = nullptr);

    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
};
