#pragma once

#include "core/codes.h"
#include "core/settings.h"
#include "core/setupfile.h"

#include <array>

// One field of an editing format, as the Format dialog edits it.
struct TFieldWork {
    qint16 by_len = 0; // 0 = divided at the terminating string
    qint16 len = 0;    // 0..127
    std::array<quint8, 2> term_str{};
    qint16 include_term = 0; // 0 = terminating string not included
    bool operator==(const TFieldWork &) const = default;
};

// The working area through which one editing format is edited.
struct TFmtWork {
    qint16 single_track = 0;
    qint16 dual_track = 0;
    qint16 three_track = 0;
    qint16 max_len = 0;
    qint16 min_len = 0;
    std::array<quint8, 3> match_str{};
    qint16 match_loc = 0;
    std::array<TFieldWork, 5> field{};                // 1..4 used
    std::array<std::array<quint8, 3>, 4> add_field{}; // 1..3 used
    std::array<quint8, 5> tx_seq{};
    bool operator==(const TFmtWork &) const = default;
};

// Where format n (1 or 2) lies in the image.
struct TFormatMap {
    int min_len, max_len, match_str, field1, add_field1, tx_seq, match_loc;
    quint8 keep_mask; // byte 79 bits the other format (and nobody) owns
    int single_bit, dual_bit, three_bit;
};
[[nodiscard]] const TFormatMap &FormatMap(int n);

void unpack_format(const TConfigImage &image, int n, TFmtWork &fmt_work);
void pack_format(const TFmtWork &fmt_work, int n, TConfigImage &image);
