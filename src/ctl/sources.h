#pragma once

// The setups kdxctl is given: a .KDX setup file, a text setup (TOML or JSON,
// told apart by content) that may name only some settings, standard input
// ("-"), or the default setup file.

#include "core/setupfile.h"
#include "core/textsetup.h"
#include "core/words.h"

#include <QString>

#include <optional>

struct TSource {
    QString label;           // the name given; "-" is standard input
    bool text = false;       // a text setup
    TConfigImage image{};    // a .KDX file's image, or a whole text setup's
    int values = kImageSize; // the values a .KDX text holds (fewer: empty or cut off)
    TTextSetup setup;
    // A text that names only some settings: it is put on another image.
    [[nodiscard]] bool partial() const { return text && !setup.complete(); }
    [[nodiscard]] TConfigImage on(const TConfigImage &base) const
    {
        if (!text)
            return image;
        TConfigImage out = base;
        setup.putOn(out);
        return out;
    }
};

// Why a source could not be had: the exit status and the line that says so.
struct TFailure {
    int status = 0;
    QString line;
};

// The interfaces a source is read in: `iface` for code names of a text that
// states none; `stated` is set from the first text that states one.
struct TSourceIface {
    TInterface iface = TInterface::KbdWedge;
    std::optional<TInterface> stated;
};

// Whether `path` is read once, from its start, and may keep the reader
// waiting: standard input ("-") and a FIFO (a shell's <(command)).
[[nodiscard]] bool ReadOnce(const QString &path);

// A setup file of either kind, or "-" for standard input.
[[nodiscard]] std::optional<TSource> LoadSource(const QString &path, TSourceIface &iface,
                                                TFailure &failure);
// default.kdx, found as the window finds it; `label` becomes its path.
[[nodiscard]] std::optional<TSource> LoadDefault(QString &label, TSourceIface &iface,
                                                 TFailure &failure);
