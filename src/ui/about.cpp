#include "ui/about.h"

#include "ui/icons.h"
#include "ui/placement.h"

#include <QEvent>

#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

// Every size tried is a font of its own to load, about as much work as the
// rest of the box. So the sizes are judged first by the width in `font` as it
// is (the product name's bold font, loaded for it anyway). Where the glyphs'
// advances are the outlines' own (slight hinting or none), that width is
// proportional to the size but for rounding, a 64th of a pixel for each
// glyph's advance and each pair's kerning; a fractional width says that they
// are. The size so found is measured in its own font, which is loaded anyway
// to be drawn; the size above it is loaded only if its proportional width
// comes within rounding of the room. Otherwise the sizes are measured one by
// one, from the proportional guess.
int LogoNamePixelSize(QFont font, const QString &name, int room)
{
    constexpr int smallest = 9, largest = 22;
    auto width = [&](int px) {
        font.setPixelSize(px);
        return QFontMetricsF(font).horizontalAdvance(name);
    };
    // As wide as a QFontMetrics says, which rounds to the nearest pixel.
    auto fits = [room](qreal w) { return qRound(w) <= room; };

    const qreal ownWidth = QFontMetricsF(font).horizontalAdvance(name);
    const qreal ownPx = QRawFont::fromFont(font).pixelSize();
    if (ownWidth <= 0 || ownPx <= 0)
        return smallest;
    auto proportional = [&](int px) { return ownWidth * px / ownPx; };
    if (ownWidth != std::floor(ownWidth)) {
        const qreal rounding = 2.0 * name.size() / 64;
        auto within = [&](qreal w, qreal of, int px) {
            return std::abs(w - of) <= rounding * (1 + px / ownPx);
        };
        int px = largest;
        while (px > smallest && !fits(proportional(px)))
            --px;
        const qreal measured = width(px);
        if (!fits(measured) && px == smallest)
            return smallest;
        if (fits(measured) && within(measured, proportional(px), px) &&
            (px == largest || !within(proportional(px + 1), room + 0.5, px + 1) ||
             !fits(width(px + 1))))
            return px;
    }
    int px = std::clamp(int(room * ownPx / ownWidth), smallest, largest);
    if (fits(width(px))) {
        while (px < largest && fits(width(px + 1)))
            ++px;
    } else {
        while (px > smallest && !fits(width(px - 1)))
            --px;
        if (px > smallest)
            --px;
    }
    return px;
}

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
    const int px = LogoNamePixelSize(f, name, room.width());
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
