#pragma once

// Images and byte maps that several tests build their cases from.

#include "core/setupfile.h"

#include <QRandomGenerator>

#include <set>

namespace fixtures {

inline TConfigImage RandomImage(QRandomGenerator &random)
{
    TConfigImage image;
    for (quint8 &b : image)
        b = quint8(random.bounded(256));
    return image;
}

inline TConfigImage RandomImage(quint32 seed)
{
    QRandomGenerator random(seed);
    return RandomImage(random);
}

// Every bit of `image` the other way round. An image and its inverse
// between them set every bit once.
inline TConfigImage Inverted(TConfigImage image)
{
    for (quint8 &b : image)
        b = quint8(~b);
    return image;
}

// Whole image bytes of editing format n (byte 79 apart), written out from the byte map.
inline std::set<int> FormatBytes(int n)
{
    std::set<int> bytes;
    auto add = [&](int from, int to) {
        for (int i = from; i <= to; ++i)
            bytes.insert(i);
    };
    if (n == 1) {
        add(15, 19);
        add(25, 50);
        add(77, 77);
    } else {
        add(20, 24);
        add(51, 76);
        add(78, 78);
    }
    return bytes;
}

// Bits of byte 79 that format n owns.
inline quint8 FormatBits79(int n) { return n == 1 ? 0x43 : 0x8C; }

} // namespace fixtures
