#pragma once

#include <QDialog>
#include <QFont>
#include <QString>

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

// The largest pixel size from 22 down to 9 at which `name` in `font` is at most
// `room` pixels wide (9 if none is): the size of the name on the box's logo.
[[nodiscard]] int LogoNamePixelSize(QFont font, const QString &name, int room);
