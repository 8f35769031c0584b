/*
 * Fills the shared message box, then either runs it modally or, when unattended, prints its words
 * and answers confirm at once.
 */
#include "setup/common/SetupBox.h"

#include "setup/common/MsgBox.h"

#include <cstdio>

bool SetupBox::isUnattended()
{
    return qEnvironmentVariable("VELMAR_SETUP_UNATTENDED") == QLatin1String("1");
}

int SetupBox::show(const QString &title, const QString &text, int grade, bool hideCancel, int focus)
{
    MsgBox *box = MsgBox::instance();
    box->setInfo(title, text, grade, hideCancel, focus);
    if (isUnattended()) {
        // Nobody to read the box: its words go to standard error.
        fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
        return 1;
    }
    // Escape rejects a QDialog, so it counts as cancel even when the cancel button is hidden.
    return box->exec() == QDialog::Accepted ? 1 : 0;
}
