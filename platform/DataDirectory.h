#ifndef PLATFORM_DATADIRECTORY_H
#define PLATFORM_DATADIRECTORY_H

#include <QString>

// The client's data folder: settings, log, downloads, update files and screenshots.
// It is the user's data home + "/velmar" + the trimmed text of ConfigPath.txt in the
// program folder (when that file exists) + "/". The file is read on every call; nothing
// caches the answer.
//
// When no data home can be determined the user is told so and the program ends with
// exit code 1.
QString getDataDirectory();

class DataDirectory
{
public:
    // The style sheet that the client needs at start, relative to the data folder, and where an
    // installation keeps its default copy, relative to the program folder.
    static const char kStyleSheet[];
    static const char kInstalledStyleSheet[];

    // The data folder for a given data home and program folder; empty when dataHome is.
    static QString compose(const QString &dataHome, const QString &programFolder);

    // Prepares |dataFolder| (ending with "/") for a first start: creates it, only its owner
    // allowed in, when it is missing, and copies the installation's default style sheet into
    // it when it has none. A style sheet already there is left as it is; so is everything when
    // the program does not run from an installation. False when the folder or the copy cannot
    // be made.
    static bool seed(const QString &dataFolder, const QString &programFolder);
};

#endif
