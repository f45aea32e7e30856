#pragma once

// The one description of the configuration image: every setting of the 80
// bytes with its key, the caption the window gives it, where it lives, what
// kind of value it holds and how the window shows it. The window's controls,
// the words of show, diff and verify, the text setup and the tests' captions
// check all read it; none of them knows an address or a mask of its own.
// settingrows.cpp holds the rows, settingkinds.cpp what differs by a
// setting's kind, settings.cpp the lookups.

#include "core/codes.h"
#include "core/setupfile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>
#include <vector>

// The interface the code sequences are shown for (the window's "Interface
// Type"). It is a setting of the window, not of the image.
enum class TInterface { KbdWedge, Rs232 };

// "KBD Wedge" or "RS232", the captions of the window's two radio buttons.
[[nodiscard]] QString InterfaceName(TInterface iface);
// The interface named `name` (either caption, letter case aside).
[[nodiscard]] std::optional<TInterface> InterfaceNamed(const QString &name);

enum class TSettingKind {
    OnOff,        // one bit, "On" or "Off"
    Choice,       // a field of bits whose values have names (choices)
    Number,       // a field or a whole byte, a number
    Codes,        // a code sequence of `length` bytes, ended by a 0 byte when shorter
    Transmission, // the field transmission sequence: ten 4-bit slots in five bytes
    Unused,       // bits no setting uses; they travel with the image as they are
};

// Which code mode a code sequence is read in.
enum class TCodeRule {
    None,      // not a code sequence
    Interface, // the interface's mode: key names, scan codes, or ASCII names
    CardChar,  // always card data characters
};

// The control through which the window edits a setting.
enum class TControl {
    None,         // no control (unused bits)
    CheckBox,     // checked = 1
    DropDown,     // the item index is the value
    SpinEdit,     // the number
    CodeField,    // a one-line list box showing the rendered codes
    Division,     // the "Length" / "Terminating String" radio buttons of a field
    TransmitLine, // the Format dialog's "Field Transmission Sequence" line
};

// A setting's value as the image holds it: `number` for a bit field or a
// whole byte (on/off 0 or 1, a choice's index, a number, unused bits as a
// number), `bytes` for a code or transmission sequence: all of its bytes,
// those after the ending zero included.
struct TSettingValue {
    unsigned number = 0;
    QByteArray bytes;
    bool operator==(const TSettingValue &) const = default;
};

// A value as a text setup gives it: words (a string), a whole number, true
// or false, a list of whole numbers, or something else, named by `other`.
struct TTextValue {
    enum class Type { Words, Number, Boolean, List, Other };
    Type type = Type::Other;
    QString words;
    qint64 number = 0;
    bool boolean = false;
    QList<qint64> list;
    QString other; // "a number with a fraction", "a date or time", "null"
    // "a string", "a number", "true or false", "a list", or `other`.
    [[nodiscard]] QString typeName() const;
    bool operator==(const TTextValue &) const = default;
};

struct TSettingDef {
    // Stable name for files and the command line: ASCII, lower case, dots
    // between the parts ("buzzer_volume", "format1.field2.length").
    QString key{};
    TSettingKind kind = TSettingKind::Number;

    // Where the window edits it: form "Main" (the main window) or "Format"
    // (the Format dialog, which shows format 1 or 2), the object name of the
    // control, and of the widget that carries the caption (the control itself
    // for check boxes, its label otherwise).
    QString form{};
    QString object{};
    QString captionObject{};
    // The caption exactly as the window shows it ("Buzzer Volume :",
    // "Capital Lock Auto-Detection", "Field Length :"); empty for unused bits.
    QString caption{};
    // What the setting is called in words: the section and the caption
    // without its " :" ("Format 1 Field 2 Field Length").
    QString name{};
    // The part of the window it belongs to: "" for the main window's own,
    // "Format 1", "Format 2 Field 3", "Unused Bits".
    QString section{};
    // The caption of the group box that holds the control in its form
    // ("Editing Mode", "Applicable Conditions", "Field 2"); empty when none.
    QString box{};
    TControl control = TControl::None;
    // The editing format it belongs to (1 or 2), 0 for the others.
    int format = 0;

    // Location: `length` bytes from `address`. A setting of one byte may own
    // only some of its bits (`mask`; its value is shifted down by the mask's
    // lowest bit); a longer one owns its bytes whole.
    int address = 0;
    int length = 1;
    quint8 mask = 0xFF;

    // Choice: the values' names, index = value ("Off", "Minimum", ...).
    QStringList choices{};
    // Number: the range the window's control edits. The byte holds up to
    // storedMaximum(); a larger stored value shows as `maximum` in the window
    // (the delay) but is kept as it is everywhere else.
    unsigned minimum = 0, maximum = 0;
    // Codes: the code mode rule (the length is `length`).
    TCodeRule codeRule = TCodeRule::None;
    // Codes: the title of the composer that edits it ("Prefix Code Setting").
    QString editTitle{};
    // A view of bits that another setting owns (a field's division follows
    // from its length): shown, but its bits are that setting's. Writing all
    // the settings that are not derived sets every used bit exactly once.
    bool derived = false;

    // The lowest bit of the mask: the shift of the value.
    [[nodiscard]] int shift() const;
    // The largest value the location holds: mask >> shift for one byte.
    [[nodiscard]] unsigned storedMaximum() const;
    // (address, mask) of every byte the setting lies in, in address order.
    [[nodiscard]] std::vector<std::pair<int, quint8>> bits() const;

    [[nodiscard]] TSettingValue get(const TConfigImage &image) const;
    // Writes the setting's own bits and nothing else. A number is cut to the
    // location's bits; bytes are written up to `length` and missing ones
    // written as 0. A derived division: "Terminating String" (0) clears the
    // length, "Length" (1) keeps it (a length of 0 reads back as
    // "Terminating String", as in the window).
    void put(TConfigImage &image, const TSettingValue &value) const;

    // The code mode this sequence is read in, for `interfaceMode` the mode
    // of the interface fields (cmKeyboard, cmScanCode or cmAscii).
    [[nodiscard]] qint16 codeMode(qint16 interfaceMode) const;

    // The value as the window shows it: "On", "Medium", "12", "[STX] [A] "
    // (codes with the trailing space of each name, "" when empty),
    // "[F1] [F2] [AF1] ", "Length". Unused bits as their number.
    [[nodiscard]] QString render(const TSettingValue &value, qint16 interfaceMode) const;
    // Reads a value written as render() writes it (spaces between code
    // names optional, letter case of on/off and choices aside). A number
    // from 0 to storedMaximum(). On failure returns nothing and sets `error`
    // to what was expected ("one of \"Off\", \"Minimum\", ...", "a number from
    // 0 to 255", "at most 4 codes", "a code name of KBD Wedge key names; no
    // \"[Foo]\"").
    [[nodiscard]] std::optional<TSettingValue> parse(const QString &text, qint16 interfaceMode,
                                                     QString *error = nullptr) const;
    // Whether render() followed by parse() gives back exactly `value`: not so
    // for bytes after a sequence's end, codes outside the mode, names that two
    // codes share, transmission codes 9 to 15 and slots after an empty one.
    [[nodiscard]] bool rendersExactly(const TSettingValue &value, qint16 interfaceMode) const;

    // Whether the value is bytes (a code or transmission sequence) rather
    // than a number.
    [[nodiscard]] bool holdsBytes() const;
    // Whether it is a code sequence that a 0 byte ends when it is shorter:
    // the bytes after that end are kept, though nothing shows them.
    [[nodiscard]] bool endsAtZero() const;
    // The value in the words of show and diff: as render() writes it, a
    // sequence without its trailing space ("(none)" when empty), a number
    // beyond the window's range with what the window shows ("220 (the
    // window shows 200)").
    [[nodiscard]] QString inWords(const TSettingValue &value, qint16 interfaceMode) const;

    // What a value of the setting may be, in words, for a fault in a text
    // setup ("\"On\" or \"Off\"", "a number from 0 to 127", "code names in
    // a string (\"[A] [B] \") or a list of codes ([65, 66])").
    [[nodiscard]] QString expected() const;
    // Reads a value as a text setup gives it, in the code mode of
    // `interfaceMode`: words as parse() reads them, a number, true or false,
    // or a list of codes. A code sequence given as a list ends at the end of
    // the list. On failure returns nothing and sets `error` to what was
    // expected ("expected a number from 0 to 255; not 256") and `element`
    // to the list element at fault (-1 when the fault is not one element's).
    [[nodiscard]] std::optional<TSettingValue> read(const TTextValue &given, qint16 interfaceMode,
                                                    QString *error,
                                                    qsizetype *element = nullptr) const;
    // The value as a text setup writes it, so that read() gives it back:
    // words where they read back exactly, a number, or else a list of codes;
    // a code sequence up to its ending zero. `note` is set to what the window
    // shows where it shows something else ("the window shows \"[???] \""),
    // and cleared otherwise.
    [[nodiscard]] TTextValue write(const TSettingValue &value, qint16 interfaceMode,
                                   QString *note) const;
};

// Every setting, in the window's order: the main window's controls (left
// column from the top, then the right column), editing format 1 and 2 as the
// Format dialog shows them, then the unused bits. Made once, on first use.
[[nodiscard]] const std::vector<TSettingDef> &SettingsTable();

// The setting with `key`, nullptr when there is none.
[[nodiscard]] const TSettingDef *FindSetting(QAnyStringView key);
// The setting edited by the control `object` of `form`; for the Format
// dialog, that of format `format` (1 or 2). nullptr when none.
[[nodiscard]] const TSettingDef *SettingOfControl(QAnyStringView form, QAnyStringView object,
                                                  int format = 1);

// The key of the setting of format n for a key of format 1's
// ("format1.min_length", 2 -> "format2.min_length").
[[nodiscard]] QString FormatKey(int n, QAnyStringView format1Key);

// The value of the setting `key` in `image` (its number), and writing it.
// The key must exist (a missing one is a fault of the program: it aborts).
[[nodiscard]] unsigned SettingNumber(const TConfigImage &image, QAnyStringView key);
void PutSettingNumber(TConfigImage &image, QAnyStringView key, unsigned number);

// The mode in which the interface fields (prefix, interfix, postfix, the
// additional fields) of `image` are shown for `iface`: KBD Wedge's key
// names, or scan codes when "Direct Scan Code" is set; RS232's ASCII names.
[[nodiscard]] qint16 InterfaceModeOf(const TConfigImage &image, TInterface iface);

// Field transmission sequence slots (1..10), 4 bits each, odd slots high half.
[[nodiscard]] quint8 TxSlot(const std::array<quint8, 5> &tx_seq, int slot);
void SetTxSlot(std::array<quint8, 5> &tx_seq, int slot, quint8 code);

// Display text of a transmission code 1..15 ("[F1] " .. "[AF3] ", "[???] ").
[[nodiscard]] QString TxName(quint8 code);

// The display-name tables, built once.
[[nodiscard]] const TNameTables &NameTables();

// Captions of the window that name no setting: the group boxes, the
// interface type's radio buttons. (form, captionObject, caption).
struct TWindowCaption {
    QString form, object, text;
};
[[nodiscard]] const std::vector<TWindowCaption> &GroupCaptions();
