#pragma once

#include "core/portlock.h"
#include "core/portnames.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QStringList>

#include <stdexcept>

// The error the serial control reports when a port cannot be opened.
class ECommError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The serial control: 9600 baud, 8N1, no flow control, DTR on, RTS off,
// a receive buffer of 1024 characters.
class TComm : public QObject
{
    Q_OBJECT
public:
    explicit TComm(TPortTable ports, QObject *parent = nullptr);

    void setCommPort(int n); // 1 = COM1 ... 4 = COM4; only while closed
    [[nodiscard]] int CommPort() const { return commPort; }
    void setPortOpen(bool open); // throws ECommError when the port cannot be opened
    [[nodiscard]] bool PortOpen() const;
    void Output(const QByteArray &text);     // transmits the text in one write
    [[nodiscard]] int InBufferCount() const; // received characters not yet read
    [[nodiscard]] QByteArray Input();        // all of them, removed from the buffer
    [[nodiscard]] QByteArray Pending();      // all of them, left in the buffer
    // Discards everything received so far, in the device's queue as well.
    void Discard();
    // Why the last setPortOpen(true) failed, e.g. "Permission denied", or
    // "busy: held by 123 (minicom)".
    [[nodiscard]] QString OpenError() const { return openError; }
    // The last setPortOpen(true) failed because another program holds the
    // port (it was left as it was: no byte written, its hold kept).
    [[nodiscard]] bool OpenBusy() const { return openBusy; }
    // Where a port is checked for other holders before it is opened (the
    // system's folders unless its owner says otherwise); only while closed.
    void setLockPlaces(const TLockPlaces &where);
    [[nodiscard]] const TLockPlaces &lockPlaces() const { return places; }

    [[nodiscard]] QSerialPort &port() { return serial; }
    [[nodiscard]] const TPortTable &ports() const { return table; }
    // The device opened last (a path of the port table).
    [[nodiscard]] const QString &device() const { return openedDevice; }
    // True once the line has failed (device gone, I/O error); the port is
    // closed from the event loop soon after and stays unusable.
    [[nodiscard]] bool LineDown() const { return down; }

    static constexpr int kInBufferSize = 1024;

signals:
    // A fault of the line (device gone, I/O error); the exchange under way fails.
    void lineFault();
    // Characters arrived (they are counted by InBufferCount() now).
    void received();
    // A command was handed to the device whole (by Output()).
    void sent(const QByteArray &text);

private:
    void serialError(QSerialPort::SerialPortError error);

    TPortTable table;
    QString openedDevice;
    qsizetype traced = 0; // received characters at the buffer's head already in the trace
    QString openError;
    bool openBusy = false;
    int commPort = 2;
    TLockPlaces places;
    // Declared before the port, so that it is let go after the port is closed.
    TPortClaim claim;
    QSerialPort serial; // a child: moving the control to another thread moves the port too
    bool opening = false;
    bool down = false;
};
