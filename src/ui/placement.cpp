#include "ui/placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace {

bool HasFrame(const QWidget *w) { return w->frameGeometry().size() != w->size(); }

// Watches a window's show, move and resize events for its frame, and calls
// `fit` whenever the frame has another size than last seen: a window manager
// may put the title bar first and the border a moment later.
class TFrameWatch : public QObject
{
public:
    TFrameWatch(QWidget *window, std::function<void()> fit)
        : QObject(window), window(window), fit(std::move(fit))
    {
        window->installEventFilter(this);
    }

    void check()
    {
        if (!window->isVisible() || !HasFrame(window))
            return;
        const QSize frame = window->frameGeometry().size() - window->size();
        if (frame == seen)
            return;
        seen = frame;
        fit();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto type = event->type();
        if (watched == window && (type == QEvent::Show || type == QEvent::Move ||
                                  type == QEvent::Resize || type == QEvent::WindowStateChange))
            check();
        return false;
    }

private:
    QWidget *window;
    std::function<void()> fit;
    QSize seen;
};

void Centre(QWidget *window, const QWidget *anchor)
{
    QScreen *screen = anchor                ? anchor->screen()
                      : window->isVisible() ? window->screen()
                                            : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // move() places the frame; the frame is the client plus its margins.
    const QSize frame = window->frameGeometry().size();
    QRect r(QPoint(), frame);
    r.moveCenter(screen->availableGeometry().center());
    window->move(r.topLeft());
}

} // namespace

void WhenFramed(QWidget *window, std::function<void()> fit)
{
    (new TFrameWatch(window, std::move(fit)))->check();
}

void PlaceInMiddle(QWidget *window, const QWidget *anchor)
{
    Centre(window, anchor);
    QPointer<const QWidget> a(anchor);
    WhenFramed(window, [window, a] { Centre(window, a.data()); });
}
