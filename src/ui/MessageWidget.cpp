/*
 * Builds a small frameless pop-up from a background, a close button, a hidden settings button and
 * two read-only text fields, and lets one single-shot timer close it. The constructor starts the
 * timer, the mouse entering stops it and the mouse leaving starts it again with a shorter time.
 * Both the timer and the close button end in close(), which only hides the widget, since the
 * constructor does not set Qt::WA_DeleteOnClose.
 */
#include "MessageWidget.h"

#include <QPushButton>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

MessageWidget::MessageWidget(const QString &title, const QString &text, QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle("MessageWidget");
    setFixedSize(264, 184);
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);

    m_closeTimer = new QTimer(this);
    m_closeTimer->setObjectName("closeTimer");
    m_closeTimer->setSingleShot(true);
    connect(m_closeTimer, &QTimer::timeout, this, &MessageWidget::slotTimeOut);
    m_closeTimer->start(kShowMs);

    auto *background = new QWidget(this);
    background->setObjectName("widMsgBG");
    background->setGeometry(0, 0, 264, 184);

    auto *closeButton = new QPushButton(background);
    closeButton->setObjectName("btnMsgClose");
    closeButton->setGeometry(234, 1, 28, 28);
    connect(closeButton, &QPushButton::clicked, this, &MessageWidget::slotBtnMsgCloseClicked);

    auto *settingButton = new QPushButton(background);
    settingButton->setObjectName("btnMsgSetting");
    settingButton->setGeometry(206, 1, 28, 28);
    settingButton->hide();

    // Names and message texts come from other people: they are shown as text, never as markup.
    makeEdit("txtTitle", QRect(24, 47, 220, 31),
             QStringLiteral("<p style='font-size:14px;font-weight:bold;color:#666;'>%1</p>")
                 .arg(title.toHtmlEscaped()));
    // Shortening comes before escaping, so the limit counts the sender's own characters and an
    // entity such as &lt; is never cut in half.
    makeEdit("txtMsgContent", QRect(24, 82, 220, 60),
             QStringLiteral("<p style='font-size:12px;color:#333;'>%1</p>")
                 .arg(shortenedText(text).toHtmlEscaped()));
}

QTextEdit *MessageWidget::makeEdit(const char *objectName, const QRect &geometry, const QString &html)
{
    // The background is found by its object name, so it must exist under that name before this is
    // called; otherwise the field would have no parent.
    auto *edit = new QTextEdit(findChild<QWidget *>("widMsgBG"));
    edit->setObjectName(objectName);
    edit->setGeometry(geometry);
    edit->setReadOnly(true);
    edit->setStyleSheet("border:0px;");
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setHtml(html);

    QTextBlockFormat lineHeight;
    // The fixed line height is merged after setHtml(), which replaces the whole document and its
    // block formats.
    lineHeight.setLineHeight(24, QTextBlockFormat::FixedHeight);
    QTextCursor cursor(edit->document());
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(lineHeight);
    return edit;
}

QString MessageWidget::shortenedText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.toUtf8().size() <= kMaxTextBytes)
        return trimmed;
    // Keep whole characters (surrogate pairs included) while they fit.
    int bytes = 0;
    int end = 0;
    while (end < trimmed.size()) {
        // A surrogate pair is measured and kept as one unit of two QChars. Example: 21 characters
        // of 3 bytes make 63 bytes; 20 of them (60 bytes) fit, and the next would exceed 62.
        const int length = trimmed.at(end).isHighSurrogate() && end + 1 < trimmed.size() ? 2 : 1;
        const int size = trimmed.midRef(end, length).toUtf8().size();
        if (bytes + size > kMaxTextBytes)
            break;
        bytes += size;
        end += length;
    }
    // The dots come on top of the limit, so the result can reach 69 bytes.
    return trimmed.left(end) + QStringLiteral(".......");
}

void MessageWidget::slotTimeOut()
{
    // The timer stays: a later mouse leave starts it again.
    m_closeTimer->stop();
    close();
}

void MessageWidget::slotBtnMsgCloseClicked()
{
    close();
}

void MessageWidget::enterEvent(QEvent *event)
{
    m_closeTimer->stop();
    QWidget::enterEvent(event);
}

void MessageWidget::leaveEvent(QEvent *event)
{
    m_closeTimer->start(kAfterLeaveMs);
    QWidget::leaveEvent(event);
}
