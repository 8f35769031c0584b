#ifndef PLATFORM_SYSTEMMESSAGEBOX_H
#define PLATFORM_SYSTEMMESSAGEBOX_H

#include <QString>

// A modal message box that works at any point of the program, also before the
// QApplication exists (start-up checks, a missing data folder). The text also goes to
// standard error, so that a start from a terminal or a service without a display still
// tells the user what happened.
class SystemMessageBox
{
public:
    enum Icon { Information, Warning, Error };

    // Blocks until the user dismisses the box. Without a display only the standard-error
    // line is written.
    static void show(const QString &title, const QString &text, Icon icon);
};

#endif
