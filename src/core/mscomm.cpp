#include "core/mscomm.h"

#include "core/trace.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

QString TooManyFiles()
{
    return QStringLiteral("too many open files: the process has reached its limit of open "
                          "files (ulimit -n)");
}

// Whether the serial library's reason `why` is the system's for a process
// or a system short of descriptors (it gives the system's text).
bool ShortOfDescriptors(const QString &why)
{
    return why == QString::fromLocal8Bit(std::strerror(EMFILE)) ||
           why == QString::fromLocal8Bit(std::strerror(ENFILE));
}

// What stopped the serial library taking its lock file: it says only
// "Permission error while locking the device".
QString LockFailure(const QString &path, const QStringList &libraryLockDirs)
{
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0 && (errno == EMFILE || errno == ENFILE))
        return TooManyFiles();
    if (probe >= 0)
        ::close(probe);
    const QString file = SerialLibraryLockFile(path, libraryLockDirs);
    if (file.isEmpty())
        return QStringLiteral("no lock folder may be written (/var/lock, /run/lock, /tmp)");
    if (QFileInfo::exists(file))
        return QStringLiteral("busy: locked by %1").arg(file);
    return QStringLiteral("cannot make the lock file %1 (its folder may not be written, or is "
                          "full)")
        .arg(file);
}

} // namespace

TComm::TComm(TPortTable ports, QObject *parent)
    : QObject(parent), table(std::move(ports)), serial(this)
{
    connect(&serial, &QSerialPort::readyRead, this, &TComm::received);
    connect(&serial, &QSerialPort::errorOccurred, this, &TComm::serialError);
}

void TComm::setCommPort(int n)
{
    if (!serial.isOpen())
        commPort = n;
}

void TComm::setLockPlaces(const TLockPlaces &where)
{
    if (!serial.isOpen())
        places = where;
}

void TComm::setPortOpen(bool open)
{
    if (!open) {
        if (serial.isOpen() && trace::Enabled()) {
            const QByteArray left = serial.peek(serial.bytesAvailable());
            if (left.size() > traced)
                trace::Received(openedDevice, left.mid(traced), "not read");
            trace::Event(openedDevice, QStringLiteral("closed"));
        }
        traced = 0;
        serial.close();
        claim.release();
        down = false;
        return;
    }
    if (serial.isOpen())
        return;
    openError.clear();
    openBusy = false;
    if (commPort < 1 || commPort > table.size()) {
        openError = QStringLiteral("no such port");
        throw ECommError(QStringLiteral("COM%1 does not exist").arg(commPort).toStdString());
    }
    const QString path = PortPath(table.at(commPort - 1));
    auto refuse = [&](const QString &why) {
        openError = why;
        throw ECommError(
            QStringLiteral("COM%1 (%2): %3").arg(commPort).arg(path, why).toStdString());
    };
    // Before a byte goes out: a port that another program holds is left
    // exactly as it is (root would get past its exclusive hold, and the
    // serial library's lock file is per name, not per device).
    QString why;
    if (!claim.take(path, places, why, openBusy)) {
        if (trace::Enabled())
            trace::Event(table.at(commPort - 1), QStringLiteral("cannot open: %1").arg(why));
        refuse(why);
    }

    openedDevice = table.at(commPort - 1);
    traced = 0;
    serial.setPortName(path);
    serial.setBaudRate(QSerialPort::Baud9600);
    serial.setDataBits(QSerialPort::Data8);
    serial.setParity(QSerialPort::NoParity);
    serial.setStopBits(QSerialPort::OneStop);
    serial.setFlowControl(QSerialPort::NoFlowControl);
    serial.setReadBufferSize(kInBufferSize);

    opening = true;
    const bool ok = serial.open(QIODevice::ReadWrite);
    if (ok) {
        claim.noteLibraryLock();
        // Lines a device cannot drive (a pseudo-terminal has neither) are no
        // reason to refuse the port.
        (void)serial.setDataTerminalReady(true);
        (void)serial.setRequestToSend(false);
        serial.clearError();
    }
    opening = false;
    if (trace::Enabled())
        trace::Event(openedDevice,
                     ok ? QStringLiteral("opened, 9600 8N1")
                        : QStringLiteral("cannot open: %1").arg(serial.errorString()));
    if (!ok) {
        const QSerialPort::SerialPortError error = serial.error();
        why = serial.errorString();
        serial.clearError();
        claim.release();
        if (error == QSerialPort::PermissionError && why.contains(QLatin1String("lock")))
            why = LockFailure(path, places.libraryLockDirs);
        else if (ShortOfDescriptors(why))
            why = TooManyFiles();
        openBusy = why.startsWith(QLatin1String("busy: "));
        refuse(why);
    }
    down = false;
}

bool TComm::PortOpen() const { return serial.isOpen(); }

void TComm::Output(const QByteArray &text)
{
    if (!serial.isOpen() || down)
        return;
    // A command is a few characters, and the device's queue takes them at
    // once: they are written straight to the device, as one write. Going
    // through the port's own write buffer costs two more turns of the event
    // loop for each command, while the reply is already on its way. Whatever
    // the device does not take at once (a full queue, a fault) goes into the
    // port's buffer, which writes it as soon as the device has room (a full
    // queue is no fault: the reply time runs meanwhile) and reports a fault
    // as always.
    qsizetype direct = 0;
    if (serial.bytesToWrite() == 0 && serial.handle() >= 0) {
        ssize_t n = -1;
        do
            n = ::write(serial.handle(), text.constData(), size_t(text.size()));
        while (n < 0 && errno == EINTR);
        if (n > 0)
            direct = qsizetype(n);
    }
    qint64 written = direct;
    if (direct < text.size()) {
        const qint64 rest = serial.write(text.constData() + direct, text.size() - direct);
        if (rest > 0)
            written += rest;
    }
    if (trace::Enabled()) {
        if (written == text.size())
            trace::Sent(openedDevice, text);
        else
            trace::Event(
                openedDevice,
                QStringLiteral("cannot write %1: %2").arg(Printable(text), serial.errorString()));
    }
    if (written == text.size())
        emit sent(text);
}

int TComm::InBufferCount() const
{
    if (!serial.isOpen() || down)
        return 0;
    return int(serial.bytesAvailable());
}

QByteArray TComm::Input()
{
    if (!serial.isOpen())
        return {};
    // Only what is there: reading "all" would make room for a whole chunk of
    // the port's buffer on every reply.
    const qint64 have = serial.bytesAvailable();
    const QByteArray text = have > 0 ? serial.read(have) : QByteArray();
    if (trace::Enabled() && text.size() > traced)
        trace::Received(openedDevice, text.mid(traced));
    traced = 0;
    return text;
}

QByteArray TComm::Pending()
{
    if (!serial.isOpen())
        return {};
    const QByteArray text = serial.peek(serial.bytesAvailable());
    // Asked when the reply time has run out: what came so far is traced now,
    // and not again when it is read or discarded.
    if (trace::Enabled() && text.size() > traced) {
        trace::Received(openedDevice, text.mid(traced), "so far");
        traced = text.size();
    }
    return text;
}

void TComm::Discard()
{
    if (!serial.isOpen() || down)
        return;
    // What the port has buffered is read off. Emptying its buffer also lets
    // the port take characters in again if a full buffer had stopped it.
    const qint64 have = serial.bytesAvailable();
    QByteArray gone = have > 0 ? serial.read(have) : QByteArray();
    // The device's queue goes too, when anything is in it: a burst of noise
    // longer than the receive buffer would otherwise go on arriving after the
    // command. An empty queue is left alone; flushing it would wait for the
    // line's own driver to let go of it.
    int queued = 0;
    if (serial.handle() < 0 || ::ioctl(serial.handle(), TIOCINQ, &queued) != 0 || queued > 0) {
        (void)serial.clear(QSerialPort::Input);
        const qint64 more = serial.bytesAvailable();
        if (more > 0)
            gone += serial.read(more);
    }
    if (trace::Enabled() && gone.size() > traced)
        trace::Received(openedDevice, gone.mid(traced), "discarded");
    traced = 0;
}

void TComm::serialError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    case QSerialPort::UnsupportedOperationError:
        return;
    default:
        break;
    }
    if (opening)
        return;
    if (trace::Enabled())
        trace::Event(openedDevice, QStringLiteral("line fault: %1").arg(serial.errorString()));
    if (!down && (error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                  error == QSerialPort::WriteError)) {
        // The line is gone (unplugged, hung up): stop using it. The port is
        // closed from the event loop, not from inside the port's own call.
        down = true;
        QMetaObject::invokeMethod(
            this,
            [this]() {
                if (down)
                    serial.close();
            },
            Qt::QueuedConnection);
    }
    emit lineFault();
}
