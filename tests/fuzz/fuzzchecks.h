#pragma once

// Properties that must hold for any outside bytes: setup-file text and the
// reader's replies. Shared by the libFuzzer targets and tst_fuzzregressions,
// which replays the corpus and every input a fuzzer ever broke the code with.
// Each check returns an empty string when all holds, else what failed.

#include "core/link.h"
#include "core/setupfile.h"
#include "core/textsetup.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

namespace fuzzchecks {

inline int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

inline QString Printable(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.left(60).toPercentEncoding(" $+-"));
}

// One value by the reading rules, taken whole (the program's reader takes it
// digit by digit): optional sign, then decimal digits in the signed 32-bit
// range, or '$' and hex digits of up to 32 bits; the low 8 bits count.
inline std::optional<quint8> ReferenceValue(QByteArray token)
{
    bool negative = false;
    if (token.startsWith('+') || token.startsWith('-')) {
        negative = token.at(0) == '-';
        token.remove(0, 1);
    }
    const bool hex = token.startsWith('$');
    if (hex)
        token.remove(0, 1);
    if (token.isEmpty())
        return std::nullopt;
    for (char c : token) {
        const int d = HexValue(c);
        if (d < 0 || (!hex && d > 9))
            return std::nullopt;
    }
    qsizetype zeros = 0;
    while (zeros < token.size() - 1 && token.at(zeros) == '0')
        ++zeros;
    token.remove(0, zeros);
    if (token.size() > (hex ? 8 : 10))
        return std::nullopt;
    const quint64 magnitude = token.toULongLong(nullptr, hex ? 16 : 10);
    const quint64 limit = hex ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
    if (magnitude > limit)
        return std::nullopt;
    return quint8(negative ? 0 - magnitude : magnitude);
}

struct TReference {
    TFileResult result;
    TConfigImage image {};
    bool closed = false; // 80 values read or the end mark met: later text is never looked at
};

// The reading rules on the whole text at once: cut at 0x1A, split at runs of
// 0x00..0x20, the first 80 tokens only.
inline TReference ReferenceParse(const QByteArray &text)
{
    TReference ref;
    QByteArray body = text;
    if (const qsizetype end = body.indexOf('\x1A'); end >= 0) {
        body.truncate(end);
        ref.closed = true;
    }
    int count = 0;
    qsizetype i = 0;
    while (count < kImageSize) {
        while (i < body.size() && quint8(body.at(i)) <= 0x20)
            ++i;
        if (i == body.size())
            break;
        qsizetype j = i;
        while (j < body.size() && quint8(body.at(j)) > 0x20)
            ++j;
        const std::optional<quint8> value = ReferenceValue(body.mid(i, j - i));
        if (!value) {
            ref.result = {false, QStringLiteral("Invalid numeric input")};
            ref.closed = true;
            return ref;
        }
        ref.image[count++] = *value;
        i = j;
    }
    if (count == kImageSize)
        ref.closed = true;
    return ref;
}

inline TConfigImage Sentinel()
{
    TConfigImage image;
    image.fill(0xA5);
    return image;
}

inline QString CompareParse(const char *what, const QByteArray &text, const TFileResult &result,
    const TConfigImage &image, const TReference &ref)
{
    if (result != ref.result)
        return QStringLiteral("%1: result \"%2\" instead of \"%3\" for \"%4\"")
            .arg(QLatin1String(what), result.error, ref.result.error, Printable(text));
    if (image != (ref.result.ok ? ref.image : Sentinel()))
        return QStringLiteral("%1: wrong image for \"%2\"")
            .arg(QLatin1String(what), Printable(text));
    return {};
}

// `scratch`: a file the check may write, to run ReadSetupFile over the same
// text with a read boundary inside it (empty: skip that part).
inline QString CheckSetupText(const QByteArray &text, const QString &scratch = QString())
{
    const TReference ref = ReferenceParse(text);

    TConfigImage image = Sentinel();
    const TFileResult result = ParseSetupText(text, image);
    if (QString p = CompareParse("ParseSetupText", text, result, image, ref); !p.isEmpty())
        return p;

    // Nothing after the 80th value or the end mark is read; anything else
    // takes in the next token.
    TConfigImage more = Sentinel();
    const TFileResult moreResult = ParseSetupText(text + " x", more);
    if (ref.closed ? (moreResult != result || more != image) : moreResult.ok)
        return QStringLiteral("a bad token after the text was judged wrongly for \"%1\"")
            .arg(Printable(text));

    // The writer's text for an image made of the input reads back as that image.
    TConfigImage written {};
    for (int i = 0; i < kImageSize && i < text.size(); ++i)
        written[i] = quint8(text.at(i));
    const QByteArray form = SetupText(written);
    TConfigImage back = Sentinel();
    if (!ParseSetupText(form, back).ok || back != written)
        return QStringLiteral("SetupText does not read back for \"%1\"").arg(Printable(text));
    if (form.count("\r\n") != 10 || !form.endsWith("\r\n") || form.count(' ') != kImageSize)
        return QStringLiteral("SetupText is not 10 lines of 8 values for \"%1\"")
            .arg(Printable(text));

    if (!scratch.isEmpty()) {
        // Leading blanks change nothing; they put a 64 KiB read boundary at
        // a place in the text chosen by its first byte.
        const qsizetype into = text.isEmpty() ? 0 : quint8(text.at(0)) % (text.size() + 1);
        const QByteArray padded = QByteArray(64 * 1024 - into, ' ') + text;
        QFile file(scratch);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(padded) != padded.size())
            return QStringLiteral("cannot write the scratch file %1").arg(scratch);
        file.close();
        TConfigImage fromFile = Sentinel();
        const TFileResult fileResult = ReadSetupFile(scratch, fromFile);
        if (QString p = CompareParse("ReadSetupFile", text, fileResult, fromFile, ref);
            !p.isEmpty())
            return p;
    }
    return {};
}

inline QByteArray Hex2(int value)
{
    static const char digits[] = "0123456789ABCDEF";
    const char two[] = {digits[(value >> 4) & 15], digits[value & 15]};
    return QByteArray(two, 2);
}

inline QString CheckReply(const QByteArray &reply)
{
    const QString shown = Printable(reply);
    if (JudgeOK(reply) != (reply == "OK\r"))
        return QStringLiteral("JudgeOK wrong for \"%1\"").arg(shown);
    if (JudgeProbe(reply) != (reply == "ERROR\r"))
        return QStringLiteral("JudgeProbe wrong for \"%1\"").arg(shown);

    const int value = JudgeHex(reply);
    if (value < -1 || value > 255)
        return QStringLiteral("JudgeHex out of range (%1) for \"%2\"").arg(value).arg(shown);
    int expected = -1;
    if (reply.size() == 3 && reply.at(2) == '\r' && HexValue(reply.at(0)) >= 0
        && HexValue(reply.at(1)) >= 0)
        expected = HexValue(reply.at(0)) * 16 + HexValue(reply.at(1));
    if (value != expected)
        return QStringLiteral("JudgeHex gives %1 instead of %2 for \"%3\"")
            .arg(value)
            .arg(expected)
            .arg(shown);
    if (value >= 0) {
        // Case does not matter; one character more or less does.
        if (JudgeHex(reply.toUpper()) != value || JudgeHex(reply.toLower()) != value)
            return QStringLiteral("JudgeHex depends on letter case for \"%1\"").arg(shown);
        for (const char tail : {'\r', '\n', '0', '\0'})
            if (JudgeHex(reply + tail) != -1 || JudgeHex(tail + reply) != -1)
                return QStringLiteral("JudgeHex accepts a fourth character with \"%1\"").arg(shown);
        if (JudgeHex(reply.left(2)) != -1 || JudgeHex(reply.mid(1)) != -1)
            return QStringLiteral("JudgeHex accepts a part of \"%1\"").arg(shown);
    }

    // The commands built from the first two bytes: two upper-case digits
    // each, and a reply of those digits gives the number back.
    const int address = reply.isEmpty() ? 0 : quint8(reply.at(0)) % kImageSize;
    const quint8 byte = reply.size() < 2 ? 0 : quint8(reply.at(1));
    const QByteArray read = ReadCommand(address);
    const QByteArray write = WriteCommand(address, byte);
    if (read != "8000" + Hex2(address) || write != "8200" + Hex2(address) + Hex2(byte))
        return QStringLiteral("commands for %1, %2 are \"%3\", \"%4\"")
            .arg(address)
            .arg(byte)
            .arg(QString::fromLatin1(read), QString::fromLatin1(write));
    if (JudgeHex(write.right(2) + '\r') != byte || JudgeHex(read.right(2) + '\r') != address)
        return QStringLiteral("a command's digits do not read back for %1, %2")
            .arg(address)
            .arg(byte);
    return {};
}

// A text setup (TOML or JSON, or anything else): refused with one error line
// that names the place, or read; what was read changes only the bits it
// names, and the image it makes is written out and read back exactly.
inline QString CheckTextSetup(const QByteArray &text)
{
    const QString shown = Printable(text);
    TTextError error;
    const std::optional<TTextSetup> setup =
        ParseTextSetup(text, QStringLiteral("f"), TInterface::KbdWedge, &error);
    if (!setup) {
        const QString line = error.text();
        if (error.message.isEmpty() || line.contains(QLatin1Char('\n')) || error.line < 0 ||
            error.column < 0 || !line.startsWith(QStringLiteral("f:")))
            return QStringLiteral("bad error line \"%1\" for \"%2\"").arg(line, shown);
        return {};
    }
    // Put on two different images: where they agree before, they agree
    // after, unless the setup names those bits (then both hold its value).
    TConfigImage zeros{}, ones;
    ones.fill(0xFF);
    setup->putOn(zeros);
    setup->putOn(ones);
    TConfigImage again = zeros;
    setup->putOn(again);
    if (again != zeros)
        return QStringLiteral("putting \"%1\" twice is not putting it once").arg(shown);
    if (setup->complete() != (zeros == ones))
        return QStringLiteral("complete() is wrong for \"%1\"").arg(shown);
    for (const TInterface iface : {TInterface::KbdWedge, TInterface::Rs232}) {
        const QByteArray toml = ExportToml(zeros, iface, QStringLiteral("f"));
        const std::optional<TTextSetup> back =
            ParseTextSetup(toml, QStringLiteral("f"), TInterface::KbdWedge, &error);
        if (!back || !back->complete() || back->image() != zeros)
            return QStringLiteral("the image of \"%1\" does not read back from its TOML: %2")
                .arg(shown, error.text());
    }
    return {};
}

} // namespace fuzzchecks
