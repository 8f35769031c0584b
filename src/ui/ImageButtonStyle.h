#ifndef UI_IMAGEBUTTONSTYLE_H
#define UI_IMAGEBUTTONSTYLE_H

#include <QString>

// The style sheet of a push button drawn by three images: imagePrefix + "-normal.png", while
// hovered "-hover.png", while pressed "-active.png" (imagePrefix is a resource path such as
// ":/Resources/home/close"). No border, outline, padding or least width of the common style.
QString imageButtonStyle(const QString &imagePrefix);

#endif
