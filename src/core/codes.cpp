/*
 * Turns one-byte codes into names such as "[Up] ". BuildNameTables() has to fill the tables first;
 * CodeName() then looks a code up by mode, CellName() strips the brackets from the result, and
 * RenderCodes() strings the names of a whole buffer together.
 */
#include "core/codes.h"

namespace {

// "[" + name + "] ", made in one piece: the tables are built at every start.
QString Bracketed(QLatin1StringView name)
{
    QString text(name.size() + 3, Qt::Uninitialized);
    QChar *out = text.data();
    *out++ = u'[';
    for (char c : name)
        *out++ = QLatin1Char(c);
    *out++ = u']';
    *out = u' ';
    return text;
}

// Indexed by code. Entry 0 is null and is never read, since the building loop starts at 1.
const char *const kKeyLiterals[33] = {
    nullptr, "Insert", "Delete", "Home", "End", "Up",  "Down", "Left", "BS", "Tab", "",
    "Right", "PgUp",   "Enter",  "PgDn", "F1",  "F2",  "F3",   "F4",   "F5", "F6",  "F7",
    "F8",    "F9",     "F10",    "F11",  "F12", "Esc", "Exec", "Send", "",   "",    "Space"};

const char *const kAsciiLiterals[33] = {
    nullptr, "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",    "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN",   "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "Space"};

const QString kUnknown = QStringLiteral("[???] ");

} // namespace

void BuildNameTables(TNameTables &t)
{
    for (int i = 1; i <= 32; ++i) {
        t.key_names[i] = Bracketed(QLatin1StringView(kKeyLiterals[i]));
        t.ascii_names[i] = Bracketed(QLatin1StringView(kAsciiLiterals[i]));
    }
    for (int i = 33; i <= 126; ++i) {
        const char c = char(i);
        t.key_names[i] = Bracketed(QLatin1StringView(&c, 1));
        t.ascii_names[i] = t.key_names[i];
    }
    t.key_names[127] = Bracketed(QLatin1StringView("Delay"));
    t.ascii_names[127] = Bracketed(QLatin1StringView("DEL"));
    char ctrl[] = "Ctrl-?";
    for (int i = 128; i <= 159; ++i) {
        // 128 - 64 = 64 is '@', 129 gives 'A' and 159 gives '_', so the names run from Ctrl-@ to
        // Ctrl-_.
        ctrl[5] = char(i - 64);
        t.key_names[i] = Bracketed(QLatin1StringView(ctrl));
    }
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 1; i <= 255; ++i) {
        const char hex[2] = {digits[i >> 4], digits[i & 15]};
        t.scan_names[i] = Bracketed(QLatin1StringView(hex, 2));
    }
}

QString CodeName(const TNameTables &t, qint16 mode, quint8 code)
{
    // The ranges keep the lookup to entries that were filled; code 0 is unknown in each mode. In a
    // mode not named here only 32 to 95 have names, taken from the keyboard table.
    switch (mode) {
    case cmKeyboard:
        return code >= 1 && code <= 159 ? t.key_names[code] : kUnknown;
    case cmAscii:
        return code >= 1 && code <= 127 ? t.ascii_names[code] : kUnknown;
    case cmScanCode:
        return code >= 1 ? t.scan_names[code] : kUnknown;
    default:
        return code >= 32 && code <= 95 ? t.key_names[code] : kUnknown;
    }
}

QString CellName(const TNameTables &t, qint16 mode, quint8 code)
{
    if (code == 0)
        return mode == cmScanCode ? QStringLiteral("00") : QString();
    const QString name = CodeName(t, mode, code);
    // Takes off one character in front and two behind: "[Up] " has 5, so mid(1, 2) gives "Up".
    return name.mid(1, name.size() - 3);
}

void RenderCodes(const TNameTables &t, TCodeArea &a)
{
    QString text;
    // The text ends at code_max, at the end of the buffer or at the first zero byte, whichever
    // comes first.
    const int n = qMin<int>(a.code_max, int(a.code_buf.size()));
    for (int i = 0; i < n; ++i) {
        const quint8 c = a.code_buf[i];
        if (c == 0)
            break;
        text += CodeName(t, a.code_mode, c);
        // The limit counts characters, so the cut can fall inside a name.
        if (text.size() > kMaxCodeText)
            text.truncate(kMaxCodeText);
    }
    a.code_text = text;
}
