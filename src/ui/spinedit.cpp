#include "ui/spinedit.h"

namespace {

// Digits only, few enough that the value cannot overflow.
bool IsTypedNumber(const QString &text)
{
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (QChar c : text)
        if (!c.isDigit() || c.unicode() > 0x7F)
            return false;
    return true;
}

} // namespace

TSpinEdit::TSpinEdit(int maximum, QWidget *parent) : QSpinBox(parent)
{
    setRange(0, maximum);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    setAccelerated(true);
}

QValidator::State TSpinEdit::validate(QString &input, int &pos) const
{
    const QValidator::State state = QSpinBox::validate(input, pos);
    // QSpinBox refuses the keystroke that takes a number past the maximum, so
    // "300" would become "30"; keep it as typed and correct it on leaving.
    if (state == QValidator::Invalid && IsTypedNumber(input.trimmed()))
        return QValidator::Intermediate;
    return state;
}

void TSpinEdit::fixup(QString &input) const
{
    bool ok = false;
    const int value = input.trimmed().toInt(&ok);
    input = QString::number(qBound(minimum(), ok ? value : 0, maximum()));
}
