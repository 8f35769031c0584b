#ifndef PATCHEDWEBVIEWSTYLE_H
#define PATCHEDWEBVIEWSTYLE_H

#include <QProxyStyle>

// The web view's style: check boxes and radio buttons are drawn without animation.
class PatchedWebViewStyle : public QProxyStyle
{
    Q_OBJECT

public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
};

#endif
