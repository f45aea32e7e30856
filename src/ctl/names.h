#pragma once

// Names of files and ports as kdxctl takes them from the command line.

#include <QString>

// A name that came in as bytes that are not UTF-8 no longer names the file:
// its bad bytes were replaced.
[[nodiscard]] inline bool NotUtf8(const QString &path)
{
    return path.contains(QChar::ReplacementCharacter);
}
