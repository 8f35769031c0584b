#ifndef SETUP_COMMON_SETUPBOX_H
#define SETUP_COMMON_SETUPBOX_H

#include <QString>

// How the setup programs ask and tell the user: the process's message box, filled and shown
// modally. With VELMAR_SETUP_UNATTENDED=1 in the environment (scripted runs and the tests) no
// box waits for anyone: each question is answered with its confirm button and its title and
// text go to standard error.
class SetupBox
{
public:
    static bool isUnattended();
    // 1 for confirm, 0 for cancel.
    static int show(const QString &title, const QString &text, int grade, bool hideCancel, int focus);
};

#endif
