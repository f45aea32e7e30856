#include "core/settings.h"

#include "core/settingrows.h"

#include <QHash>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kMain = QStringLiteral("Main");
const QString kFormat = QStringLiteral("Format");

// A caption ends in " :" when it is a label's; the setting's name drops it.
QString Named(const QString &section, const QString &caption)
{
    // "Buzzer Volume :" with no section gives "Buzzer Volume"; "Field Length :" in section "Format
    // 1 Field 2" gives "Format 1 Field 2 Field Length".
    QString name = caption;
    if (name.endsWith(QLatin1String(" :")))
        name.chop(2);
    return section.isEmpty() ? name : section + QLatin1Char(' ') + name;
}

// The rows, each with its name.
std::vector<TSettingDef> MakeTable()
{
    std::vector<TSettingDef> table = SettingRows();
    for (TSettingDef &s : table)
        if (s.name.isEmpty())
            s.name = Named(s.section, s.caption);
    return table;
}

// The hashes hold positions in `table`, which is declared first and therefore filled before the
// constructor's body runs.
struct TIndex {
    std::vector<TSettingDef> table = MakeTable();
    QHash<QString, int> byKey;
    QHash<QString, int> byControl; // "form/format/object"
    TIndex()
    {
        for (int i = 0; i < int(table.size()); ++i) {
            const TSettingDef &s = table[i];
            byKey.insert(s.key, i);
            // The key joins form, format number and object, as in "Format/2/max". Without the
            // number the controls of the two formats would collide, since both are shown by the
            // same dialog.
            if (!s.object.isEmpty())
                byControl.insert(s.form + QLatin1Char('/') + QString::number(s.format) +
                                     QLatin1Char('/') + s.object,
                                 i);
        }
    }
};

const TIndex &Index()
{
    // Built on the first call, and only once even if several threads arrive together, as the
    // language guarantees for a local static.
    static const TIndex index;
    return index;
}

// A key missing from the table is a mistake in the program and not in its input, so it ends the
// process instead of returning some value.
[[noreturn]] void NoSuchSetting(QAnyStringView key)
{
    std::fprintf(stderr, "kdxcfg: no setting \"%s\" in the settings table\n",
                 qPrintable(key.toString()));
    std::abort();
}

// For keys written in the code; a key that comes from outside belongs in FindSetting(), which
// returns null when it is unknown.
const TSettingDef &Need(QAnyStringView key)
{
    const TSettingDef *s = FindSetting(key);
    if (!s)
        NoSuchSetting(key);
    return *s;
}

} // namespace

QString InterfaceName(TInterface iface)
{
    return iface == TInterface::KbdWedge ? QStringLiteral("KBD Wedge") : QStringLiteral("RS232");
}

std::optional<TInterface> InterfaceNamed(const QString &name)
{
    for (TInterface i : {TInterface::KbdWedge, TInterface::Rs232})
        if (name.compare(InterfaceName(i), Qt::CaseInsensitive) == 0)
            return i;
    return std::nullopt;
}

const std::vector<TSettingDef> &SettingsTable() { return Index().table; }

const TSettingDef *FindSetting(QAnyStringView key)
{
    const TIndex &index = Index();
    const auto it = index.byKey.constFind(key.toString());
    return it == index.byKey.cend() ? nullptr : &index.table[*it];
}

const TSettingDef *SettingOfControl(QAnyStringView form, QAnyStringView object, int format)
{
    const TIndex &index = Index();
    // Only the Format dialog has entries per format; for other forms `format` is ignored and 0 is
    // looked up.
    const int n = form == kFormat ? format : 0;
    const auto it =
        index.byControl.constFind(form.toString() + QLatin1Char('/') + QString::number(n) +
                                  QLatin1Char('/') + object.toString());
    return it == index.byControl.cend() ? nullptr : &index.table[*it];
}

// Turns a key of format 1 into that of format n, so shared code can be written for format 1: n = 2
// makes "format1.max_length" into "format2.max_length". Other keys come back unchanged. n must be
// a single digit, as one character is replaced.
QString FormatKey(int n, QAnyStringView format1Key)
{
    QString key = format1Key.toString();
    if (key.startsWith(QLatin1String("format1.")))
        key[6] = QLatin1Char(char('0' + n));
    return key;
}

// Meant for settings that hold a number; for codes get() fills only `bytes`, and the number says
// nothing.
unsigned SettingNumber(const TConfigImage &image, QAnyStringView key)
{
    return Need(key).get(image).number;
}

// Must not be used on a setting of codes: its value would have no bytes, and put() would fill the
// setting with zeros.
void PutSettingNumber(TConfigImage &image, QAnyStringView key, unsigned number)
{
    TSettingValue v;
    v.number = number;
    Need(key).put(image, v);
}

// The mode depends on the image too, through "Direct Scan Code", so it has to be worked out again
// after that setting changes.
qint16 InterfaceModeOf(const TConfigImage &image, TInterface iface)
{
    return InterfaceCodeMode(iface == TInterface::KbdWedge,
                             SettingNumber(image, u"direct_scan_code") != 0);
}

// Captions of objects that are no setting's own control. The transmission group, GroupBox7, is
// missing from the list because the table already names it as a caption object.
const std::vector<TWindowCaption> &GroupCaptions()
{
    static const std::vector<TWindowCaption> captions = [] {
        std::vector<TWindowCaption> c = {
            {kMain, QStringLiteral("GroupBox1"), QStringLiteral("Interface Type")},
            {kMain, QStringLiteral("interface_type"), InterfaceName(TInterface::KbdWedge)},
            {kMain, QStringLiteral("RadioButton2"), InterfaceName(TInterface::Rs232)},
            {kMain, QStringLiteral("GroupBox2"), QStringLiteral("Editing Mode")},
            {kFormat, QStringLiteral("GroupBox1"), QStringLiteral("Applicable Conditions")},
        };
        // The boxes are numbered one ahead of the fields, since GroupBox1 holds the conditions:
        // "Field 1" is GroupBox2 and "Field 4" is GroupBox5.
        for (int i = 1; i <= 4; ++i)
            c.push_back({kFormat, QStringLiteral("GroupBox%1").arg(i + 1),
                         QStringLiteral("Field %1").arg(i)});
        c.push_back({kFormat, QStringLiteral("GroupBox6"), QStringLiteral("Additional Field")});
        return c;
    }();
    return captions;
}
