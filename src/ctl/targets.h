#pragma once

// Where kdxctl writes setups: the file of -o, and with several ports one file
// per port beside it.

#include "core/mscomm.h"

#include <QHash>
#include <QString>

#include <vector>

// Why the setup file `path` may not be written, or an empty string.
[[nodiscard]] QString WriteRefusal(const QString &path);

// Why FILE may not be the -o of several ports (each of which is written
// beside it, under a name of its own), or an empty string: a folder is
// refused as it is for one port.
[[nodiscard]] QString SeveralFilesRefusal(const QString &file);

// The file of each port when several are read: FILE's stem and the device's
// name; ports whose names are alike (tillA/reader, tillB/reader) take their
// by-id names instead. Returns what is wrong when two ports would still share
// a file (empty when none do).
[[nodiscard]] QString PortFileNames(const QString &file, const std::vector<TPortTable> &list,
                                    const QString &byIdDir, QHash<QString, QString> &fileFor);

// The name of port `device`'s file when several readers are read: FILE's
// stem, "-", the device's base name, ".KDX", beside FILE.
[[nodiscard]] QString PortFileName(const QString &file, const QString &device);
