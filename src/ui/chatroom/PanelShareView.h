#ifndef PANELSHAREVIEW_H
#define PANELSHAREVIEW_H

#include <QSize>
#include <QWidget>

// The display panel's render area: the parent of the video windows and the desktop views.
// This stand-in keeps only the interface that the room window connects to.
class PanelShareView : public QWidget
{
    Q_OBJECT

public:
    explicit PanelShareView(QWidget *parent = nullptr) : QWidget(parent) {}

signals:
    void sigPanelShareViewResize(const QSize &size);
};

#endif
