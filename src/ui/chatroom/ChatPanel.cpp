// Kit headers first: Qt's keyword macros would break them.
#include "kit/base/logging.h"

#include "ChatPanel.h"

#include "ChatDocument.h"
#include "ChatHtmlSanitizer.h"
#include "ChatPanelMessageEdit.h"
#include "ScreenShot.h"

#include "controller/JingleGlue.h"
#include "ui/IconCache.h"
#include "model/VelmarConfig.h"

#include <QColor>
#include <QColorDialog>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextEdit>

namespace {

const char kImages[] = ":/Resources/chatroom_/chatroom_chat/";

// The file name has to be plain ASCII, as it is read as Latin-1.
QString chatImage(const char *name)
{
    return QLatin1String(kImages) + QLatin1String(name);
}

const char kComboStyle[] =
    "QComboBox{ border:1px solid #b3d2e5; border-radius:3px; padding:1px 2px 1px 2px; "
    "min-width:4em;background:#fff;}QComboBox::drop-down{subcontrol-origin: "
    "padding;subcontrol-position: top right;width: 20px;background:#fff;border-radius:3px;}"
    "QComboBox::down-arrow{image: url(:/Resources/chatroom_/chatroom_chat/drop-down.png);} "
    "QComboBox QAbstractItemView::item{height:18px;}QComboBox QAbstractItemView{border:1px "
    "solid #b3d2e5;;}";

// The panel's own button images; the application's style sheet may override them by name.
const char kButtonStyle[] =
    "#btnEmoticon{border-image:url(:/Resources/chatroom_/chatroom_chat/emoticon.png);}"
    "#btnScreenshot{border-image:url(:/Resources/chatroom_/chatroom_chat/screenshot.png);}"
    "#btnFont{border-image:url(:/Resources/chatroom_/chatroom_chat/font.png);}"
    "#btnFontColor{border-image:url(:/Resources/chatroom_/chatroom_chat/font-color.png);}"
    "#btnFontBoldface{border-image:url(:/Resources/chatroom_/chatroom_chat/font-bold.png);}"
    "#btnFontItalics{border-image:url(:/Resources/chatroom_/chatroom_chat/font-italic.png);}"
    "#btnFontUnderline{border-image:url(:/Resources/chatroom_/chatroom_chat/"
    "font-underline.png);}"
    "#btnEmoticon:checked,#btnFont:checked,#btnFontBoldface:checked,#btnFontItalics:checked,"
    "#btnFontUnderline:checked{background:#d6e8f3;border:1px solid #b3d2e5;}"
    "#btnSend{border:none;border-radius:0px;background:#3f86b2;color:#fff;min-width:0px;"
    "padding:0px;}"
    "#btnSelectSend{border:none;border-left:1px solid #2f6a8f;background:#3f86b2;"
    "min-width:0px;padding:0px;image:url(:/Resources/chatroom_/chatroom_chat/send-menu.png);}"
    "#labChatPartline{background:#b3d2e5;}#labChatTitle{background:#e8f1f7;}";

// Own lines of the panel start with this image; no text from others can carry it (the
// sanitizer keeps emoticons and data images only), so a member cannot forge a system line.
const char kSystemMark[] =
    "<img src=':/Resources/chatroom_/chatroom_chat/system.png' width='12' height='12'/>&nbsp;";

// Only the opening half of a paragraph, like the header below; header() adds the name and time and
// closes it.
const char kOwnHeader[] = "<p style='font-size:14px; color:#2e8b30; font-weight:normal; "
                          "margin:0px; padding:0px; display:block;'>";
const char kOtherHeader[] = "<p style='font-size:14px; color:#3f86b2; font-weight:normal;  "
                            "margin:0px; padding:0px; display:block;'>";
// Literals with Chinese text are UTF-8 bytes and have to be converted with fromUtf8; QLatin1String
// would turn each byte into a character of its own.
const char kHistoryDivider[] =
    "<p style='font-size:12px; color:#999; text-align:center;font-weight:normal; margin:0px; "
    "padding:0px; display:block;'>------------- 以上为历史聊天记录 -------------</p>";
// In this template and the next two, %1 is the text or name, %2 the time and %3 the system mark.
// The values go in as HTML, so callers have to escape or sanitize what comes from others.
const char kJoinLine[] =
    "<p style='height:20px; line-height:20px; margin:0; margin-top:6px;padding:0;'><span "
    "style='font-size:12px; color:#ff644f; font-weight:normal; margin:0px 11px 0px 0px; "
    "padding:0px; text-align:center;'>%3系统消息:</span><span style='font-size:12px; "
    "color:#666; font-weight:normal;margin:0px 11px 0px 15px; padding:0px; text-align:center; "
    "border-radius:4px;'>%1 加入房间<span style='color:#999;'> (%2)</span></span></p>";
const char kLeaveLine[] =
    "<p style='height:20px; line-height:20px; margin:0; margin-top:6px; padding:0;'><span "
    "style='font-size:12px; color:#ff644f; font-weight:normal; margin:0px; padding:0px; '>"
    "%3系统消息:</span><span style='font-size:12px; color:#666; font-weight:normal; "
    "margin:0px; padding:0px; text-align:center;'>%1 退出房间<span style='color:#999;'> (%2)"
    "</span></span></p>";
const char kNoticeLine[] =
    "<p style='height:20px; line-height:20px; margin:0; margin-top:6px;padding:0;'><span "
    "style='font-size:12px; color:#ff644f; font-weight:normal; margin:0px 11px 0px 0px; "
    "padding:0px; text-align:center;'>%3%1</span><span style='color:#999;'> (%2)</span></p>";
// Has neither a time nor the system mark: %1 is its only placeholder.
const char kStateLine[] = "<p style='font-size:12px; color:#666;text-align:center;"
                          "font-weight:normal; margin:0px; padding:0px; display:block;'>%1</p>";
const char kOverflowLine[] =
    "<p style='height:20px'><img style='padding-left:50px' src='%1'/></p>";
// The editor's paragraph margins, replaced by the message style in what is sent.
const char kEditorMargins[] = "margin-top:0px; margin-bottom:0px; margin-left:0px; "
                              "margin-right:0px; -qt-block-indent:0; text-indent:0px;";

const char kEnterSendsTip[] = "按Enter键发送消息";
const char kCtrlEnterSendsTip[] = "按Ctrl+Enter键发送消息";
const char kTooLarge[] = "消息过大（图片或文字太多），未发送。";

// The object name is what the rules in kButtonStyle select by, so renaming a button here loses its
// image. Without a focus policy, a click leaves the keyboard focus where it was. The parent owns
// the button.
QPushButton *button(QWidget *parent, const char *name, const QRect &geometry,
                    const QString &tip, bool checkable)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    b->setToolTip(tip);
    b->setCheckable(checkable);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QLabel *label(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    return l;
}

// "normal" is the off value for weight, style and decoration alike; applyPreferences() compares
// with the same word.
QString onOff(bool on, const char *word)
{
    return on ? QLatin1String(word) : QStringLiteral("normal");
}

} // namespace

ChatPanel::ChatPanel(QWidget *parent)
    : ChatPanel(VelmarConfig::instance(), JingleGlue::instance()->userName(),
                JingleGlue::instance()->nickname(), parent)
{
}

// |config| must not be null, since its data folder is read in the initialiser list.
ChatPanel::ChatPanel(VelmarConfig *config, const QString &userName, const QString &nickname,
                     QWidget *parent)
    : QWidget(parent),
      m_config(config),
      m_now([] { return QTime::currentTime(); }),
      m_userName(userName),
      m_nickname(nickname),
      m_screenShot(std::make_unique<ScreenShot>(config->dataFolder()))
{
    // Registers the compiled-in images under their resource paths; this has to come before
    // buildWidgets(), which loads icons from them.
    Q_INIT_RESOURCE(chat);
    buildWidgets();
    // The connections come before the preferences, because setSendMode() tells the editor its send
    // key by a signal that would be lost otherwise.
    connectWidgets();
    applyPreferences();
}

// Defined here, where ScreenShot is a complete type, as deleting it through m_screenShot requires.
ChatPanel::~ChatPanel() = default;

// Lists the same paths in the same order as buildWidgets() asks IconCache for when it fills the
// emoticon table; the two loops have to stay in step.
QStringList ChatPanel::iconFiles()
{
    QStringList files;
    for (int index = 0; index < EmoticonRows * EmoticonColumns; ++index)
        files << ChatHtmlSanitizer::emoticonPath(index);
    return files;
}

// |now| has to be callable: an empty function would throw at the next line that needs a time.
// Lines already shown keep the time written into them.
void ChatPanel::setClock(std::function<QTime()> now)
{
    m_now = std::move(now);
}

void ChatPanel::buildWidgets()
{
    // The children are placed at absolute coordinates without a layout, so the panel's size is
    // fixed and a change here means moving them too.
    setFixedSize(318, 536);
    setStyleSheet(QLatin1String(kButtonStyle));
    m_labChatTitle = label(this, "labChatTitle", QRect(0, 0, 318, 33));

    m_chatContent = new QTextEdit(this);
    m_chatContent->setObjectName(QStringLiteral("ChatContent"));
    m_chatContent->setGeometry(10, 33, 308, 345);
    m_chatContent->setStyleSheet(QStringLiteral("padding-bottom:5px"));
    // The text edit does not take ownership of a document set from outside; making it the parent
    // ties the document's life to it.
    m_document = new ChatDocument(m_chatContent);
    // Without this, each appended line would also be kept on the undo stack of a view that nobody
    // edits.
    m_document->setUndoRedoEnabled(false);
    m_chatContent->setDocument(m_document);
    m_chatContent->setReadOnly(true);

    m_widFont = new QWidget(this);
    m_widFont->setObjectName(QStringLiteral("widFont"));
    m_widFont->setGeometry(0, 347, 318, 30);
    m_widFont->setAttribute(Qt::WA_StyledBackground);
    m_widFont->setStyleSheet(
        QStringLiteral("border-top:1px solid #b3d2e5;background:#f5f8fa"));
    m_cbFontFamily = new QComboBox(m_widFont);
    m_cbFontFamily->setObjectName(QStringLiteral("cbFontFamily"));
    m_cbFontFamily->setGeometry(2, 5, 90, 22);
    m_cbFontFamily->addItems(ChatHtmlSanitizer::fontFamilies());
    m_cbFontSize = new QComboBox(m_widFont);
    m_cbFontSize->setObjectName(QStringLiteral("cbFontSize"));
    m_cbFontSize->setGeometry(100, 5, 50, 22);
    // The entries are bare numbers, 9 to 22, so that applyPreferences() can find a stored size by
    // its text.
    for (int size = ChatHtmlSanitizer::MinFontPixels; size <= ChatHtmlSanitizer::MaxFontPixels;
         ++size)
        m_cbFontSize->addItem(QString::number(size));
    for (QComboBox *combo : {m_cbFontFamily, m_cbFontSize}) {
        // The combo box's default delegate does not follow the item rules of a style sheet; with
        // this one the row height in kComboStyle takes effect.
        combo->setItemDelegate(new QStyledItemDelegate(combo));
        combo->setStyleSheet(QLatin1String(kComboStyle));
    }
    m_btnFontColor = button(m_widFont, "btnFontColor", QRect(170, 5, 22, 22),
                            QStringLiteral("颜色"), false);
    m_btnFontBoldface = button(m_widFont, "btnFontBoldface", QRect(196, 5, 22, 22),
                               QStringLiteral("加粗"), true);
    m_btnFontItalics = button(m_widFont, "btnFontItalics", QRect(222, 5, 22, 22),
                              QStringLiteral("倾斜"), true);
    m_btnFontUnderline = button(m_widFont, "btnFontUnderline", QRect(248, 5, 22, 22),
                                QStringLiteral("下划线"), true);
    m_widFont->hide();

    m_labChatPartline = label(this, "labChatPartline", QRect(0, 378, 318, 2));
    m_btnEmoticon = button(this, "btnEmoticon", QRect(10, 382, 24, 24),
                           QStringLiteral("选择表情"), true);
    m_btnScreenshot = button(this, "btnScreenshot", QRect(40, 382, 24, 24),
                             QStringLiteral("屏幕截图(Ctrl + Shift + A)"), false);
    m_btnFont = button(this, "btnFont", QRect(70, 382, 24, 24),
                       QStringLiteral("文字选择工具栏"), true);

    m_tblEmoticon = new QTableWidget(EmoticonRows, EmoticonColumns, this);
    m_tblEmoticon->setObjectName(QStringLiteral("tblEmoticon"));
    m_tblEmoticon->setGeometry(10, 229, 161, 151);
    m_tblEmoticon->horizontalHeader()->hide();
    m_tblEmoticon->verticalHeader()->hide();
    m_tblEmoticon->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Emoticons are numbered row by row: cell (1, 0) holds number EmoticonColumns.
    // slotTblEmoticonCellClicked() uses the same formula to get from the cell to the image, so
    // both have to change together.
    for (int r = 0; r < EmoticonRows; ++r) {
        for (int c = 0; c < EmoticonColumns; ++c) {
            auto *item = new QTableWidgetItem(
                IconCache::icon(ChatHtmlSanitizer::emoticonPath(r * EmoticonColumns + c)),
                QString());
            m_tblEmoticon->setItem(r, c, item);
        }
    }
    // Column widths are taken from the icons, so this has to follow the filling of the table.
    m_tblEmoticon->resizeColumnsToContents();
    m_tblEmoticon->hide();

    m_edtMsg = new ChatPanelMessageEdit(this);
    m_edtMsg->setObjectName(QStringLiteral("edtMsg"));
    m_edtMsg->setGeometry(7, 410, 301, 84);

    m_lswSelectSend = new QListWidget(this);
    m_lswSelectSend->setObjectName(QStringLiteral("lswSelectSend"));
    m_lswSelectSend->setGeometry(156, 440, 150, 60);
    m_lswSelectSend->setIconSize(QSize(148, 29));
    m_lswSelectSend->setMouseTracking(true);
    // Taking the pointer by reference stores each new label in m_sendRows. The order matters:
    // setSendMode() and slotListItemClicked() treat row 0 as Enter and row 1 as Ctrl+Enter.
    for (QLabel *&row : m_sendRows) {
        auto *item = new QListWidgetItem(m_lswSelectSend);
        item->setSizeHint(QSize(-1, 29));
        row = new QLabel;
        row->setFixedHeight(29);
        m_lswSelectSend->setItemWidget(item, row);
    }
    m_lswSelectSend->hide();

    m_labSendTips = label(this, "labSendTips", QRect(11, 504, 171, 21));
    // A first text only; applyPreferences() replaces it, through setSendMode(), before the
    // constructor ends.
    m_labSendTips->setText(QString::fromUtf8(kCtrlEnterSendsTip));
    m_btnSend = button(this, "btnSend", QRect(229, 500, 53, 30), QString(), false);
    m_btnSend->setText(QStringLiteral("发送"));
    m_btnSelectSend = button(this, "btnSelectSend", QRect(281, 500, 27, 30), QString(), true);
}

void ChatPanel::connectWidgets()
{
    // toggled is also emitted when code changes the state, unlike clicked. That is how a
    // setChecked(false) elsewhere in the panel closes the pop-up belonging to the button.
    connect(m_btnEmoticon, &QPushButton::toggled, this, &ChatPanel::slotBtnEmoticonToggled);
    connect(m_btnScreenshot, &QPushButton::clicked, this, &ChatPanel::slotBtnScreenshotClicked);
    connect(m_screenShot.get(), &ScreenShot::sigAddScreenshotToTextEdit, this,
            &ChatPanel::slotAddScreenshotToTextEdit);
    connect(m_lswSelectSend, &QListWidget::itemClicked, this, &ChatPanel::slotListItemClicked);
    connect(m_btnSelectSend, &QPushButton::toggled, this, &ChatPanel::slotBtnSelectSendToggled);
    connect(this, &ChatPanel::sigNotifyMsgEditChangeShortcuts, m_edtMsg,
            &ChatPanelMessageEdit::slotChangeShortcuts);
    // An emoticon is inserted on a double click, whatever the slot's name suggests; a single click
    // only selects the cell.
    connect(m_tblEmoticon, &QTableWidget::cellDoubleClicked, this,
            &ChatPanel::slotTblEmoticonCellClicked);
    connect(m_btnSend, &QPushButton::clicked, this, &ChatPanel::slotSendMessage);
    connect(m_edtMsg, &ChatPanelMessageEdit::sigKeyEvent, this, &ChatPanel::slotKeyEvent);
    connect(m_edtMsg, &ChatPanelMessageEdit::sigFocusInEvent, this,
            &ChatPanel::slotFocusInEvent);
    connect(m_btnFont, &QPushButton::toggled, this, &ChatPanel::slotBtnFontToggled);
    // currentIndexChanged has more than one overload in Qt 5, so the one with the index has to be
    // picked explicitly.
    connect(m_cbFontFamily, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ChatPanel::slotCBFontFamilyIndexChanged);
    connect(m_cbFontSize, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ChatPanel::slotCBFontSizeIndexChanged);
    connect(m_btnFontColor, &QPushButton::clicked, this, &ChatPanel::slotBtnFontColorClicked);
    connect(m_btnFontBoldface, &QPushButton::toggled, this,
            &ChatPanel::slotBtnFontBoldfaceToggled);
    connect(m_btnFontItalics, &QPushButton::toggled, this,
            &ChatPanel::slotBtnFontItalicsToggled);
    connect(m_btnFontUnderline, &QPushButton::toggled, this,
            &ChatPanel::slotBtnFontUnderlineToggled);
}

// ---- the conversation ----

QString ChatPanel::now() const
{
    return m_now().toString(QStringLiteral("hh:mm:ss"));
}

void ChatPanel::scrollToEnd()
{
    // The maximum is read after the content or height has changed, so callers do their change
    // first.
    QScrollBar *bar = m_chatContent->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ChatPanel::appendToView(const QString &html)
{
    // The HTML is kept besides the document, because slotChatLogFinished() has to build the view
    // anew with the history in front.
    m_conversationHtml += html;
    // Block numbers start at 0, so the present count is the number of the first new block: with 5
    // blocks the new lines begin at number 5. An empty document still counts one block, which the
    // first line takes over, hence the 0.
    const int before = m_document->isEmpty() ? 0 : m_document->blockCount();
    m_document->appendHtml(html);
    scrollToEnd();
    // What the conversation shows, line by line, as plain text in the log.
    for (QTextBlock block = m_document->findBlockByNumber(before); block.isValid();
         block = block.next()) {
        if (!block.text().isEmpty())
            LOG(LS_INFO) << "chat view line: " << block.text().toStdString();
    }
}

// A sender without a known nickname is shown by its id. Whether a line is the user's own is
// decided by the id, so another member with the same nickname still gets the other colour. Name
// and time are joined on rather than passed through arg(), so a percent sign in them stays as it
// is.
QString ChatPanel::header(const QString &sender, const QString &time) const
{
    QString name = m_memberNames.value(sender);
    if (name.isEmpty())
        name = sender;
    return QLatin1String(sender == m_userName ? kOwnHeader : kOtherHeader)
           + ChatHtmlSanitizer::escape(name)
           + QStringLiteral("<span style='color:#999999; font-size:12px;'>(")
           + ChatHtmlSanitizer::escape(time) + QStringLiteral(")</span></p>");
}

void ChatPanel::slotNotifyChatPanelMessageReceived(quintptr, const QString &sender,
                                                   const QString &, const QString &msg)
{
    // A message without a sender is neither shown nor counted.
    if (sender.isEmpty())
        return;
    // slotSendMessage() adds nothing to the view when it sends; a message from the user appears
    // once it is passed in here, and header() gives it the own colour.
    appendToView(header(sender, now()) + ChatHtmlSanitizer::sanitize(msg));
    emit sigNotifyNumOfChatroomReceivedMsg();
}

void ChatPanel::slotGetChatLog(const QString &sender, const QString &time,
                               const QString &content)
{
    // Records are collected in the order they come and stay invisible until slotChatLogFinished(),
    // so the view is rebuilt once and not for each record. The name is the one known at this
    // moment; a nickname learned later does not change it.
    m_historyHtml += header(sender, time) + ChatHtmlSanitizer::sanitize(content);
}

void ChatPanel::slotChatLogFinished()
{
    // Without records there is no divider, and the view is left alone.
    if (m_historyHtml.isEmpty())
        return;
    m_historyHtml += QString::fromUtf8(kHistoryDivider);
    // Live lines may have arrived while the history was being collected. With a live line B and a
    // record A, the view becomes A, divider, B.
    m_conversationHtml = m_historyHtml + m_conversationHtml;
    // Emptied so that a repeated call does not put the same records in front again.
    m_historyHtml.clear();
    // The document can only append, so placing something in front means writing all of it anew.
    m_document->resetHtml(m_conversationHtml);
    scrollToEnd();
}

void ChatPanel::slotNotifyChatMemEntered(bool entered, const QString &userId)
{
    // Only the id is known at this point. The join line waits until slotSetRoomMemberMap() brings
    // the nickname.
    if (entered) {
        m_pendingJoiners.append(userId);
        return;
    }
    // Someone who leaves before the nickname came must not be announced as joining when it arrives
    // late. The leave line is still shown, with the id if no name is known. The name itself stays
    // in the map, for messages and records that may follow.
    m_pendingJoiners.removeOne(userId);
    QString name = m_memberNames.value(userId);
    if (name.isEmpty())
        name = userId;
    appendToView(QString::fromUtf8(kLeaveLine)
                     .arg(ChatHtmlSanitizer::escape(name), now(), QLatin1String(kSystemMark)));
}

void ChatPanel::slotSetRoomMemberMap(const QString &userId, const QIcon &,
                                     const QString &nickname)
{
    // Recorded for each call, whether or not a join is pending; a newer nickname replaces the
    // former one.
    m_memberNames.insert(userId, nickname);
    const int pending = m_pendingJoiners.lastIndexOf(userId);
    // Not pending means no join was reported for this id, for example a member who was in the room
    // already or a change of nickname, so no line is added.
    if (pending < 0)
        return;
    // Takes out one entry per call, so an id reported twice as entered needs two calls to be used
    // up.
    m_pendingJoiners.removeAt(pending);
    // The arg() call with several values fills the placeholders in one pass. A nickname containing
    // "%2" is therefore shown as typed and not replaced by the time.
    appendToView(QString::fromUtf8(kJoinLine)
                     .arg(ChatHtmlSanitizer::escape(nickname), now(),
                          QLatin1String(kSystemMark)));
}

void ChatPanel::slotNotifyChatroomMessageFromHome(const QString &text)
{
    // The inline form is needed because the notice is placed inside the template's own paragraph;
    // formatting and permitted images of the notice survive.
    const QString notice = ChatHtmlSanitizer::sanitize(text, ChatHtmlSanitizer::Inline);
    appendToView(QString::fromUtf8(kNoticeLine).arg(notice, now(), QLatin1String(kSystemMark)));
}

void ChatPanel::slotNotifyUserStateChanged(const QString &text)
{
    // The text is taken as plain text: markup in it is shown and not interpreted.
    appendToView(QString::fromUtf8(kStateLine).arg(ChatHtmlSanitizer::escape(text)));
}

void ChatPanel::slotSetNickName(const QString &nickname)
{
    m_nickname = nickname;
}

void ChatPanel::clearContent()
{
    // Both stores have to go with the view. Otherwise the next slotChatLogFinished() would bring
    // the old lines back.
    m_conversationHtml.clear();
    m_historyHtml.clear();
    m_edtMsg->clear();
    m_document->resetHtml(QString());
    // Names and pending joins are dropped as well, so a late nickname adds no join line for
    // someone announced before.
    m_memberNames.clear();
    m_pendingJoiners.clear();
}

// ---- sending ----

void ChatPanel::slotSendMessage()
{
    const int length = m_edtMsg->toPlainText().length();
    // An inserted image counts as one character of the plain text, so a message consisting of a
    // picture alone is not taken as empty.
    if (length == 0)
        return;
    if (length > MaxMessageCharacters) {
        // Both refusals leave the draft in the editor, so that it can be shortened and sent again.
        // Their lines become part of the conversation like any other.
        appendToView(QString::fromUtf8(kOverflowLine).arg(chatImage("msgOverflow.png")));
        return;
    }
    QString html = m_edtMsg->toHtml();
    // The replacement looks for exactly the text toHtml() writes for an unindented paragraph
    // without margins; a paragraph with other values does not match and keeps its own style.
    html.replace(QLatin1String(kEditorMargins), m_messageStyle);
    // The room sends the Base64 of the UTF-8; images count here, not in the length above.
    const int base64 = (html.toUtf8().size() + 2) / 3 * 4;
    // Base64 takes four characters for every three bytes begun. 193536 bytes give 258048
    // characters, which is just the limit and passes; one byte more gives 258052 and is refused.
    if (base64 > ChatHtmlSanitizer::MaxMessageBase64) {
        appendToView(QString::fromUtf8(kNoticeLine)
                         .arg(QString::fromUtf8(kTooLarge), now(), QLatin1String(kSystemMark)));
        return;
    }
    emit sigSendChatMessage(html);
    m_edtMsg->setFocus();
    // Reached only once the message has been handed over; the HTML was copied out before, so
    // clearing does not affect it.
    m_edtMsg->clear();
}

void ChatPanel::slotKeyEvent()
{
    // Going through the button keeps key and mouse on one path; a disabled button ignores click(),
    // so the key then sends nothing either.
    m_btnSend->click();
}

void ChatPanel::slotAddScreenshotToTextEdit(const QString &html)
{
    m_edtMsg->insertChatHtml(html);
    m_edtMsg->setFocus();
}

void ChatPanel::slotBtnScreenshotClicked()
{
    slotStartScreenShot();
}

void ChatPanel::slotStartScreenShot()
{
    // The picture does not come back from this call but through sigAddScreenshotToTextEdit, which
    // puts it into the editor.
    m_screenShot->startScreenShot();
}

// ---- emoticons, pop-ups and focus ----

void ChatPanel::slotBtnEmoticonToggled(bool checked)
{
    m_tblEmoticon->setVisible(checked);
    if (checked) {
        // The table overlaps the conversation and the font bar, so it is brought to the front of
        // its siblings.
        m_tblEmoticon->raise();
    } else {
        m_edtMsg->setFocus();
    }
}

void ChatPanel::slotTblEmoticonCellClicked(int row, int column)
{
    m_edtMsg->insertChatHtml(
        QStringLiteral("<img src='%1'/>")
            .arg(ChatHtmlSanitizer::emoticonPath(row * EmoticonColumns + column)));
    // Unchecking the button hides the table and moves the focus through its toggled slot, but only
    // if the button was checked. The direct calls give the same result in either case.
    m_tblEmoticon->hide();
    m_btnEmoticon->setChecked(false);
    m_edtMsg->setFocus();
}

void ChatPanel::slotFocusInEvent()
{
    // Going back to the editor closes both pop-ups; on a button that is not checked,
    // setChecked(false) changes nothing and emits nothing.
    m_btnEmoticon->setChecked(false);
    m_btnSelectSend->setChecked(false);
    emit sigNotifyDisplayPanelHideWidget();
}

void ChatPanel::slotChatContentFocusIn()
{
    // The view is only for reading, so the focus is passed on and typing goes to the message. The
    // editor's focus event then closes the pop-ups through slotFocusInEvent().
    m_edtMsg->setFocus();
}

void ChatPanel::slotChatPanelHideWidget()
{
    // If the emoticon table was open, unchecking its button also moves the focus to the editor, by
    // way of slotBtnEmoticonToggled().
    m_btnEmoticon->setChecked(false);
    m_btnSelectSend->setChecked(false);
}

// ---- send key ----

void ChatPanel::setSendMode(bool enterSends)
{
    // Updates the pictures, the tip and the editor but saves nothing. Applying a stored preference
    // and choosing a new one can thus share it, and only slotListItemClicked() reports the choice
    // for saving.
    const QString style = QStringLiteral("QLabel{border-image: url(%1);}");
    m_sendRows[0]->setStyleSheet(
        style.arg(chatImage(enterSends ? "enter-send-selected.png" : "enter-send.png")));
    m_sendRows[1]->setStyleSheet(
        style.arg(chatImage(enterSends ? "ctrl-send.png" : "ctrl-send-selected.png")));
    m_labSendTips->setText(QString::fromUtf8(enterSends ? kEnterSendsTip : kCtrlEnterSendsTip));
    emit sigNotifyMsgEditChangeShortcuts(enterSends);
}

void ChatPanel::slotListItemClicked(QListWidgetItem *item)
{
    const int row = m_lswSelectSend->row(item);
    // row() gives -1 for an item that is not in the list; such a click just closes the list. Row 0
    // is reported as "true", row 1 as "false".
    if (row == 0 || row == 1) {
        const bool enterSends = row == 0;
        setSendMode(enterSends);
        emit sigNotifySetPreferencesToWeb(QStringLiteral("HotKey"), QStringLiteral("IsEnterSend"),
                                          enterSends ? QStringLiteral("true")
                                                     : QStringLiteral("false"));
    }
    // Closes the list through slotBtnSelectSendToggled().
    m_btnSelectSend->setChecked(false);
    m_edtMsg->setFocus();
}

void ChatPanel::slotBtnSelectSendToggled(bool checked)
{
    m_lswSelectSend->setVisible(checked);
    if (checked)
        m_lswSelectSend->raise();
}

// ---- formatting ----

void ChatPanel::applyPreferences()
{
    // findText() gives -1 for a value that is not offered, such as a size of 30, and the present
    // selection then stays. The fields are read back from the boxes below, so they hold an offered
    // value even then.
    const int family = m_cbFontFamily->findText(m_config->getFontFamily());
    if (family >= 0)
        m_cbFontFamily->setCurrentIndex(family);
    const int size = m_cbFontSize->findText(m_config->getFontSize());
    if (size >= 0)
        m_cbFontSize->setCurrentIndex(size);
    m_fontFamily = m_cbFontFamily->currentText();
    m_fontSize = m_cbFontSize->currentText();
    // The colour goes into a style sheet: only a colour's own name may.
    const QColor color(m_config->getFontColor());
    // An unreadable colour keeps the one in use; black is taken only while none has been set.
    // name() writes the colour anew as #rrggbb, whatever form it was stored in.
    if (color.isValid())
        m_fontColor = color.name();
    else if (m_fontColor.isEmpty())
        m_fontColor = QStringLiteral("#000000");
    // Any stored value other than "normal" counts as on, an empty one included, and becomes the
    // one word the style sheet uses.
    m_fontWeight = onOff(m_config->getFontBold() != QLatin1String("normal"), "bold");
    m_fontStyle = onOff(m_config->getFontItalics() != QLatin1String("normal"), "italic");
    m_fontDecoration =
        onOff(m_config->getFontUnderline() != QLatin1String("normal"), "underline");
    // The fields are set before the buttons, because a button that changes here runs its toggled
    // slot at once, just as after a click. That slot rebuilds the styles and emits the preference
    // signal.
    m_btnFontBoldface->setChecked(m_fontWeight != QLatin1String("normal"));
    m_btnFontItalics->setChecked(m_fontStyle != QLatin1String("normal"));
    m_btnFontUnderline->setChecked(m_fontDecoration != QLatin1String("normal"));
    // Needed although changed controls have called it already: a control that keeps its value
    // emits nothing, and the earlier calls ran before all fields were read.
    updateFontStyle();
    setSendMode(m_config->isEnterSend());
}

// Builds the editor's look and the style for sent messages from the same six fields. A changed
// field has no effect until this has run, since slotSendMessage() uses the text stored in
// m_messageStyle.
void ChatPanel::updateFontStyle()
{
    m_edtMsg->setStyleSheet(
        QStringLiteral("QTextEdit { font: %1px; color: %2 ;font-family:%3; line-height:150%;"
                       "font-weight:%4 ;font-style: %5;text-decoration:%6 }")
            .arg(m_fontSize, m_fontColor, m_fontFamily, m_fontWeight, m_fontStyle,
                 m_fontDecoration));
    m_messageStyle =
        QStringLiteral("font: %1; color: %2 ;font-family:%3;font-weight:%4 ;font-style: %5;"
                       "text-decoration:%6 ;margin-left:10px;margin-right:10px;}")
            .arg(m_fontSize, m_fontColor, m_fontFamily, m_fontWeight, m_fontStyle,
                 m_fontDecoration);
}

// The caller has to set its field first: |value| goes only into the preference signal, while the
// styles are built from the fields.
void ChatPanel::fontChanged(const QString &key, const QString &value)
{
    emit sigNotifySetPreferencesToWeb(QStringLiteral("Font"), key, value);
    updateFontStyle();
    m_edtMsg->setFocus();
}

void ChatPanel::slotBtnFontToggled(bool checked)
{
    m_widFont->setVisible(checked);
    // The view starts at 33, so 345 reaches down to the dividing line at 378. With the bar open,
    // 315 ends it at 348, next to the bar's top at 347.
    m_chatContent->setFixedHeight(checked ? 315 : 345);
    m_edtMsg->setFocus();
    // A lower view would otherwise cut off the newest lines at the bottom.
    scrollToEnd();
}

void ChatPanel::slotCBFontFamilyIndexChanged(int)
{
    m_fontFamily = m_cbFontFamily->currentText();
    fontChanged(QStringLiteral("FontFamily"), m_fontFamily);
}

void ChatPanel::slotCBFontSizeIndexChanged(int)
{
    m_fontSize = m_cbFontSize->currentText();
    fontChanged(QStringLiteral("FontSize"), m_fontSize);
}

void ChatPanel::slotBtnFontColorClicked()
{
    const QColor color =
        QColorDialog::getColor(QColor(m_fontColor), this, QStringLiteral("字体颜色"));
    // Cancelling the dialog gives an invalid colour; nothing is changed or reported then.
    if (!color.isValid())
        return;
    m_fontColor = color.name();
    fontChanged(QStringLiteral("FontColor"), m_fontColor);
}

void ChatPanel::slotBtnFontBoldfaceToggled(bool checked)
{
    // The word stored in the field is also the one reported, and applyPreferences() understands it
    // when it is read back from the configuration.
    m_fontWeight = onOff(checked, "bold");
    fontChanged(QStringLiteral("FontBold"), m_fontWeight);
}

void ChatPanel::slotBtnFontItalicsToggled(bool checked)
{
    m_fontStyle = onOff(checked, "italic");
    fontChanged(QStringLiteral("FontItalics"), m_fontStyle);
}

void ChatPanel::slotBtnFontUnderlineToggled(bool checked)
{
    m_fontDecoration = onOff(checked, "underline");
    fontChanged(QStringLiteral("FontUnderline"), m_fontDecoration);
}
