#pragma once

#include <QString>
#include <QStringList>

// The setup the program starts from. On a desktop the folder a program starts
// in is seldom where its files are, so default.kdx is looked for in three
// folders, first match wins: the current folder (a folder of one's own
// setups), the user's configuration folder (~/.config/kdxcfg), and the data
// folder installed beside the program (../share/kdxcfg from its binary).
inline const QString kDefaultSetupName = QStringLiteral("default.kdx");

// The application name the configuration folder is named after.
inline const QString kAppName = QStringLiteral("kdxcfg");

// Sets the application's name (and no organisation), so that the user's
// configuration folder is ~/.config/kdxcfg for every program of the project.
void SetApplicationNames();

// The installed data folder for a program whose binary lies in `binDir`.
[[nodiscard]] QString DataFolderFor(const QString &binDir);

// The folders looked in, in order: the current folder, the user's
// configuration folder, the data folder beside `binDir` (by default the
// running program's own folder).
[[nodiscard]] QStringList DefaultSetupFolders(const QString &binDir = QString());

// The path of the first default.kdx found in `folders`; empty when none is.
// A default.kdx that is not a regular file (a folder, a device) is passed
// over for the next folder; each one passed over is said in `skipped`.
[[nodiscard]] QString FindDefaultSetup(const QStringList &folders = DefaultSetupFolders(),
                                       QStringList *skipped = nullptr);
