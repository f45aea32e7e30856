#include "ui/mainf.h"

#include "core/places.h"
#include "core/settings.h"
#include "ui/about.h"
#include "ui/accessible.h"
#include "ui/compose.h"
#include "ui/filenames.h"
#include "ui/icons.h"
#include "ui/placement.h"
#include "ui/spinedit.h"
#include "ui/tabletexts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>

#include <cstdio>

namespace {

const QString kProgramName = QStringLiteral("kdxcfg");
const char *const kHintProperty = "kdxHint";

void ErrorMessage(QWidget *parent, const QString &text)
{
    QMessageBox::critical(parent, QStringLiteral("Error"), text);
}

// The standard error box for a failure the command did not test for.
void StandardError(QWidget *parent, const QString &text)
{
    QMessageBox::critical(parent, kProgramName, text + QLatin1Char('.'));
}

// The long part of a two-part hint "short|long"; a hint without "|" is both.
QString LongHint(const QString &hint)
{
    const int bar = hint.indexOf(QLatin1Char('|'));
    return bar < 0 ? hint : hint.mid(bar + 1);
}

void SetHint(QWidget *w, const QString &hint)
{
    w->setProperty(kHintProperty, hint);
    const int bar = hint.indexOf(QLatin1Char('|'));
    w->setToolTip(bar < 0 ? hint : hint.left(bar));
}

// The current hint for the mouse resting on `w`: the long hint of the first
// widget with a hint, from `w` outwards.
QString HintAt(const QWidget *w)
{
    for (; w; w = w->parentWidget()) {
        const QString hint = w->property(kHintProperty).toString();
        if (!hint.isEmpty())
            return LongHint(hint);
    }
    return QString();
}

// Follows the mouse over one window's widgets and reports the current hint.
class HintTracker : public QObject
{
public:
    HintTracker(TMain *window) : QObject(window), window(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto type = event->type();
        if (type != QEvent::Enter && type != QEvent::Leave)
            return false;
        auto w = qobject_cast<QWidget *>(watched);
        if (!w || w->window() != window || qobject_cast<QMenu *>(w))
            return false;
        // While a menu is open its highlighted item gives the hint; the
        // pointer leaving a control for the menu does not clear it.
        if (qobject_cast<QMenu *>(QApplication::activePopupWidget()))
            return false;
        window->ShowHint(HintAt(type == QEvent::Enter ? w : w->parentWidget()));
        return false;
    }

private:
    TMain *window;
};

// Makes the menus' shortcuts win over the key bindings of the focused control
// of one window (a spin box's line edit takes Ctrl+U on X11, for one). While
// a command is disabled its keys are swallowed, so they do not reach the
// control either.
class ShortcutGuard : public QObject
{
public:
    ShortcutGuard(TMain *window, QList<QAction *> actions)
        : QObject(window), window(window), actions(std::move(actions))
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto type = event->type();
        if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
            return false;
        auto w = qobject_cast<QWidget *>(watched);
        if (!w || w->window() != window)
            return false;
        auto key = static_cast<QKeyEvent *>(event);
        const QKeySequence pressed(key->keyCombination());
        for (QAction *a : actions) {
            if (a->shortcut().isEmpty() || a->shortcut() != pressed)
                continue;
            // Not taken as an override: the shortcut map runs the command.
            event->ignore();
            return true;
        }
        return false;
    }

private:
    TMain *window;
    QList<QAction *> actions;
};

// A file dialog that takes a name only in a folder that exists.
class TFileDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    // A name typed without an extension takes `suffix` while `filter` is the
    // file type chosen.
    void setSuffixFor(const QString &filter, const QString &suffix) { suffixes[filter] = suffix; }

    void accept() override
    {
        if (const auto s = suffixes.constFind(selectedNameFilter()); s != suffixes.cend())
            setDefaultSuffix(*s);
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QFileInfo info(files.constFirst());
            if (!info.isDir() && !info.absoluteDir().exists()) {
                QMessageBox::warning(this, windowTitle(),
                                     QStringLiteral("%1\nPath does not exist.\n"
                                                    "Please verify the correct path was given.")
                                         .arg(QDir::toNativeSeparators(info.absolutePath())));
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    QHash<QString, QString> suffixes;
};

const QString kMain = QStringLiteral("Main");

// A check box of the main window, captioned as the settings table captions it.
QCheckBox *CheckBox(QWidget *parent, const char *name)
{
    auto box = new QCheckBox(TableCaption(kMain, QLatin1String(name)), parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

} // namespace

TMain::TMain(TPortTable ports, QWidget *parent) : QMainWindow(parent), link(std::move(ports))
{
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(kCaption);
    // Opening the port blocks for a while (the serial library writes its lock
    // file and syncs it to disk, milliseconds where the lock folder is on a
    // disk): it runs on a thread of its own while the controls are built. The
    // link goes there and is handed back before that thread ends.
    bool portOpen = false;
    QThread *home = thread();
    const std::unique_ptr<QThread> opener(QThread::create([this, home, &portOpen]() {
        portOpen = link.OpenReaderPort();
        link.moveToThread(home);
    }));
    link.moveToThread(opener.get());
    opener->start();
    buildWindow();
    opener->wait();
    FormCreate(portOpen);
}

TMain::~TMain()
{
    // Transfers hold the link, which goes before the window's children do.
    qDeleteAll(findChildren<TTransfer *>(Qt::FindDirectChildrenOnly));
}

void TMain::buildWindow()
{
    // Without a desktop session the icon theme is often bare; Adwaita fills the
    // gaps for the dialogs' buttons. The tool buttons have icons of their own.
    if (QIcon::fallbackThemeName().isEmpty() ||
        QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    // Menu items. The menus are made with the bars (MakeBars).
    auto action = [this](const char *name, const QString &text, const QKeySequence &key,
                         const QString &hint, void (TMain::*slot)()) {
        auto a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(key);
        a->setStatusTip(hint);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    OpenItem = action("OpenItem", QStringLiteral("&Open..."), QKeySequence(Qt::CTRL | Qt::Key_O),
                      QStringLiteral("Open a file"), &TMain::OpenItemClick);
    SaveItem = action("SaveItem", QStringLiteral("&Save..."), QKeySequence(Qt::CTRL | Qt::Key_S),
                      QStringLiteral("Save current file"), &TMain::SaveItemClick);
    SaveAs1 = action("SaveAs1", QStringLiteral("Save &As..."), QKeySequence(),
                     QStringLiteral("Save Current File As"), &TMain::SaveAs1Click);
    ExitItem = action("ExitItem", QStringLiteral("E&xit"), QKeySequence(Qt::ALT | Qt::Key_X),
                      QStringLiteral("Exit application"), &TMain::ExitItemClick);
    ReturntoDefault1 =
        action("ReturntoDefault1", QStringLiteral("De&fault"), QKeySequence(Qt::CTRL | Qt::Key_F),
               QStringLiteral("Return to Default Setting"), &TMain::defaultClick);
    ReadSetting1 =
        action("ReadSetting1", QStringLiteral("&Upload"), QKeySequence(Qt::CTRL | Qt::Key_U),
               QStringLiteral("Read KDX 7704 Current Setting"), &TMain::uploadClick);
    DownloadSetting1 =
        action("DownloadSetting1", QStringLiteral("&Download"), QKeySequence(Qt::CTRL | Qt::Key_D),
               QStringLiteral("Write Setting to KDX 7704"), &TMain::downloadClick);
    About1 = action("About1", QStringLiteral("&About..."), QKeySequence(),
                    QStringLiteral("About KDX 7704 Configuration Program"), &TMain::About1Click);

    // Tool buttons. They go on the tool bar when the bars are made.
    auto tool = [this](const char *name, const QString &hint, void (TMain::*slot)()) {
        auto b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        SetHint(b, hint);
        b->setAccessibleName(hint.left(hint.indexOf(QLatin1Char('|'))));
        connect(b, &QToolButton::clicked, this, slot);
        return b;
    };
    OpenBtn = tool("OpenBtn", QStringLiteral("Open|"), &TMain::OpenItemClick);
    SaveBtn = tool("SaveBtn", QStringLiteral("Save|"), &TMain::SaveItemClick);
    ExitBtn = tool("ExitBtn", QStringLiteral("Exit|"), &TMain::ExitItemClick);
    default_ = tool("default", QStringLiteral("Default|"), &TMain::defaultClick);
    upload = tool("upload", QStringLiteral("Upload|"), &TMain::uploadClick);
    download = tool("download", QStringLiteral("Download|"), &TMain::downloadClick);

    // Status line.
    StatusBar = new QLabel(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(StatusBar, 1);

    // Controls, in two columns.
    auto central = new QWidget(this);
    central->setObjectName(QStringLiteral("Client"));
    setCentralWidget(central);

    auto typeGroup = new QGroupBox(TableCaption(kMain, u"GroupBox1"), central);
    typeGroup->setObjectName(QStringLiteral("GroupBox1"));
    interface_type = new QRadioButton(TableCaption(kMain, u"interface_type"), typeGroup);
    interface_type->setObjectName(QStringLiteral("interface_type"));
    interface_type->setChecked(true);
    RadioButton2 = new QRadioButton(TableCaption(kMain, u"RadioButton2"), typeGroup);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    auto typeLayout = new QHBoxLayout(typeGroup);
    typeLayout->addWidget(interface_type);
    typeLayout->addWidget(RadioButton2);
    typeLayout->addStretch();

    volume = new QComboBox(central);
    volume->setObjectName(QStringLiteral("volume"));
    volume->addItems(ControlSetting(kMain, u"volume").choices);
    volume->setCurrentIndex(-1);
    delay = new TSpinEdit(int(ControlSetting(kMain, u"delay").maximum), central);
    delay->setObjectName(QStringLiteral("delay"));
    auto volumeLabel = new QLabel(TableCaption(kMain, u"Label1"), central);
    volumeLabel->setObjectName(QStringLiteral("Label1"));
    volumeLabel->setBuddy(volume);
    auto delayLabel = new QLabel(TableCaption(kMain, u"Label2"), central);
    delayLabel->setObjectName(QStringLiteral("Label2"));
    delayLabel->setBuddy(delay);

    auto_cap = CheckBox(central, "auto_cap");
    stsp = CheckBox(central, "stsp");
    rev_track = CheckBox(central, "rev_track");
    scan_code = CheckBox(central, "scan_code");
    no_read = CheckBox(central, "no_read");
    Driver = CheckBox(central, "Driver");
    decode_jis = CheckBox(central, "decode_jis");
    Track_1 = CheckBox(central, "Track_1");
    Track_2 = CheckBox(central, "Track_2");
    Track_3 = CheckBox(central, "Track_3");

    auto field = [central](const char *name, const char *labelName, QLabel *&label) {
        auto f = new TCodeField(central);
        f->setObjectName(QLatin1String(name));
        f->setFixedHeight(25);
        f->setMinimumWidth(253);
        SetHint(f, QStringLiteral("Double Click to Configure|"));
        label = new QLabel(TableCaption(kMain, QLatin1String(labelName)), central);
        label->setObjectName(QLatin1String(labelName));
        label->setBuddy(f);
        return f;
    };
    QLabel *prefixLabel, *interfixLabel, *postfixLabel;
    prefix = field("prefix", "Label3", prefixLabel);
    interfix = field("interfix", "Label4", interfixLabel);
    postfix = field("postfix", "Label5", postfixLabel);

    auto modeGroup = new QGroupBox(TableCaption(kMain, u"GroupBox2"), central);
    modeGroup->setObjectName(QStringLiteral("GroupBox2"));
    x_edit = CheckBox(modeGroup, "x_edit");
    edit1 = CheckBox(modeGroup, "edit1");
    edit2 = CheckBox(modeGroup, "edit2");
    auto modeLayout = new QVBoxLayout(modeGroup);
    modeLayout->addWidget(x_edit);
    modeLayout->addWidget(edit1);
    modeLayout->addWidget(edit2);
    pm_edit1 = new QMenu(edit1);
    pm_edit1->setObjectName(QStringLiteral("pm_edit1"));
    pm_edit2 = new QMenu(edit2);
    pm_edit2->setObjectName(QStringLiteral("pm_edit2"));
    for (QCheckBox *box : {edit1, edit2}) {
        SetHint(box, QStringLiteral("Right Click to Configure|"));
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        box->installEventFilter(this);
    }
    connect(edit1, &QWidget::customContextMenuRequested, this, &TMain::pm_edit1Popup);
    connect(edit2, &QWidget::customContextMenuRequested, this, &TMain::pm_edit2Popup);

    auto left = new QGridLayout;
    left->setVerticalSpacing(8);
    left->addWidget(typeGroup, 0, 0, 1, 2);
    left->addWidget(volumeLabel, 1, 0);
    left->addWidget(volume, 1, 1);
    left->addWidget(delayLabel, 2, 0);
    left->addWidget(delay, 2, 1);
    int row = 3;
    for (QCheckBox *box : {auto_cap, stsp, rev_track, scan_code, no_read, Driver, decode_jis})
        left->addWidget(box, row++, 0, 1, 2);
    left->setRowStretch(row, 1);
    left->setColumnStretch(1, 1);

    auto right = new QVBoxLayout;
    right->setSpacing(6);
    right->addWidget(Track_1);
    right->addWidget(Track_2);
    right->addWidget(Track_3);
    right->addSpacing(6);
    for (auto [label, f] : {std::pair{prefixLabel, prefix}, std::pair{interfixLabel, interfix},
                            std::pair{postfixLabel, postfix}}) {
        right->addWidget(label);
        right->addWidget(f);
        right->addSpacing(4);
    }
    right->addWidget(modeGroup);
    right->addStretch(1);

    auto columns = new QHBoxLayout(central);
    columns->setContentsMargins(14, 10, 14, 10);
    columns->setSpacing(24);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    const QList<QWidget *> order{interface_type, RadioButton2, volume,    delay,   auto_cap,
                                 stsp,           rev_track,    scan_code, no_read, Driver,
                                 decode_jis,     Track_1,      Track_2,   Track_3, prefix,
                                 interfix,       postfix,      x_edit,    edit1,   edit2};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Change handlers.
    connect(interface_type, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            interface_typeClick();
    });
    connect(RadioButton2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            RadioButton2Click();
    });
    connect(volume, &QComboBox::activated, this, &TMain::volumeChange);
    const std::pair<QCheckBox *, void (TMain::*)()> clicks[] = {
        {auto_cap, &TMain::auto_capClick},   {stsp, &TMain::stspClick},
        {rev_track, &TMain::rev_trackClick}, {no_read, &TMain::no_readClick},
        {scan_code, &TMain::scan_codeClick}, {decode_jis, &TMain::decode_jisClick},
        {x_edit, &TMain::x_editClick},       {edit1, &TMain::edit1Click},
        {edit2, &TMain::edit2Click},         {Track_1, &TMain::Track_1Click},
        {Track_2, &TMain::Track_2Click},     {Track_3, &TMain::Track_3Click},
        {Driver, &TMain::DriverClick}};
    for (auto [box, slot] : clicks)
        connect(box, &QCheckBox::clicked, this, slot);
    connect(prefix, &TCodeField::editRequested, this, &TMain::prefixDblClick);
    connect(interfix, &TCodeField::editRequested, this, &TMain::interfixDblClick);
    connect(postfix, &TCodeField::editRequested, this, &TMain::postfixDblClick);

    NameControls(this);

    // The controls that show the image's settings, in the settings' order.
    for (const TSettingDef &setting : SettingsTable())
        if (setting.form == QLatin1String("Main"))
            if (auto control = findChild<QWidget *>(setting.object))
                bound.emplace_back(&setting, control);

    resize(616, 473);
    PlaceInMiddle(this);
}

namespace {

// The menu bar and the tool bar, and the icons of the menu items and tool
// buttons. They are made when the window is first shown: nothing shows them
// earlier, and on the way to the About box, which comes first, they would cost
// more than all the rest of the window. The extension button of either bar
// has an icon, and reading the first picture makes the program load every
// picture-format plug-in there is.
void MakeBars(TMain &m)
{
    QMenuBar *bar = m.menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    QMenu *file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File1"));
    file->addAction(m.OpenItem);
    file->addAction(m.SaveItem);
    file->addAction(m.SaveAs1);
    file->addSeparator()->setObjectName(QStringLiteral("N1"));
    file->addAction(m.ExitItem);
    QMenu *act = bar->addMenu(QStringLiteral("&Action"));
    act->setObjectName(QStringLiteral("Action1"));
    act->addAction(m.ReturntoDefault1);
    act->addAction(m.ReadSetting1);
    act->addAction(m.DownloadSetting1);
    QMenu *help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help1"));
    help->addAction(m.About1);

    // Tool buttons, in two groups.
    auto speed = new QToolBar(QStringLiteral("Tools"), &m);
    speed->setObjectName(QStringLiteral("SpeedPanel"));
    speed->setMovable(false);
    speed->setFloatable(false);
    speed->setContextMenuPolicy(Qt::PreventContextMenu);
    speed->setIconSize(QSize(24, 24));
    m.addToolBar(Qt::TopToolBarArea, speed);
    for (QToolButton *b : {m.OpenBtn, m.SaveBtn, m.ExitBtn})
        speed->addWidget(b);
    speed->addSeparator();
    auto gap = new QWidget(speed);
    gap->setFixedWidth(16);
    speed->addWidget(gap);
    for (QToolButton *b : {m.default_, m.upload, m.download})
        speed->addWidget(b);

    // The windows' own icon, from here on (the opening About box goes without:
    // the SVG engine it needs is loaded here, not on the way to the About box).
    QApplication::setWindowIcon(ProgramIcon());
    // Icons of our own, in colour, so that an enabled button never looks
    // disabled whatever the desktop's theme holds.
    const QIcon open = ToolIcon(TToolIcon::Open);
    const QIcon save = ToolIcon(TToolIcon::Save);
    const QIcon exit = ToolIcon(TToolIcon::Exit);
    m.OpenItem->setIcon(open);
    m.SaveItem->setIcon(save);
    m.ExitItem->setIcon(exit);
    m.OpenBtn->setIcon(open);
    m.SaveBtn->setIcon(save);
    m.ExitBtn->setIcon(exit);
    const QIcon defaults = ToolIcon(TToolIcon::Default);
    const QIcon upload = ToolIcon(TToolIcon::Upload);
    const QIcon download = ToolIcon(TToolIcon::Download);
    m.ReturntoDefault1->setIcon(defaults);
    m.ReadSetting1->setIcon(upload);
    m.DownloadSetting1->setIcon(download);
    m.default_->setIcon(defaults);
    m.upload->setIcon(upload);
    m.download->setIcon(download);
}

} // namespace

void TMain::setVisible(bool visible)
{
    // Until the bars are made, the tool buttons belong to the window itself.
    if (visible && OpenBtn->parentWidget() == this)
        MakeBars(*this);
    QMainWindow::setVisible(visible);
}

void TMain::FormCreate(bool portOpen)
{
    qApp->installEventFilter(new HintTracker(this));
    qApp->installEventFilter(
        new ShortcutGuard(this, {OpenItem, SaveItem, SaveAs1, ExitItem, ReturntoDefault1,
                                 ReadSetting1, DownloadSetting1, About1}));
    starting = true;

    if (!portOpen) {
        // The message says what the user must know; the reasons, for whoever
        // looks further, go to standard error first.
        const QStringList why = link.openFailures();
        if (why.isEmpty())
            std::fprintf(stderr, "%s: no serial device found\n", qPrintable(kProgramName));
        for (const QString &line : why)
            std::fprintf(stderr, "%s: %s\n", qPrintable(kProgramName), qPrintable(line));
        std::fflush(stderr);
        ErrorMessage(nullptr, QStringLiteral("No available Comm port !"));
        endStartup(false);
        return;
    }
    // A port another program holds was passed over: say which, and why.
    for (const auto &f : link.openFailureList())
        if (f.busy)
            std::fprintf(stderr, "%s: COM%d %s: %s; using COM%d\n", qPrintable(kProgramName), f.com,
                         qPrintable(f.device), qPrintable(f.why), link.Comm1.CommPort());
    std::fflush(stderr);
    running = TTransfer::probe(link, this);
    connect(running, &TTransfer::finished, this, &TMain::probeEnded);
    running->start();
}

// The rest of the start-up sequence, once the probe has ended.
void TMain::probeEnded(const TTransferOutcome &outcome)
{
    if (running)
        running->deleteLater();
    running = nullptr;
    if (!outcome.ok()) {
        ErrorMessage(
            nullptr,
            QStringLiteral("KDX 7704 is either not connected or not in configuration mode!"));
        endStartup(false);
        return;
    }
    BuildNameTables(names);
    file_name = QStringLiteral("NONAME.KDX");
    setWindowTitle(kCaption + QStringLiteral(" - ") + file_name);

    QStringList skipped;
    const QString defaults = FindDefaultSetup(DefaultSetupFolders(), &skipped);
    for (const QString &line : skipped)
        std::fprintf(stderr, "%s: %s\n", qPrintable(kProgramName), qPrintable(line));
    std::fflush(stderr);
    if (defaults.isEmpty()) {
        ErrorMessage(nullptr, QStringLiteral("File default.kdx not Exist!"));
        endStartup(false);
        return;
    }
    // Going on with an image that was never set would show and send garbage:
    // a default file that cannot be read ends the program like a missing one.
    if (const TFileResult r = ReadSetupFile(defaults, def_image); !r.ok) {
        StandardError(nullptr, r.error);
        endStartup(false);
        return;
    }
    cur_image = def_image;
    RefreshControls();
    endStartup(true);
}

void TMain::endStartup(bool ok)
{
    if (!ok)
        requestQuit();
    starting = false;
    // From the event loop: a failure to open a port ends start-up inside the constructor.
    QMetaObject::invokeMethod(
        this, [this, ok]() { emit startupEnded(ok); }, Qt::QueuedConnection);
}

// RunProgram ends the program instead of showing the window.
void TMain::requestQuit() { quit_requested = true; }

qint16 TMain::interfaceCodeMode() const
{
    return InterfaceCodeMode(interface_type->isChecked(), scan_code->isChecked());
}

TInterface TMain::windowInterface() const
{
    return interface_type->isChecked() ? TInterface::KbdWedge : TInterface::Rs232;
}

void TMain::RefreshControls()
{
    const bool kbd = interface_type->isChecked();
    for (const auto &[setting, control] : bound) {
        const unsigned number = setting->get(cur_image).number;
        switch (setting->control) {
        case TControl::CheckBox:
            static_cast<QCheckBox *>(control)->setChecked(number != 0);
            break;
        case TControl::DropDown:
            static_cast<QComboBox *>(control)->setCurrentIndex(int(number));
            break;
        case TControl::SpinEdit:
            // A byte above the field's range shows as the top of the range.
            static_cast<QSpinBox *>(control)->setValue(int(qMin(number, setting->maximum)));
            break;
        default:
            break;
        }
    }
    auto_cap->setEnabled(kbd);
    scan_code->setEnabled(kbd);

    // The code sequences, in the mode that the check boxes now give.
    code_area.code_mode = interfaceCodeMode();
    for (const auto &[setting, control] : bound) {
        if (setting->control != TControl::CodeField)
            continue;
        code_area.code_max = qint16(setting->length);
        std::copy_n(cur_image.begin() + setting->address, setting->length,
                    code_area.code_buf.begin());
        RenderCodes(names, code_area);
        static_cast<TCodeField *>(control)->setText(code_area.code_text);
    }
}

void TMain::ShowHint(const QString &hint)
{
    hint_text = hint;
    showStatus();
}

// A hint (a highlighted menu item's) has the status line while it lasts; a
// transfer's progress has it otherwise.
void TMain::showStatus()
{
    const QString &text = hint_text.isEmpty() ? progress_text : hint_text;
    if (StatusBar->text() != text)
        StatusBar->setText(text);
}

bool TMain::event(QEvent *event)
{
    // Menu items report their hints as status tips: they go to the status line.
    if (event->type() == QEvent::StatusTip) {
        ShowHint(static_cast<QStatusTipEvent *>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

bool TMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && (watched == edit1 || watched == edit2)) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            watched == edit1 ? edit1KeyPress() : edit2KeyPress();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMain::closeEvent(QCloseEvent *event)
{
    // A transfer under way is abandoned: nothing more is sent and no message shown.
    if (running) {
        running->abort();
        running->deleteLater();
        running = nullptr;
    }
    QMainWindow::closeEvent(event);
}

void TMain::interface_typeClick()
{
    auto_cap->setEnabled(interface_type->isChecked());
    scan_code->setEnabled(interface_type->isChecked());
    RefreshControls();
}

void TMain::RadioButton2Click() { interface_typeClick(); }

namespace {

const TSettingDef &MainSetting(const QWidget *control)
{
    return ControlSetting(kMain, control->objectName());
}

void Put(TConfigImage &image, const QWidget *control, unsigned number)
{
    TSettingValue v;
    v.number = number;
    MainSetting(control).put(image, v);
}

} // namespace

void TMain::volumeChange() { Put(cur_image, volume, unsigned(qMax(volume->currentIndex(), 0))); }

void TMain::bitClick(QCheckBox *box) { Put(cur_image, box, box->isChecked() ? 1 : 0); }

void TMain::auto_capClick() { bitClick(auto_cap); }
void TMain::stspClick() { bitClick(stsp); }
void TMain::rev_trackClick() { bitClick(rev_track); }
void TMain::no_readClick() { bitClick(no_read); }
void TMain::scan_codeClick()
{
    bitClick(scan_code);
    RefreshControls();
}
void TMain::decode_jisClick() { bitClick(decode_jis); }
void TMain::x_editClick() { bitClick(x_edit); }
void TMain::edit1Click() { bitClick(edit1); }
void TMain::edit2Click() { bitClick(edit2); }
void TMain::Track_1Click() { bitClick(Track_1); }
void TMain::Track_2Click() { bitClick(Track_2); }
void TMain::Track_3Click() { bitClick(Track_3); }
void TMain::DriverClick() { bitClick(Driver); }

void TMain::editCode(TCodeField *field)
{
    const TSettingDef &s = MainSetting(field);
    EditCodeField(this, names, code_area, field, cur_image.data() + s.address, s.length,
                  interfaceCodeMode(), s.editTitle);
}

void TMain::prefixDblClick() { editCode(prefix); }
void TMain::interfixDblClick() { editCode(interfix); }
void TMain::postfixDblClick() { editCode(postfix); }

void TMain::openFormat(int n)
{
    TFormat dialog(
        fmt_work, code_area, names, [this] { return interfaceCodeMode(); }, this);
    dialog.setWindowTitle(QStringLiteral("Configure Editing Format %1").arg(n));
    unpack_format(cur_image, n, fmt_work);
    if (dialog.exec() == QDialog::Accepted)
        pack_format(fmt_work, n, cur_image);
}

void TMain::pm_edit1Popup() { openFormat(1); }
void TMain::pm_edit2Popup() { openFormat(2); }
void TMain::edit1KeyPress() { pm_edit1Popup(); }
void TMain::edit2KeyPress() { pm_edit2Popup(); }

namespace {

// Qt's own file dialog, at its first opening, gives its columns the width of
// their titles and cuts the size, type and date short, and it keeps the width
// of its list of places from the last run (a run at another scale cuts it).
// This widens the dialog, keeps those columns as wide as what they show (the
// name column takes the rest) and the places whole. Nothing happens where the desktop's own dialog
// is shown.
class FitColumnsOnFirstShow : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto dialog = static_cast<QFileDialog *>(watched);
        dialog->removeEventFilter(this);
        deleteLater();
        auto tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        if (!tree)
            return false;
        const int wide = dialog->fontMetrics().averageCharWidth() * 130;
        if (dialog->width() < wide)
            dialog->resize(wide, dialog->height());
        QHeaderView *header = tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        // The places on the left ("Computer", the home folder) are shown whole too.
        auto sidebar = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
        auto splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter"));
        if (sidebar && splitter && splitter->count() == 2) {
            const int need = sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth() +
                             sidebar->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
            QList<int> sizes = splitter->sizes();
            if (sizes[0] < need) {
                sizes[1] = std::max(0, sizes[1] - (need - sizes[0]));
                sizes[0] = need;
                splitter->setSizes(sizes);
            }
        }
        return false;
    }
};

// A file dialog of the window's, made when first used (making one costs more
// than all the rest of the window) and then kept for the whole run, so that it
// remembers the name chosen in it last.
TFileDialog *FileDialog(QFileDialog *&made, TMain *owner, const char *name, const QString &title,
                        QFileDialog::AcceptMode mode, const QString &filter)
{
    if (made)
        return static_cast<TFileDialog *>(made);
    auto dialog = new TFileDialog(owner, title);
    made = dialog;
    dialog->setObjectName(QLatin1String(name));
    // The desktop's own dialog where the platform has one (tests ask for Qt's
    // own with Qt::AA_DontUseNativeDialogs).
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                        : QFileDialog::AnyFile);
    dialog->setNameFilter(filter);
    dialog->setDefaultSuffix(QStringLiteral("KDX"));
    // Name filters match without regard to case, so .kdx files are listed too.
    dialog->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs);
    dialog->installEventFilter(new FitColumnsOnFirstShow(dialog));
    return dialog;
}

// Shows `dialog` opened on the name chosen in it last; returns the chosen name.
QString ChooseFile(QFileDialog *dialog, QString &last)
{
    if (!last.isEmpty())
        dialog->selectFile(last);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    last = dialog->selectedFiles().constFirst();
    return last;
}

bool HasExtension(const QString &name, QLatin1StringView extension)
{
    return QFileInfo(name).suffix().compare(extension, Qt::CaseInsensitive) == 0;
}

bool HasSetupExtension(const QString &name) { return HasExtension(name, QLatin1String("KDX")); }

// The file types of the two dialogs: the .KDX setup first, as it always was,
// then the setup as text (Open tells TOML from JSON by the content).
const QString kKdxOpenFilter = QStringLiteral("Setup File (*.KDX)");
const QString kKdxSaveFilter = QStringLiteral("Setup Files (*.KDX)");
const QString kTextOpenFilter = QStringLiteral("Setup as text (*.toml *.json)");
const QString kTextSaveFilter = QStringLiteral("Setup as text (*.toml)");

// The largest text setup read, as kdxctl reads (a whole one is about 6 KiB).
constexpr qint64 kTextLimit = 1024 * 1024;

// The name of the window in the heading comment of a text setup it writes.
const QString kTextOrigin = QStringLiteral("the kdxcfg window");

} // namespace

void TMain::OpenItemClick()
{
    const bool made = OpenDialog;
    TFileDialog *dialog = FileDialog(OpenDialog, this, "OpenDialog", QStringLiteral("Open"),
                                     QFileDialog::AcceptOpen, kKdxOpenFilter);
    if (!made)
        dialog->setNameFilters({kKdxOpenFilter, kTextOpenFilter});
    const QString name = ChooseFile(dialog, last_open);
    if (!name.isEmpty())
        openSetupFile(name);
}

void TMain::openSetupFile(const QString &name)
{
    // A name that keeps bytes that are not UTF-8 (given on the command line)
    // is read through a path of its own and shown with U+FFFD for them.
    const TNamePath reach(name);
    if (!reach.ok()) {
        StandardError(this, FileErrorText(reach.errorNumber()));
        return;
    }
    const QString shown = ShownName(name);
    if (!HasSetupExtension(name)) {
        if (openTextSetup(reach.path(), shown))
            file_kept = HasKeptBytes(name) ? name : QString();
        return;
    }
    if (const TFileResult r = ReadSetupFile(reach.path(), cur_image); !r.ok) {
        StandardError(this, r.error);
        return;
    }
    file_name = shown;
    file_kept = HasKeptBytes(name) ? name : QString();
    file_format = TSetupFormat::Kdx;
    setWindowTitle(kCaption + QStringLiteral(" - ") + file_name);
    RefreshControls();
}

// A file of another name is taken when its content is a text setup (as
// kdxctl tells it); the 80 numbers of a setup file need the .KDX name.
bool TMain::openTextSetup(const QString &path, const QString &shown)
{
    QByteArray text;
    bool more = false;
    QString error;
    if (!ReadFileStart(path, kTextLimit, text, more, error)) {
        StandardError(this, error);
        return false;
    }
    const TSetupFormat format = SniffSetupFormat(text);
    if (format == TSetupFormat::Kdx) {
        ErrorMessage(this, QStringLiteral("File to be opened is not a Setup file (*.KDX) !"));
        return false;
    }
    if (more) {
        ErrorMessage(this, QStringLiteral("%1: more than %2 bytes, too big for a text setup")
                               .arg(shown)
                               .arg(kTextLimit));
        return false;
    }
    TTextError fault;
    const std::optional<TTextSetup> setup = ParseTextSetup(text, shown, windowInterface(), &fault);
    if (!setup) {
        ErrorMessage(this, fault.text());
        return false;
    }
    // A text that names only some settings changes those of what the window
    // shows, the delay typed into its field included; a whole one replaces all.
    takeDelay();
    setup->putOn(cur_image);
    file_name = shown;
    file_format = format;
    setWindowTitle(kCaption + QStringLiteral(" - ") + file_name);
    RefreshControls();
    return true;
}

void TMain::takeDelay()
{
    delay->interpretText();
    Put(cur_image, delay, unsigned(delay->value()));
}

bool TMain::writeTo(const QString &path, TSetupFormat format)
{
    takeDelay();
    TFileResult r;
    switch (format) {
    case TSetupFormat::Kdx:
        r = WriteSetupFile(path, cur_image);
        break;
    case TSetupFormat::Toml:
        r = WriteTextFile(path, ExportToml(cur_image, windowInterface(), kTextOrigin));
        break;
    case TSetupFormat::Json:
        r = WriteTextFile(path,
                          QJsonDocument(ExportJsonSettings(cur_image, windowInterface())).toJson());
        break;
    }
    if (!r.ok) {
        StandardError(this, r.error);
        return false;
    }
    return true;
}

void TMain::SaveItemClick()
{
    const TNamePath reach(file_kept.isEmpty() ? file_name : file_kept, true);
    if (!reach.ok()) {
        takeDelay();
        StandardError(this, FileErrorText(reach.errorNumber()));
        return;
    }
    writeTo(reach.path(), file_format);
}

void TMain::SaveAs1Click()
{
    const bool made = SaveAsDialog;
    TFileDialog *dialog = FileDialog(SaveAsDialog, this, "SaveAsDialog", QStringLiteral("Save As"),
                                     QFileDialog::AcceptSave, kKdxSaveFilter);
    if (!made) {
        dialog->setNameFilters({kKdxSaveFilter, kTextSaveFilter});
        dialog->setSuffixFor(kKdxSaveFilter, QStringLiteral("KDX"));
        dialog->setSuffixFor(kTextSaveFilter, QStringLiteral("toml"));
    }
    const QString name = ChooseFile(dialog, last_save);
    if (name.isEmpty())
        return;
    TSetupFormat format = TSetupFormat::Kdx;
    if (HasExtension(name, QLatin1String("toml"))) {
        format = TSetupFormat::Toml;
    } else if (!HasSetupExtension(name)) {
        ErrorMessage(this, dialog->selectedNameFilter() == kTextSaveFilter
                               ? QStringLiteral("Incorrect file extension (*.toml) !")
                               : QStringLiteral("Incorrect file extension (*.KDX) !"));
        return;
    }
    if (!writeTo(name, format))
        return;
    file_name = name;
    file_kept.clear();
    file_format = format;
    setWindowTitle(kCaption + QStringLiteral(" - ") + file_name);
}

void TMain::ExitItemClick() { close(); }

void TMain::defaultClick()
{
    cur_image = def_image;
    RefreshControls();
}

void TMain::setTransferring(bool on)
{
    transferring = on;
    for (QToolButton *b : {upload, download})
        b->setEnabled(!on);
    for (QAction *a : {ReadSetting1, DownloadSetting1})
        a->setEnabled(!on);
}

void TMain::uploadClick()
{
    if (transferring || starting)
        return;
    runTransfer(TTransfer::upload(link, this));
}

void TMain::downloadClick()
{
    if (transferring || starting)
        return;
    takeDelay();
    // The reader gets the image of this moment; later edits wait for the next Download.
    runTransfer(TTransfer::download(link, cur_image, this));
}

void TMain::runTransfer(TTransfer *transfer)
{
    setTransferring(true);
    running = transfer;
    connect(transfer, &TTransfer::progress, this, &TMain::showProgress);
    connect(transfer, &TTransfer::finished, this, &TMain::transferFinished);
    showProgress(0, kImageSize);
    transfer->start();
}

void TMain::showProgress(int done, int total)
{
    if (!running)
        return;
    progress_text = (running->kind() == TTransferKind::Upload ? QStringLiteral("Reading %1 of %2")
                                                              : QStringLiteral("Writing %1 of %2"))
                        .arg(done)
                        .arg(total);
    showStatus();
}

void TMain::transferFinished(const TTransferOutcome &outcome)
{
    if (running)
        running->deleteLater();
    running = nullptr;
    progress_text.clear();
    showStatus();
    if (!outcome.ok()) {
        ErrorMessage(this, QStringLiteral("Communication error!"));
    } else if (outcome.kind == TTransferKind::Upload) {
        cur_image = outcome.image;
        RefreshControls();
        QMessageBox::information(this, QStringLiteral("Information"),
                                 QStringLiteral("Upload Complete!"));
    } else {
        QMessageBox::information(this, QStringLiteral("Information"),
                                 QStringLiteral("Download Complete!"));
    }
    setTransferring(false);
    emit transferEnded();
}

void TMain::About1Click()
{
    TAboutBox box(this);
    box.exec();
}

int RunProgram(const TPortTable &ports, const QString &file)
{
    SetApplicationNames();
    // The name of the desktop entry, whose icon the desktop shows for the windows.
    QGuiApplication::setDesktopFileName(QStringLiteral(KDX_APP_ID));
    TMain main(ports);
    QObject::connect(&main, &TMain::startupEnded, &main, [&main, file](bool ok) {
        if (!ok) {
            QCoreApplication::exit(1);
            return;
        }
        // The opening screen is the only window for a while: closing it must
        // not end the program.
        const bool quitOnClose = QApplication::quitOnLastWindowClosed();
        QApplication::setQuitOnLastWindowClosed(false);
        {
            TAboutBox about;
            about.exec();
        }
        QApplication::setQuitOnLastWindowClosed(quitOnClose);
        main.show();
        if (!file.isEmpty())
            main.openSetupFile(AbsoluteName(file));
    });
    return QApplication::exec();
}
