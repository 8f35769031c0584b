/*
 * Sets "_q_no_animation" on the option's style object before the base class draws, because a mark
 * set afterwards would miss that drawing.
 */
#include "PatchedWebViewStyle.h"

#include <QStyleOption>
#include <QVariant>

void PatchedWebViewStyle::drawControl(ControlElement element, const QStyleOption *option,
                                      QPainter *painter, const QWidget *widget) const
{
    if ((element == CE_CheckBox || element == CE_RadioButton) && option && option->styleObject)
        option->styleObject->setProperty("_q_no_animation", true);
    QProxyStyle::drawControl(element, option, painter, widget);
}
