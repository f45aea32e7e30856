#include "ui/about.h"

#include "ui/icons.h"
#include "ui/placement.h"

#include <QEvent>

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The program's logo: a card with a magnetic stripe beside the reader's name,
// drawn at the screen's device pixel ratio so that it stays sharp.
QPixmap Logo(qreal dpr)
{
    QPixmap pm(QSize(180, 48) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 48);
    g.setColorAt(0, QColor(0x2b, 0x5c, 0x9e));
    g.setColorAt(1, QColor(0x17, 0x35, 0x63));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1, 1, 178, 46), 6, 6);
    p.setBrush(QColor(0xf4, 0xf4, 0xf0));
    p.drawRoundedRect(QRectF(8, 8, 46, 32), 3, 3);
    p.setBrush(QColor(0x30, 0x30, 0x30));
    p.drawRect(QRectF(8, 14, 46, 7));
    p.setBrush(QColor(0xd8, 0xb0, 0x40));
    p.drawRoundedRect(QRectF(13, 27, 10, 8), 1.5, 1.5);
    // The name, in the largest bold size that leaves a margin inside the card.
    const QString name = QStringLiteral("KDX 7704");
    const QRect room(62, 0, 108, 48);
    QFont f = p.font();
    f.setBold(true);
    // Every size tried is a font of its own to load, about as much work as
    // the rest of the box. The first guess is the size at which the name
    // would just fit were its width proportional to the size, measured in
    // the bold font of the box's own size (the product name's, loaded for
    // it anyway); then the neighbours decide (the width grows with the size).
    auto fits = [&](int px) {
        f.setPixelSize(px);
        return QFontMetrics(f).horizontalAdvance(name) <= room.width();
    };
    const int ownPx = QFontInfo(f).pixelSize();
    const int atOwn = QFontMetrics(f).horizontalAdvance(name);
    int px = std::clamp(room.width() * ownPx / std::max(atOwn, 1), 9, 22);
    if (fits(px)) {
        while (px < 22 && fits(px + 1))
            ++px;
    } else {
        while (px > 9 && !fits(px - 1))
            --px;
        if (px > 9)
            --px;
    }
    f.setPixelSize(px);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(room, Qt::AlignCenter, name);
    return pm;
}

} // namespace

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    // A dialog border: title and close button, nothing to minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    auto panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    // Drawn sunken whatever the style: a styled panel is a flat line in most.
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setLineWidth(1);

    auto picture = new QLabel(panel);
    picture->setObjectName(QStringLiteral("ProgramIcon"));
    picture->setPixmap(Logo(devicePixelRatioF()));
    picture->setFixedSize(180, 48);
    picture->setAccessibleName(QStringLiteral("KDX 7704 logo"));

    auto product = new QLabel(QStringLiteral("KDX 7704 Configuration Program"), panel);
    product->setObjectName(QStringLiteral("ProductName"));
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    auto version = new QLabel(QStringLiteral("Version : 7704-033"), panel);
    version->setObjectName(QStringLiteral("Version"));
    auto date = new QLabel(QStringLiteral("Date : Jan, 21, 1997"), panel);
    date->setObjectName(QStringLiteral("Copyright"));

    auto inner = new QVBoxLayout(panel);
    inner->setSpacing(10);
    inner->addWidget(picture, 0, Qt::AlignHCenter);
    for (QLabel *l : {product, version, date}) {
        l->setAlignment(Qt::AlignHCenter);
        inner->addWidget(l);
    }

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);

    auto outer = new QVBoxLayout(this);
    outer->addWidget(panel);
    outer->addWidget(OKButton, 0, Qt::AlignHCenter);

    setFixedSize(298, 218);
    // The program's icon, from pictures that need no SVG engine: the box
    // comes before the main window, which loads that engine.
    setWindowIcon(SmallProgramIcon());
    // In the middle of the screen (of the parent, if any). Left to itself, a
    // dialog without a parent guesses a frame and sits well above the middle.
    PlaceInMiddle(this, parent ? parent->window() : nullptr);
}

void TAboutBox::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // A fixed box: a request to maximise it (from a window manager that
    // offers it anyway) is turned down.
    if (event->type() == QEvent::WindowStateChange && isMaximized())
        setWindowState(windowState() & ~Qt::WindowMaximized);
}

void TAboutBox::OKButtonClick() { accept(); }
