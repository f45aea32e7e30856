#pragma once

#include "core/codes.h"

// Shape of the composer grid for one code mode.
struct TGridShape {
    int cols = 0, rows = 0, fixedCols = 0, fixedRows = 0;
    int colWidth = 0, rowHeight = 16, width = 0, height = 0;
    bool operator==(const TGridShape &) const = default;
};
[[nodiscard]] TGridShape GridShape(qint16 mode);

// Text of cell (col, row) of the grid for `mode` (headers included).
[[nodiscard]] QString GridCellText(const TNameTables &tables, qint16 mode, int col, int row);

// Code of body cell (col, row): Col*16+Row, -17 for cmKeyboard/cmAscii,
// +15 for cmCardChar, modulo 256.
[[nodiscard]] quint8 GridCellCode(qint16 mode, int col, int row);

// Whether (col, row) is the code-0 cell of `mode` (picking it does nothing).
[[nodiscard]] bool IsCodeZeroCell(qint16 mode, int col, int row);

// The composer's pick/clear arithmetic on the exchange area, apart from the
// widgets. code_pos is the insertion position. A code_max outside 0..20 is
// taken as the nearest of those, so nothing is written outside code_buf.
enum class TPickResult { Picked, Ignored, Full };
[[nodiscard]] qint16
ComposeStart(TCodeArea &area); // writes code_buf[code_max] = 0, returns code_pos
[[nodiscard]] TPickResult ComposePick(TCodeArea &area, qint16 &code_pos, const QString &cellText,
                                      int col, int row);
void ComposeClear(TCodeArea &area, qint16 &code_pos);
