#pragma once

// The names of serial ports: which devices of a device folder are serial
// ports and in what order they are COM1..COM4, the path a port's entry names,
// and a device's name in the by-id folder. Nothing here opens a device.

#include <QString>
#include <QStringList>

// COM n is entry n-1 of the port table (device paths).
using TPortTable = QStringList;

// The serial devices present, in the order /dev/ttyUSB*, /dev/ttyACM*,
// /dev/ttyS* (numeric order within each), first four.
[[nodiscard]] TPortTable DefaultPortTable();
// The same ordering applied to a list of device names found in `dir`.
[[nodiscard]] TPortTable PortTableFrom(const QString &dir, const QStringList &names);
// All of `names` that are serial devices of those kinds, in that order (COM
// order, not cut at four).
[[nodiscard]] QStringList SerialNamesInComOrder(const QStringList &names);
// The serial device names in folder `dir`, in COM order.
[[nodiscard]] QStringList SerialDeviceNames(const QString &dir);

// The path a port table entry names: a path as it stands (a relative one from
// the current folder), a bare name in /dev.
[[nodiscard]] QString PortPath(const QString &entry);

// The by-id name of `device` (a link in `byIdDir` leading to the same file).
[[nodiscard]] QString ByIdName(const QString &device, const QString &byIdDir);

// Canonical path of a device (a link followed), or the path itself.
[[nodiscard]] QString CanonicalDevice(const QString &path);
