#pragma once

#include "core/formatwork.h"
#include "ui/codes.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
struct TSettingDef;

// The Format dialog: edits fmt_work only; its caller packs it on OK.
class TFormat : public QDialog
{
    Q_OBJECT
public:
    // `interfaceMode` gives the interface code mode of the moment (additional fields).
    TFormat(TFmtWork &fmt_work, TCodeArea &area, const TNameTables &tables,
            std::function<qint16()> interfaceMode, QWidget *parent = nullptr);

    // "Applicable Conditions"
    QCheckBox *single = nullptr, *dual = nullptr, *Three = nullptr;
    QSpinBox *max = nullptr, *min = nullptr, *matchloc = nullptr;
    TCodeField *matchstr = nullptr;
    // "Field 1" to "Field 4"
    QRadioButton *f1cklen = nullptr, *f2cklen = nullptr, *f3cklen = nullptr, *f4cklen = nullptr;
    QRadioButton *f1ckstr = nullptr, *f2ckstr = nullptr, *f3ckstr = nullptr, *f4ckstr = nullptr;
    QLabel *Label5 = nullptr, *Label8 = nullptr, *Label10 = nullptr, *Label14 = nullptr;
    QSpinBox *f1len = nullptr, *f2len = nullptr, *f3len = nullptr, *f4len = nullptr;
    TCodeField *f1str = nullptr, *f2str = nullptr, *f3str = nullptr, *f4str = nullptr;
    QCheckBox *f1include = nullptr, *f2include = nullptr, *f3include = nullptr,
              *f4include = nullptr;
    // "Additional Field"
    TCodeField *af1str = nullptr, *af2str = nullptr, *af3str = nullptr;
    // "Field Transmission Sequence"
    QListWidget *transmit = nullptr;
    QPushButton *f1 = nullptr, *f2 = nullptr, *f3 = nullptr, *f4 = nullptr, *f5 = nullptr;
    QPushButton *af1 = nullptr, *af2 = nullptr, *af3 = nullptr, *clrtx = nullptr;
    QPushButton *OKBtn = nullptr, *CancelBtn = nullptr;

    // Number of codes in the transmission sequence (0..10).
    [[nodiscard]] quint16 txPos() const { return tx_pos; }

public slots:
    void FormActivate();
    void OKBtnClick();
    void CancelBtnClick();
    void f1cklenClick();
    void f2cklenClick();
    void f3cklenClick();
    void f4cklenClick();
    void f1ckstrClick();
    void f2ckstrClick();
    void f3ckstrClick();
    void f4ckstrClick();
    void matchstrDblClick();
    void f1strDblClick();
    void f2strDblClick();
    void f3strDblClick();
    void f4strDblClick();
    void af1strDblClick();
    void af2strDblClick();
    void af3strDblClick();
    void f1Click();
    void f2Click();
    void f3Click();
    void f4Click();
    void f5Click();
    void af1Click();
    void af2Click();
    void af3Click();
    void clrtxClick();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The controls of field group n (1..4).
    struct FieldControls {
        QRadioButton *cklen, *ckstr;
        QLabel *mode;
        QSpinBox *len;
        TCodeField *str;
        QCheckBox *include;
    };
    [[nodiscard]] FieldControls fieldControls(int n) const;
    QGroupBox *makeFieldGroup(int n);
    void fitToScreen(const QRect &area);
    void setCompact(bool on);
    void selectDivision(int n, bool byLength);
    // A code field's setting (its length, code mode and composer title),
    // from the settings table, and the mode it is shown in now.
    [[nodiscard]] const TSettingDef &setting(const TCodeField *field) const;
    [[nodiscard]] qint16 modeOf(const TSettingDef &s) const;
    void render(TCodeField *field, const quint8 *codes);
    void editField(TCodeField *field, quint8 *store);
    void pressCode(quint8 code);
    void rebuildTransmit();

    TFmtWork &fmt_work;
    TCodeArea &area;
    const TNameTables &tables;
    std::function<qint16()> interfaceMode;
    quint16 tx_pos = 0;
    int full_width = 0;   // the least width of the dialog with its controls at their usual sizes
    bool compact = false; // narrower code-string fields and buttons, for small screens
    QMargins usual_margins;
};
