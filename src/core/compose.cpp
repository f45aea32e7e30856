#include "core/compose.h"

namespace {

// Modes other than the three named ones are card characters, as in CodeName.
qint16 GridMode(qint16 mode)
{
    return mode == cmKeyboard || mode == cmAscii || mode == cmScanCode ? mode : cmCardChar;
}

QString Hex2(int value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// The slots the composer may fill: code_max, kept inside code_buf so that the
// terminator written at code_buf[code_max] always lands in the buffer.
int SlotLimit(const TCodeArea &area)
{
    return qBound(0, int(area.code_max), int(area.code_buf.size()) - 1);
}

} // namespace

TGridShape GridShape(qint16 mode)
{
    switch (GridMode(mode)) {
    case cmKeyboard:
        return {11, 17, 1, 1, 40, 16, 452, 290};
    case cmAscii:
        return {9, 17, 1, 1, 40, 16, 370, 290};
    case cmScanCode:
        return {16, 16, 0, 0, 24, 16, 401, 273};
    default:
        return {5, 17, 1, 1, 40, 16, 206, 290};
    }
}

QString GridCellText(const TNameTables &tables, qint16 mode, int col, int row)
{
    const TGridShape shape = GridShape(mode);
    if (col < 0 || row < 0 || col >= shape.cols || row >= shape.rows)
        return {};
    if (shape.fixedCols > 0 && shape.fixedRows > 0) {
        if (col == 0 && row == 0)
            return {};
        if (row == 0) // the high four bits of the column's codes
            return Hex2(GridCellCode(mode, col, 1));
        if (col == 0)
            return Hex2(row - 1);
    }
    return CellName(tables, GridMode(mode), GridCellCode(mode, col, row));
}

quint8 GridCellCode(qint16 mode, int col, int row)
{
    int code = col * 16 + row;
    switch (GridMode(mode)) {
    case cmKeyboard:
    case cmAscii:
        code -= 17;
        break;
    case cmScanCode:
        break;
    default:
        code += 15;
        break;
    }
    return quint8(code & 0xFF);
}

bool IsCodeZeroCell(qint16 mode, int col, int row)
{
    switch (GridMode(mode)) {
    case cmKeyboard:
    case cmAscii:
        return col == 1 && row == 1;
    case cmScanCode:
        return col == 0 && row == 0;
    default:
        return false;
    }
}

qint16 ComposeStart(TCodeArea &area)
{
    const int limit = SlotLimit(area);
    area.code_buf[limit] = 0;
    int pos = 0;
    while (area.code_buf[pos] != 0)
        ++pos;
    return qint16(pos);
}

TPickResult ComposePick(TCodeArea &area, qint16 &code_pos, const QString &cellText, int col,
                        int row)
{
    if (IsCodeZeroCell(area.code_mode, col, row))
        return TPickResult::Ignored;
    // A position outside the slots counts as full, so nothing is written there.
    if (code_pos < 0 || code_pos >= SlotLimit(area))
        return TPickResult::Full;
    area.code_text =
        (area.code_text + QLatin1Char('[') + cellText + QLatin1String("] ")).left(kMaxCodeText);
    area.code_buf[code_pos] = GridCellCode(area.code_mode, col, row);
    ++code_pos;
    area.code_buf[code_pos] = 0;
    return TPickResult::Picked;
}

void ComposeClear(TCodeArea &area, qint16 &code_pos)
{
    code_pos = 0;
    area.code_buf[0] = 0;
    area.code_text.clear();
}
