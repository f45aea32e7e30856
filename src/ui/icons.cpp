#include "ui/icons.h"

#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QString>

#include <memory>

QIcon ToolIcon(TToolIcon which)
{
    static const char *const files[] = {"open", "save", "exit", "default", "upload", "download"};
    return QIcon(QStringLiteral(":/kdxcfg/icons/%1.svg").arg(QLatin1String(files[int(which)])));
}

namespace {

// The program's icon from its six PNG pictures, read the first time anything
// asks the icon for a size or a picture. Only a platform that shows window
// icons does (X11 hands every size to the window manager when the window is
// made); where none is shown, as on the offscreen platform or on Wayland, the
// About box on the way in reads nothing. Once read, every question goes to an
// ordinary icon of those pictures, so the answers are the same as ever.
class TProgramIconEngine : public QIconEngine
{
public:
    TProgramIconEngine() = default;
    TProgramIconEngine(const TProgramIconEngine &other) : QIconEngine(other), read(other.read) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        pictures().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return pictures().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return pictures().pixmap(size, 1.0, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return pictures().availableSizes(mode, state);
    }
    // The pictures are built into the program: the icon is never null.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("kdxprogramicon"); }
    QIconEngine *clone() const override { return new TProgramIconEngine(*this); }

private:
    QIcon &pictures()
    {
        if (!read)
            read = std::make_shared<QIcon>(ReadPictures());
        return *read;
    }

    static QIcon ReadPictures()
    {
        // Read as PNG straight away: left to guess, the reader would first ask
        // (and so load) every picture-format plug-in there is.
        QIcon icon;
        for (int size : {16, 22, 24, 32, 48, 64}) {
            QImageReader reader(QStringLiteral(":/kdxcfg/icons/%1/" KDX_APP_ID ".png").arg(size),
                                "png");
            reader.setAutoDetectImageFormat(false);
            const QImage image = reader.read();
            if (!image.isNull())
                icon.addPixmap(QPixmap::fromImage(image));
        }
        return icon;
    }

    // Shared by the copies a QIcon makes of its engine when it is changed.
    std::shared_ptr<QIcon> read;
};

} // namespace

QIcon SmallProgramIcon() { return QIcon(new TProgramIconEngine); }

QIcon ProgramIcon()
{
    QIcon icon(QStringLiteral(":/kdxcfg/icons/io.github.kdxcfg.kdxcfg.svg"));
    return icon;
}
