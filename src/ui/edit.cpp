#include "ui/edit.h"

#include "core/settings.h"
#include "ui/accessible.h"
#include "ui/compose.h"
#include "ui/placement.h"
#include "ui/spinedit.h"
#include "ui/tabletexts.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {

const QString kListHint = QStringLiteral("Double Click to Configure");
const QString kFormat = QStringLiteral("Format");

// The caption of the widget `object`, from the settings table.
QString Caption(const QString &object) { return TableCaption(kFormat, object); }
QString Caption(const char *object) { return Caption(QLatin1String(object)); }

// Height of the dialog's one-line list boxes, a little above a spin edit's.
int LineBoxHeight(const QWidget *w) { return qMax(25, w->fontMetrics().height() + 10); }

// A one-line list box whose line fills it, so the text sits in the middle
// (a code-string field fits its line itself).
void FitLine(QListWidget *box, int height)
{
    // The box must already hold its line, because item(0) is used unchecked. The line gets the
    // height inside the frame: a 25 pixel box with a 1 pixel frame leaves 25 - 2 * 1 = 23.
    box->setFixedHeight(height);
    box->item(0)->setSizeHint(QSize(0, height - 2 * box->frameWidth()));
}

// The grid of a group box's controls. When the window gives the group more
// height than it needs, the controls stay together at the top, where the
// eye starts reading the group.
QGridLayout *GroupGrid(QGroupBox *group)
{
    // The stretch below the grid takes up the surplus height; without it the grid would spread its
    // rows over the whole group.
    auto box = new QVBoxLayout(group);
    auto grid = new QGridLayout;
    box->addLayout(grid);
    box->addStretch(1);
    return grid;
}

} // namespace

TFormat::TFormat(TFmtWork &fmt_work, TCodeArea &area, const TNameTables &tables,
                 std::function<qint16()> interfaceMode, QWidget *parent)
    : QDialog(parent),
      fmt_work(fmt_work),
      area(area),
      tables(tables),
      interfaceMode(std::move(interfaceMode))
{
    setObjectName(QStringLiteral("Format"));
    setWindowTitle(QStringLiteral("Configure Editing Format"));
    // A fixed dialog border: title and close button, no maximise button, no resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    auto label = [](QWidget *parent, const char *name, QWidget *buddy) {
        auto l = new QLabel(Caption(name), parent);
        l->setObjectName(QLatin1String(name));
        if (buddy)
            l->setBuddy(buddy);
        return l;
    };
    auto checkBox = [](QWidget *parent, const char *name) {
        auto c = new QCheckBox(Caption(name), parent);
        c->setObjectName(QLatin1String(name));
        return c;
    };
    auto spin = [](QWidget *parent, const char *name) {
        QSpinBox *s =
            new TSpinEdit(int(ControlSetting(kFormat, QLatin1String(name)).maximum), parent);
        s->setObjectName(QLatin1String(name));
        s->setMinimumWidth(80);
        return s;
    };
    auto codeField = [this](QWidget *parent, const char *name) {
        auto f = new TCodeField(parent);
        f->setObjectName(QLatin1String(name));
        FitLine(f, LineBoxHeight(this));
        f->setMinimumWidth(200);
        f->setToolTip(kListHint);
        f->setStatusTip(kListHint);
        f->setProperty("kdxHint", kListHint);
        return f;
    };
    auto button = [](QWidget *parent, const char *name, const QString &text) {
        auto b = new QPushButton(text, parent);
        b->setObjectName(QLatin1String(name));
        return b;
    };

    // Applicable Conditions
    auto conditions = new QGroupBox(Caption("GroupBox1"), this);
    conditions->setObjectName(QStringLiteral("GroupBox1"));
    single = checkBox(conditions, "single");
    dual = checkBox(conditions, "dual");
    Three = checkBox(conditions, "Three");
    max = spin(conditions, "max");
    min = spin(conditions, "min");
    matchstr = codeField(conditions, "matchstr");
    matchloc = spin(conditions, "matchloc");
    {
        auto grid = GroupGrid(conditions);
        auto tracks = new QHBoxLayout;
        tracks->addWidget(single);
        tracks->addWidget(dual);
        tracks->addWidget(Three);
        tracks->addStretch();
        grid->addLayout(tracks, 0, 0, 1, 2);
        grid->addWidget(label(conditions, "Label1", max), 1, 0);
        grid->addWidget(max, 1, 1, Qt::AlignLeft);
        grid->addWidget(label(conditions, "Label2", min), 2, 0);
        grid->addWidget(min, 2, 1, Qt::AlignLeft);
        grid->addWidget(label(conditions, "Label3", matchstr), 3, 0);
        grid->addWidget(matchstr, 3, 1);
        grid->addWidget(label(conditions, "Label4", matchloc), 4, 0);
        grid->addWidget(matchloc, 4, 1, Qt::AlignLeft);
        grid->setColumnStretch(1, 1);
    }

    // Additional Field
    auto additional = new QGroupBox(Caption("GroupBox6"), this);
    additional->setObjectName(QStringLiteral("GroupBox6"));
    af1str = codeField(additional, "af1str");
    af2str = codeField(additional, "af2str");
    af3str = codeField(additional, "af3str");
    {
        auto grid = GroupGrid(additional);
        grid->addWidget(label(additional, "Label15", af1str), 0, 0);
        grid->addWidget(af1str, 0, 1);
        grid->addWidget(label(additional, "Label16", af2str), 1, 0);
        grid->addWidget(af2str, 1, 1);
        grid->addWidget(label(additional, "Label17", af3str), 2, 0);
        grid->addWidget(af3str, 2, 1);
        grid->setColumnStretch(1, 1);
    }

    OKBtn = button(this, "OKBtn", QStringLiteral("OK"));
    OKBtn->setIcon(QIcon::fromTheme(QStringLiteral("dialog-ok"),
                                    style()->standardIcon(QStyle::SP_DialogOkButton)));
    OKBtn->setDefault(true);
    CancelBtn = button(this, "CancelBtn", QStringLiteral("Cancel"));

    // Field 1 to Field 4
    QGroupBox *fieldGroups[4];
    for (int n = 1; n <= 4; ++n)
        fieldGroups[n - 1] = makeFieldGroup(n);

    // Field Transmission Sequence
    auto sequence = new QGroupBox(Caption("GroupBox7"), this);
    sequence->setObjectName(QStringLiteral("GroupBox7"));
    transmit = new QListWidget(sequence);
    transmit->setObjectName(QStringLiteral("transmit"));
    transmit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    transmit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    transmit->setFocusPolicy(Qt::NoFocus);
    transmit->setEnabled(false);
    {
        auto item = new QListWidgetItem(transmit);
        // Display only: keep the text readable although the box is disabled.
        item->setForeground(palette().brush(QPalette::Active, QPalette::Text));
    }
    FitLine(transmit, LineBoxHeight(this));
    f1 = button(sequence, "f1", QStringLiteral("F1"));
    f2 = button(sequence, "f2", QStringLiteral("F2"));
    f3 = button(sequence, "f3", QStringLiteral("F3"));
    f4 = button(sequence, "f4", QStringLiteral("F4"));
    f5 = button(sequence, "f5", QStringLiteral("F5"));
    af1 = button(sequence, "af1", QStringLiteral("AF1"));
    af2 = button(sequence, "af2", QStringLiteral("AF2"));
    af3 = button(sequence, "af3", QStringLiteral("AF3"));
    clrtx = button(sequence, "clrtx", QStringLiteral("Clear"));
    clrtx->setIcon(QIcon::fromTheme(QStringLiteral("edit-clear"),
                                    style()->standardIcon(QStyle::SP_DialogResetButton)));
    {
        auto box = new QVBoxLayout(sequence);
        box->addWidget(transmit);
        auto row = new QHBoxLayout;
        for (QPushButton *b : {f1, f2, f3, f4, f5, af1, af2, af3, clrtx}) {
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            b->setMaximumWidth(140);
            row->addWidget(b);
        }
        row->addStretch();
        box->addLayout(row);
    }

    auto buttons = new QVBoxLayout;
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    buttons->addStretch();
    auto topRight = new QHBoxLayout;
    topRight->addWidget(additional, 1);
    topRight->addLayout(buttons);

    auto grid = new QGridLayout(this);
    grid->addWidget(conditions, 0, 0);
    grid->addLayout(topRight, 0, 1);
    grid->addWidget(fieldGroups[0], 1, 0);
    grid->addWidget(fieldGroups[1], 1, 1);
    grid->addWidget(fieldGroups[2], 2, 0);
    grid->addWidget(fieldGroups[3], 2, 1);
    grid->addWidget(sequence, 3, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    for (int r = 0; r < 3; ++r)
        grid->setRowStretch(r, 1);

    connect(OKBtn, &QPushButton::clicked, this, &TFormat::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TFormat::CancelBtnClick);
    connect(f1cklen, &QRadioButton::clicked, this, &TFormat::f1cklenClick);
    connect(f2cklen, &QRadioButton::clicked, this, &TFormat::f2cklenClick);
    connect(f3cklen, &QRadioButton::clicked, this, &TFormat::f3cklenClick);
    connect(f4cklen, &QRadioButton::clicked, this, &TFormat::f4cklenClick);
    connect(f1ckstr, &QRadioButton::clicked, this, &TFormat::f1ckstrClick);
    connect(f2ckstr, &QRadioButton::clicked, this, &TFormat::f2ckstrClick);
    connect(f3ckstr, &QRadioButton::clicked, this, &TFormat::f3ckstrClick);
    connect(f4ckstr, &QRadioButton::clicked, this, &TFormat::f4ckstrClick);
    connect(matchstr, &TCodeField::editRequested, this, &TFormat::matchstrDblClick);
    connect(f1str, &TCodeField::editRequested, this, &TFormat::f1strDblClick);
    connect(f2str, &TCodeField::editRequested, this, &TFormat::f2strDblClick);
    connect(f3str, &TCodeField::editRequested, this, &TFormat::f3strDblClick);
    connect(f4str, &TCodeField::editRequested, this, &TFormat::f4strDblClick);
    connect(af1str, &TCodeField::editRequested, this, &TFormat::af1strDblClick);
    connect(af2str, &TCodeField::editRequested, this, &TFormat::af2strDblClick);
    connect(af3str, &TCodeField::editRequested, this, &TFormat::af3strDblClick);
    connect(f1, &QPushButton::clicked, this, &TFormat::f1Click);
    connect(f2, &QPushButton::clicked, this, &TFormat::f2Click);
    connect(f3, &QPushButton::clicked, this, &TFormat::f3Click);
    connect(f4, &QPushButton::clicked, this, &TFormat::f4Click);
    connect(f5, &QPushButton::clicked, this, &TFormat::f5Click);
    connect(af1, &QPushButton::clicked, this, &TFormat::af1Click);
    connect(af2, &QPushButton::clicked, this, &TFormat::af2Click);
    connect(af3, &QPushButton::clicked, this, &TFormat::af3Click);
    connect(clrtx, &QPushButton::clicked, this, &TFormat::clrtxClick);

    // The design selects "Terminating String" in every field.
    for (int n = 1; n <= 4; ++n)
        selectDivision(n, false);

    // Tab order: top to bottom, left to right, OK and Cancel after the
    // additional fields.
    QWidget *order[] = {single,    dual,    Three,     max,       min,       matchstr,  matchloc,
                        af1str,    af2str,  af3str,    OKBtn,     CancelBtn, f1cklen,   f1ckstr,
                        f1len,     f1str,   f1include, f2cklen,   f2ckstr,   f2len,     f2str,
                        f2include, f3cklen, f3ckstr,   f3len,     f3str,     f3include, f4cklen,
                        f4ckstr,   f4len,   f4str,     f4include, f1,        f2,        f3,
                        f4,        f5,      af1,       af2,       af3,       clrtx};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    OKBtn->setFocus();
    NameControls(this);

    full_width = layout()->totalMinimumSize().width();

    // Opened maximized: the available area of the screen, a size that stays.
    QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        fitToScreen(screen->availableGeometry());
        WhenFramed(this, [this] { fitToScreen(this->screen()->availableGeometry()); });
    }
    setWindowState(Qt::WindowMaximized);
}

// The parameter `area` is a screen rectangle and hides the member of the same name, which holds
// codes.
void TFormat::fitToScreen(const QRect &area)
{
    // The window frame, once the window system has put one around the dialog.
    const QSize frame = frameGeometry().size() - size();
    // Compacting comes before the resize, so the contents have already given up width when the
    // smaller size reaches them. With 800 pixels available and a frame 8 wide, 792 is compared
    // with full_width.
    setCompact(area.width() - frame.width() < full_width);
    // Any change of geometry drops the widget's maximized state at once, while
    // the window system confirms it again only later: keep it as it was.
    const bool maximized = isMaximized();
    // setFixedSize takes the size without the frame, whereas move places the frame's corner.
    // Taking the frame off here makes the outer edge match the area exactly; before there is a
    // frame the difference is zero and the whole area is used.
    setFixedSize(area.size() - frame);
    move(area.topLeft());
    if (maximized && !isMaximized())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TFormat::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Catches size changes that do not come from fitToScreen. After fitToScreen it reaches the
    // same answer, and setCompact then returns at once. A width equal to full_width counts as wide
    // enough.
    setCompact(width() < full_width);
}

// On a screen narrower than the dialog's usual least width (a till's 800x600),
// the code-string fields and the transmission buttons give up what they do
// not need to stay whole: the fields keep room for a few names, the buttons
// for their captions. On larger screens nothing changes.
void TFormat::setCompact(bool on)
{
    // A full_width of 0 means the usual layout has not been measured yet, and narrowing it now
    // would spoil that measurement. An unchanged state returns early, so repeated resize events
    // cost nothing and cannot loop through the layout update below.
    if (full_width == 0 || on == compact)
        return;
    compact = on;
    for (TCodeField *f : findChildren<TCodeField *>())
        f->setMinimumWidth(on ? 120 : 200);
    for (QPushButton *b : {f1, f2, f3, f4, f5, af1, af2, af3, clrtx}) {
        // In compact mode the explicit minimum replaces the button's own, larger size hint as the
        // least width the layout respects; 0 hands control back to the hint. A caption 30 pixels
        // wide without an icon gives 30 + 0 + 20 = 50, and a 16 pixel icon adds 16 + 4 more.
        const int icon = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
        b->setMinimumWidth(on ? b->fontMetrics().horizontalAdvance(b->text()) + icon + 20 : 0);
    }
    // Narrower margins beside the groups' contents and around them.
    if (usual_margins.isNull())
        usual_margins = layout()->contentsMargins();
    // The dialog's own margins are remembered in usual_margins; those of each group are kept as a
    // property on its layout, so groups need no members of their own for this.
    for (QGroupBox *g : findChildren<QGroupBox *>()) {
        QLayout *inner = g->layout();
        if (!inner)
            continue;
        // The margins are stored only on the first pass, before anything has narrowed them. Later
        // passes must read the stored value, because the current one may already be the compact
        // one.
        QMargins m = inner->contentsMargins();
        if (!inner->property("kdxUsualMargins").isValid())
            inner->setProperty("kdxUsualMargins", QVariant::fromValue(m));
        const auto usual = inner->property("kdxUsualMargins").value<QMargins>();
        // Only the sides shrink. Usual margins of 9 all round become 3, 9, 3, 9 in compact mode,
        // so the groups keep their height.
        inner->setContentsMargins(on ? QMargins(3, usual.top(), 3, usual.bottom()) : usual);
    }
    layout()->setContentsMargins(on ? QMargins(4, usual_margins.top(), 4, usual_margins.bottom())
                                    : usual_margins);
    // Recomputes the layout now instead of at the next event, so the new minimum size is in force
    // when fitToScreen sets the window's size straight afterwards.
    layout()->activate();
}

namespace {

// The controls of field groups 1 to 4, as the dialog's members name them.
struct FieldMembers {
    // These are pointers to members, not to widgets, so one constant table serves any dialog and
    // can exist before its controls do. `this->*` turns an entry into the actual control, for
    // writing in makeFieldGroup and for reading in fieldControls.
    QRadioButton *TFormat::*cklen;
    QRadioButton *TFormat::*ckstr;
    QLabel *TFormat::*mode;
    QSpinBox *TFormat::*len;
    TCodeField *TFormat::*str;
    QCheckBox *TFormat::*include;
};

// Row n - 1 belongs to field n. The mode labels do not follow the field number (5, 8, 10, 14),
// which is why they are listed rather than worked out.
const FieldMembers kFieldMembers[4] = {
    {&TFormat::f1cklen, &TFormat::f1ckstr, &TFormat::Label5, &TFormat::f1len, &TFormat::f1str,
     &TFormat::f1include},
    {&TFormat::f2cklen, &TFormat::f2ckstr, &TFormat::Label8, &TFormat::f2len, &TFormat::f2str,
     &TFormat::f2include},
    {&TFormat::f3cklen, &TFormat::f3ckstr, &TFormat::Label10, &TFormat::f3len, &TFormat::f3str,
     &TFormat::f3include},
    {&TFormat::f4cklen, &TFormat::f4ckstr, &TFormat::Label14, &TFormat::f4len, &TFormat::f4str,
     &TFormat::f4include},
};

} // namespace

QGroupBox *TFormat::makeFieldGroup(int n)
{
    static const char *const modeLabels[] = {"Label5", "Label8", "Label10", "Label14"};
    auto name = [n](const char *pattern) { return QString::fromLatin1(pattern).arg(n); };
    const QString groupName = QStringLiteral("GroupBox%1").arg(n + 1);
    auto group = new QGroupBox(Caption(groupName), this);
    group->setObjectName(groupName);
    // The division's values are the captions of its two radio buttons.
    const QStringList division = ControlSetting(kFormat, name("f%1cklen")).choices;

    auto devide = new QLabel(Caption(name("devide%1")), group);
    devide->setObjectName(name("devide%1"));
    auto cklen = new QRadioButton(division.value(1), group);
    cklen->setObjectName(name("f%1cklen"));
    auto ckstr = new QRadioButton(division.value(0), group);
    ckstr->setObjectName(name("f%1ckstr"));
    ckstr->setChecked(true);
    auto mode = new QLabel(ControlSetting(kFormat, name("f%1str")).caption, group);
    mode->setObjectName(QLatin1String(modeLabels[n - 1]));
    QSpinBox *len = new TSpinEdit(int(ControlSetting(kFormat, name("f%1len")).maximum), group);
    len->setObjectName(name("f%1len"));
    len->setMinimumWidth(80);
    auto str = new TCodeField(group);
    str->setObjectName(name("f%1str"));
    FitLine(str, LineBoxHeight(this));
    str->setMinimumWidth(200);
    str->setToolTip(kListHint);
    str->setStatusTip(kListHint);
    str->setProperty("kdxHint", kListHint);
    auto include = new QCheckBox(Caption(name("f%1include")), group);
    include->setObjectName(name("f%1include"));
    // Hidden in "Length" mode without moving the rows around it.
    QSizePolicy keep = include->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    include->setSizePolicy(keep);

    // The length spin edit and the string list box share one place.
    auto grid = GroupGrid(group);
    grid->addWidget(devide, 0, 0);
    auto radios = new QHBoxLayout;
    radios->addWidget(cklen);
    radios->addWidget(ckstr);
    radios->addStretch();
    grid->addLayout(radios, 0, 1);
    grid->addWidget(mode, 1, 0);
    grid->addWidget(len, 1, 1, Qt::AlignLeft);
    grid->addWidget(str, 1, 1);
    grid->addWidget(include, 2, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowMinimumHeight(1, LineBoxHeight(this));
    // The mode label keeps the width of its longer caption.
    mode->setMinimumWidth(mode->sizeHint().width());

    const FieldMembers &m = kFieldMembers[n - 1];
    this->*m.cklen = cklen;
    this->*m.ckstr = ckstr;
    this->*m.mode = mode;
    this->*m.len = len;
    this->*m.str = str;
    this->*m.include = include;
    return group;
}

// Gathers the controls of field n so that callers can loop over the fields. It is valid only for n
// from 1 to 4 and after makeFieldGroup(n) has run; the order of the values must match the members
// of FieldControls.
TFormat::FieldControls TFormat::fieldControls(int n) const
{
    const FieldMembers &m = kFieldMembers[n - 1];
    return {this->*m.cklen, this->*m.ckstr, this->*m.mode,
            this->*m.len,   this->*m.str,   this->*m.include};
}

void TFormat::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous show (the window restored by the window system) is not a
    // new showing; closing a composer does not show this dialog again either.
    if (!event->spontaneous())
        FormActivate();
}

// Loads fmt_work into every control and is the counterpart of OKBtnClick: a value added to one
// needs a line in the other. It overwrites whatever the controls held, so it may run only when a
// new showing begins.
void TFormat::FormActivate()
{
    single->setChecked(fmt_work.single_track != 0);
    dual->setChecked(fmt_work.dual_track != 0);
    Three->setChecked(fmt_work.three_track != 0);
    max->setValue(fmt_work.max_len);
    min->setValue(fmt_work.min_len);
    matchloc->setValue(fmt_work.match_loc);
    render(matchstr, fmt_work.match_str.data());
    // Fields and additional fields are counted from 1 in fmt_work, matching the numbers on screen;
    // element 0 is not used here.
    for (int n = 1; n <= 4; ++n) {
        const FieldControls c = fieldControls(n);
        const TFieldWork &f = fmt_work.field[n];
        c.len->setValue(f.len);
        render(c.str, f.term_str.data());
        c.include->setChecked(f.include_term != 0);
    }
    for (int n = 1; n <= 4; ++n)
        selectDivision(n, fmt_work.field[n].by_len != 0);
    render(af1str, fmt_work.add_field[1].data());
    render(af2str, fmt_work.add_field[2].data());
    render(af3str, fmt_work.add_field[3].data());
    rebuildTransmit();
}

// Shows stored codes as text by copying them into `area`, having RenderCodes translate them and
// taking the result from code_text. `codes` must hold at least the setting's length in bytes, and
// code_buf must have room for them. Mode and maximum are set before the call because they belong
// to its input.
void TFormat::render(TCodeField *field, const quint8 *codes)
{
    const TSettingDef &s = setting(field);
    std::copy_n(codes, s.length, area.code_buf.begin());
    area.code_mode = modeOf(s);
    area.code_max = qint16(s.length);
    RenderCodes(tables, area);
    field->setText(area.code_text);
}

void TFormat::selectDivision(int n, bool byLength)
{
    const FieldControls c = fieldControls(n);
    (byLength ? c.cklen : c.ckstr)->setChecked(true);
    // The mode label carries the caption of the control it shows.
    c.mode->setText(byLength ? ControlSetting(kFormat, c.len->objectName()).caption
                             : ControlSetting(kFormat, c.str->objectName()).caption);
    c.mode->setBuddy(byLength ? static_cast<QWidget *>(c.len) : c.str);
    c.len->setVisible(byLength);
    c.len->setEnabled(byLength);
    c.str->setVisible(!byLength);
    c.str->setEnabled(!byLength);
    c.include->setVisible(!byLength);
    c.include->setEnabled(!byLength);
}

void TFormat::f1cklenClick() { selectDivision(1, true); }
void TFormat::f2cklenClick() { selectDivision(2, true); }
void TFormat::f3cklenClick() { selectDivision(3, true); }
void TFormat::f4cklenClick() { selectDivision(4, true); }
void TFormat::f1ckstrClick() { selectDivision(1, false); }
void TFormat::f2ckstrClick() { selectDivision(2, false); }
void TFormat::f3ckstrClick() { selectDivision(3, false); }
void TFormat::f4ckstrClick() { selectDivision(4, false); }

const TSettingDef &TFormat::setting(const TCodeField *field) const
{
    // The dialog's code fields are the same for either format.
    return ControlSetting(kFormat, field->objectName());
}

// Fields with the CardChar rule have a fixed mode. For the others interfaceMode is called each
// time, so the next drawing or edit uses the mode in force at that moment; the function must not
// be empty.
qint16 TFormat::modeOf(const TSettingDef &s) const
{
    return s.codeRule == TCodeRule::CardChar ? cmCardChar : interfaceMode();
}

// Opens the composer on one field. EditCodeField itself writes the text and the bytes back on OK
// and leaves both alone otherwise, so its result needs no handling here. `store` must be the bytes
// that belong to `field` and hold the setting's full length.
void TFormat::editField(TCodeField *field, quint8 *store)
{
    const TSettingDef &s = setting(field);
    EditCodeField(this, tables, area, field, store, s.length, modeOf(s), s.editTitle);
}

// Each of these slots pairs a box with its bytes in fmt_work. The pairs must match those in
// FormActivate, or a field would show one string and edit another.
void TFormat::matchstrDblClick() { editField(matchstr, fmt_work.match_str.data()); }
void TFormat::f1strDblClick() { editField(f1str, fmt_work.field[1].term_str.data()); }
void TFormat::f2strDblClick() { editField(f2str, fmt_work.field[2].term_str.data()); }
void TFormat::f3strDblClick() { editField(f3str, fmt_work.field[3].term_str.data()); }
void TFormat::f4strDblClick() { editField(f4str, fmt_work.field[4].term_str.data()); }
void TFormat::af1strDblClick() { editField(af1str, fmt_work.add_field[1].data()); }
void TFormat::af2strDblClick() { editField(af2str, fmt_work.add_field[2].data()); }
void TFormat::af3strDblClick() { editField(af3str, fmt_work.add_field[3].data()); }

// Appends one code to the transmission sequence, in fmt_work and in the displayed text together.
// tx_pos is the number of slots in use, so the tenth press fills slot 10 and the eleventh gets the
// message and changes nothing.
void TFormat::pressCode(quint8 code)
{
    if (tx_pos >= 10) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                        QStringLiteral("Too Many Fields!"), QMessageBox::Ok, this);
        box.exec();
        return;
    }
    // Slots count from 1, so the position moves first: with two codes entered, the next goes into
    // slot 3.
    ++tx_pos;
    SetTxSlot(fmt_work.tx_seq, tx_pos, code);
    transmit->item(0)->setText(transmit->item(0)->text() + TxName(code));
}

// Codes 1 to 5 stand for F1 to F5 and 6 to 8 for AF1 to AF3. None may be 0, because
// rebuildTransmit takes 0 as the end of the sequence.
void TFormat::f1Click() { pressCode(1); }
void TFormat::f2Click() { pressCode(2); }
void TFormat::f3Click() { pressCode(3); }
void TFormat::f4Click() { pressCode(4); }
void TFormat::f5Click() { pressCode(5); }
void TFormat::af1Click() { pressCode(6); }
void TFormat::af2Click() { pressCode(7); }
void TFormat::af3Click() { pressCode(8); }

void TFormat::clrtxClick()
{
    // Text, stored slots and position are reset together. If old codes stayed behind the new end,
    // rebuildTransmit would bring them back at the next showing.
    transmit->item(0)->setText(QString());
    fmt_work.tx_seq.fill(0);
    tx_pos = 0;
}

// Restores the text and tx_pos from the stored slots, so that pressCode carries on after the last
// code. Slots 1, 6, 2, 0 give the names of those three codes and tx_pos 3; a first slot of 0 gives
// an empty text and 0, and ten filled slots give 10, after which further presses are refused.
void TFormat::rebuildTransmit()
{
    tx_pos = 0;
    QString text;
    for (int k = 1; k <= 10; ++k) {
        const quint8 c = TxSlot(fmt_work.tx_seq, k);
        if (c == 0)
            break;
        text += TxName(c);
        tx_pos = quint16(k);
    }
    transmit->item(0)->setText(text);
}

void TFormat::OKBtnClick()
{
    // Text still being typed counts as entered.
    for (QSpinBox *s : {max, min, matchloc, f1len, f2len, f3len, f4len})
        s->interpretText();
    // The sequence and the code strings are not collected here, because their own handlers have
    // already stored them.
    fmt_work.single_track = single->isChecked() ? 1 : 0;
    fmt_work.dual_track = dual->isChecked() ? 1 : 0;
    fmt_work.three_track = Three->isChecked() ? 1 : 0;
    fmt_work.max_len = qint16(max->value());
    fmt_work.min_len = qint16(min->value());
    fmt_work.match_loc = qint16(matchloc->value());
    for (int n = 1; n <= 4; ++n) {
        const FieldControls c = fieldControls(n);
        TFieldWork &f = fmt_work.field[n];
        f.by_len = c.cklen->isChecked() ? 1 : 0;
        // The length is saved even when the field is divided by its terminating string, so it is
        // still there if the user later switches back.
        f.len = qint16(c.len->value());
        f.include_term = c.include->isChecked() ? 1 : 0;
    }
    // Closes the dialog last, so fmt_work is complete by the time anyone waiting for the accepted
    // result reads it.
    accept();
}

// Closes without collecting the controls. It does not restore fmt_work either: code strings
// confirmed in the composer and changes to the sequence are already in it.
void TFormat::CancelBtnClick() { reject(); }
