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
    // The data folder for a given data home and program folder; empty when dataHome is.
    static QString compose(const QString &dataHome, const QString &programFolder);
};

#endif
