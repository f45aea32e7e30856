#pragma once

#include "core/compose.h"
#include "ui/codes.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;
class QListWidget;

// The composer dialog: the user builds a code sequence by picking grid cells.
class TComposing : public QDialog
{
    Q_OBJECT
public:
    TComposing(TCodeArea &area, const TNameTables &tables, QWidget *parent = nullptr);

    QTableWidget *StringGrid1 = nullptr;
    QLabel *Label1 = nullptr;
    QListWidget *ListBox1 = nullptr;
    QPushButton *BitBtn1 = nullptr; // OK
    QPushButton *BitBtn2 = nullptr; // Clear
    QPushButton *BitBtn3 = nullptr; // Cancel

    [[nodiscard]] qint16 codePos() const { return code_pos; }

public slots:
    void FormActivate();
    void StringGrid1DblClick();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pick();

    TCodeArea &area;
    const TNameTables &tables;
    qint16 code_pos = 0;
};

// Runs the composer contract for one code-string field: fills `area` from the
// n bytes of `store`, the mode and the field's text, shows a new composer
// titled `title`, and on OK writes the field's text and all n bytes back.
// Returns whether the composer closed with OK; otherwise nothing changes.
bool EditCodeField(QWidget *parent, const TNameTables &tables, TCodeArea &area, TCodeField *field,
                   quint8 *store, int n, qint16 mode, const QString &title);
