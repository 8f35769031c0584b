/*
 * Fills one rule template three times: the prefix ":/a/close" gives url(:/a/close-normal.png) for
 * the plain rule, which the hover and pressed rules then override.
 */
#include "ImageButtonStyle.h"

QString imageButtonStyle(const QString &imagePrefix)
{
    const QString state =
        QStringLiteral("QPushButton%1{border-image: url(%2-%3.png);border:0;outline:0;"
                       "padding:0;min-width:0;}");
    return state.arg(QString(), imagePrefix, QStringLiteral("normal"))
           + state.arg(QStringLiteral(":hover"), imagePrefix, QStringLiteral("hover"))
           + state.arg(QStringLiteral(":pressed"), imagePrefix, QStringLiteral("active"));
}
