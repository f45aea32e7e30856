#pragma once

#include <QDialog>

class QPushButton;

// The About box: logo, program name, version and date, OK.
class TAboutBox : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);
    QPushButton *OKButton = nullptr;

public slots:
    void OKButtonClick();

protected:
    void changeEvent(QEvent *event) override;
};
