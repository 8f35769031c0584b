#ifndef PLATFORM_SPECIALFOLDERS_H
#define PLATFORM_SPECIALFOLDERS_H

#include <QString>

// The folders that the client finds through the system rather than its settings.
class SpecialFolders
{
public:
    // The user's data home ($XDG_DATA_HOME, else $HOME/.local/share), without a final "/".
    // Empty when neither names an absolute folder.
    static QString dataHome();

    // The folder that holds the running program, without a final "/".
    static QString programFolder();

    // The user's private runtime folder ($XDG_RUNTIME_DIR, else a folder of our own in /tmp
    // that only this user can enter). Empty when no safe folder can be had.
    static QString runtimeFolder();
};

#endif
