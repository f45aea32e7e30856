#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

// Code modes: which codes a field admits and which table names them.
inline constexpr qint16 cmKeyboard = 1; // 1..159, key_names
inline constexpr qint16 cmAscii = 2;    // 1..127, ascii_names
inline constexpr qint16 cmScanCode = 3; // 1..255, scan_names
inline constexpr qint16 cmCardChar = 4; // 32..95, key_names

// Display names, indexed from 1 (entry 0 is unused and empty). Each entry is
// "[" + name + "] ".
struct TNameTables {
    std::array<QString, 160> key_names;
    std::array<QString, 128> ascii_names;
    std::array<QString, 256> scan_names;
    bool operator==(const TNameTables &) const = default;
};

void BuildNameTables(TNameTables &tables);

// The exchange area through which one code sequence passes between a field,
// RenderCodes and the composer.
struct TCodeArea {
    std::array<quint8, 21> code_buf{};
    QString code_text;
    qint16 code_mode = cmKeyboard;
    qint16 code_max = 0;
    bool operator==(const TCodeArea &) const = default;
};

inline constexpr int kMaxCodeText = 255;

// Renders code_buf[0 .. code_max-1] (stopping at the first zero) into code_text.
void RenderCodes(const TNameTables &tables, TCodeArea &area);

// The bracketed name of one non-zero code in `mode`, "[???] " outside the mode.
[[nodiscard]] QString CodeName(const TNameTables &tables, qint16 mode, quint8 code);

// The name of `code` as a composer cell shows it: without brackets and blank.
[[nodiscard]] QString CellName(const TNameTables &tables, qint16 mode, quint8 code);

// Code mode of the interface fields: KBD Wedge -> cmKeyboard, or cmScanCode
// with direct scan codes; RS232 -> cmAscii.
[[nodiscard]] constexpr qint16 InterfaceCodeMode(bool kbdWedge, bool directScan)
{
    return kbdWedge ? (directScan ? cmScanCode : cmKeyboard) : cmAscii;
}
