#pragma once

#include "core/link.h"
#include "core/setupfile.h"
#include "core/textsetup.h"
#include "ui/codes.h"
#include "ui/edit.h"

#include <QMainWindow>
#include <QPointer>

class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QMenu;
class QRadioButton;
class QSpinBox;
class QToolButton;
struct TSettingDef;

inline const QString kCaption = QStringLiteral("KDX 7704 Configuration Program");

// The main window: owns the images, the file name, the serial link, the name
// tables, the composer exchange area and the editing-format working area.
// Construction opens the port (on a thread of its own, while the controls are
// built) and starts the start-up sequence (FormCreate); it goes on when the
// probe has answered and ends with startupEnded(). When it failed,
// quitRequested() is true and the window must not be shown.
class TMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit TMain(TPortTable ports, QWidget *parent = nullptr);
    ~TMain() override;

    // The first show makes the menu bar and the tool bar first.
    void setVisible(bool visible) override;

    [[nodiscard]] bool quitRequested() const { return quit_requested; }
    // The start-up sequence waits for the probe's reply.
    [[nodiscard]] bool startupRunning() const { return starting; }
    // Upload or Download runs, its closing message included.
    [[nodiscard]] bool transferRunning() const { return transferring; }
    // Code mode of the interface fields, from the controls of the moment.
    [[nodiscard]] qint16 interfaceCodeMode() const;
    // The interface selected: the one text setups name their codes in.
    [[nodiscard]] TInterface windowInterface() const;

    TConfigImage cur_image{};
    TConfigImage def_image{};
    QString file_name;
    // What Save writes to file_name: a .KDX setup, or a text setup (a file
    // opened or saved as text is saved as text again, in its own form).
    TSetupFormat file_format = TSetupFormat::Kdx;
    // The name Save writes to when file_name shows it with U+FFFD for bytes
    // that are not UTF-8 (a name given on the command line); empty otherwise.
    QString file_kept;
    TReaderLink link;
    TNameTables names;
    TCodeArea code_area;
    TFmtWork fmt_work;

    QRadioButton *interface_type = nullptr; // "KBD Wedge"
    QRadioButton *RadioButton2 = nullptr;   // "RS232"
    QComboBox *volume = nullptr;
    QSpinBox *delay = nullptr;
    QCheckBox *auto_cap = nullptr, *stsp = nullptr, *rev_track = nullptr, *scan_code = nullptr,
              *no_read = nullptr, *Driver = nullptr, *decode_jis = nullptr;
    QCheckBox *Track_1 = nullptr, *Track_2 = nullptr, *Track_3 = nullptr;
    TCodeField *prefix = nullptr, *interfix = nullptr, *postfix = nullptr;
    QCheckBox *x_edit = nullptr, *edit1 = nullptr, *edit2 = nullptr;
    QMenu *pm_edit1 = nullptr, *pm_edit2 = nullptr;

    QAction *OpenItem = nullptr, *SaveItem = nullptr, *SaveAs1 = nullptr, *ExitItem = nullptr;
    QAction *ReturntoDefault1 = nullptr, *ReadSetting1 = nullptr, *DownloadSetting1 = nullptr,
            *About1 = nullptr;
    // Tool buttons; the Default button's object name is "default". They are on
    // the tool bar, with their icons, once the window has been shown.
    QToolButton *OpenBtn = nullptr, *SaveBtn = nullptr, *ExitBtn = nullptr, *default_ = nullptr,
                *upload = nullptr, *download = nullptr;
    // Made when first used, then kept.
    QFileDialog *OpenDialog = nullptr, *SaveAsDialog = nullptr;
    QLabel *StatusBar = nullptr;

signals:
    // The start-up sequence has ended: ok, or it failed and the end of the
    // program is requested. Always emitted from the event loop.
    void startupEnded(bool ok);
    // An Upload or Download has ended, after its message was closed.
    void transferEnded();

public slots:
    void RefreshControls();
    void ShowHint(const QString &hint);

    void interface_typeClick();
    void RadioButton2Click();
    void volumeChange();
    void auto_capClick();
    void stspClick();
    void rev_trackClick();
    void no_readClick();
    void scan_codeClick();
    void decode_jisClick();
    void x_editClick();
    void edit1Click();
    void edit2Click();
    void Track_1Click();
    void Track_2Click();
    void Track_3Click();
    void DriverClick();

    void prefixDblClick();
    void interfixDblClick();
    void postfixDblClick();

    void pm_edit1Popup();
    void pm_edit2Popup();
    void edit1KeyPress();
    void edit2KeyPress();

    void OpenItemClick();
    // Opens `name` as File, Open does once a file is chosen (the program's
    // FILE argument comes here too).
    void openSetupFile(const QString &name);
    void SaveItemClick();
    void SaveAs1Click();
    void ExitItemClick();
    void defaultClick();
    void uploadClick();
    void downloadClick();
    void About1Click();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate(bool portOpen); // after the port was opened, or not
    void probeEnded(const TTransferOutcome &outcome);
    void endStartup(bool ok);
    void requestQuit();
    void runTransfer(TTransfer *transfer);
    void transferFinished(const TTransferOutcome &outcome);
    void showProgress(int done, int total);
    void showStatus();
    void buildWindow();
    void setTransferring(bool on);
    // The image's setting of the control, from the settings table.
    void bitClick(QCheckBox *box);
    void editCode(TCodeField *field);
    void openFormat(int n);
    void takeDelay();
    bool openTextSetup(const QString &path, const QString &shown);
    bool writeTo(const QString &path, TSetupFormat format);

    // The controls bound to the image, each with its setting.
    std::vector<std::pair<const TSettingDef *, QWidget *>> bound;
    QString last_open, last_save; // the names chosen last in the two file dialogs
    bool quit_requested = false;
    bool starting = false;
    bool transferring = false;
    QPointer<TTransfer> running;      // the probe, an Upload or a Download
    QString hint_text, progress_text; // the status line shows the hint first
};

// Program start: creates the main window (starting the start-up sequence),
// runs the event loop, and once start-up has ended well shows the About box as
// the opening screen, then the main window. Returns the exit status: non-zero
// when start-up failed. A `file` given is opened, as File, Open opens it, once
// the main window shows.
int RunProgram(const TPortTable &ports, const QString &file = QString());
