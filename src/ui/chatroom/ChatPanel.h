#ifndef UI_CHATROOM_CHATPANEL_H
#define UI_CHATROOM_CHATPANEL_H

#include <QIcon>
#include <QMap>
#include <QStringList>
#include <QTime>
#include <QWidget>

#include <functional>
#include <memory>

class ChatDocument;
class ChatPanelMessageEdit;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableWidget;
class QTextEdit;
class ScreenShot;
class VelmarConfig;

// The chat column of the meeting-room window: the conversation view, the message editor with
// its formatting toolbar, emoticon table, screenshot button, send button and send-key choice.
// Typed text leaves as the editor's HTML (sigSendChatMessage); what others send, the room's
// chat history and the notices of the home page are reduced to the chat's whitelist
// (ChatHtmlSanitizer) before they are shown, and names are shown as text. Lines are appended
// to the view; the conversation is never parsed again as a whole.
//
// Lives on the GUI thread; every slot is called there.
class ChatPanel : public QWidget
{
    Q_OBJECT

public:
    // Longest message in characters of plain text (an image counts as one).
    static constexpr int MaxMessageCharacters = 4096;
    static constexpr int EmoticonRows = 8;
    static constexpr int EmoticonColumns = 14;

    // The user name and nickname of the session controller, the settings store of the process.
    explicit ChatPanel(QWidget *parent = nullptr);
    ChatPanel(VelmarConfig *config, const QString &userName, const QString &nickname,
              QWidget *parent = nullptr);
    ~ChatPanel() override;

    // The image files whose icons a panel shows (read through IconCache).
    static QStringList iconFiles();

    // The local time of the lines (tests give a fixed one).
    void setClock(std::function<QTime()> now);
    // The conversation as appended so far (the view shows exactly this).
    QString conversationHtml() const { return m_conversationHtml; }
    QTextEdit *conversationView() const { return m_chatContent; }
    ChatPanelMessageEdit *messageEdit() const { return m_edtMsg; }
    // The screenshot tool of the panel (its folder is the data folder's screenshot/).
    ScreenShot *screenShot() const { return m_screenShot.get(); }

    void applyPreferences();
    void clearContent();

public slots:
    void slotNotifyChatPanelMessageReceived(quintptr room, const QString &sender,
                                            const QString &type, const QString &msg);
    void slotNotifyChatMemEntered(bool entered, const QString &userId);
    void slotSetRoomMemberMap(const QString &userId, const QIcon &icon, const QString &nickname);
    void slotGetChatLog(const QString &sender, const QString &time, const QString &content);
    void slotChatLogFinished();
    void slotNotifyChatroomMessageFromHome(const QString &text);
    void slotNotifyUserStateChanged(const QString &text);
    void slotSetNickName(const QString &nickname);
    void slotChatContentFocusIn();
    void slotChatPanelHideWidget();
    void slotAddScreenshotToTextEdit(const QString &html);
    // Starts the screenshot tool (the button, the main window's hotkey); ignored while it runs.
    void slotStartScreenShot();
    void slotSendMessage();

signals:
    void sigSendChatMessage(const QString &html);
    void sigNotifyDisplayPanelHideWidget();
    void sigNotifyMsgEditChangeShortcuts(bool enterSends);
    void sigNotifySetPreferencesToWeb(const QString &type, const QString &key,
                                      const QString &value);
    void sigNotifyNumOfChatroomReceivedMsg();

private slots:
    void slotBtnEmoticonToggled(bool checked);
    void slotBtnScreenshotClicked();
    void slotListItemClicked(QListWidgetItem *item);
    void slotBtnSelectSendToggled(bool checked);
    void slotTblEmoticonCellClicked(int row, int column);
    void slotKeyEvent();
    void slotFocusInEvent();
    void slotBtnFontToggled(bool checked);
    void slotCBFontFamilyIndexChanged(int index);
    void slotCBFontSizeIndexChanged(int index);
    void slotBtnFontColorClicked();
    void slotBtnFontBoldfaceToggled(bool checked);
    void slotBtnFontItalicsToggled(bool checked);
    void slotBtnFontUnderlineToggled(bool checked);

private:
    void buildWidgets();
    void connectWidgets();
    void appendToView(const QString &html);
    void scrollToEnd();
    QString header(const QString &sender, const QString &time) const;
    QString now() const;
    void setSendMode(bool enterSends);
    void fontChanged(const QString &key, const QString &value);
    void updateFontStyle();

    VelmarConfig *const m_config;
    std::function<QTime()> m_now;

    QLabel *m_labChatTitle = nullptr;
    QTextEdit *m_chatContent = nullptr;
    ChatDocument *m_document = nullptr;
    QWidget *m_widFont = nullptr;
    QComboBox *m_cbFontFamily = nullptr;
    QComboBox *m_cbFontSize = nullptr;
    QPushButton *m_btnFontColor = nullptr;
    QPushButton *m_btnFontBoldface = nullptr;
    QPushButton *m_btnFontItalics = nullptr;
    QPushButton *m_btnFontUnderline = nullptr;
    QLabel *m_labChatPartline = nullptr;
    QPushButton *m_btnEmoticon = nullptr;
    QPushButton *m_btnScreenshot = nullptr;
    QPushButton *m_btnFont = nullptr;
    QTableWidget *m_tblEmoticon = nullptr;
    ChatPanelMessageEdit *m_edtMsg = nullptr;
    QListWidget *m_lswSelectSend = nullptr;
    QLabel *m_sendRows[2] = {};
    QLabel *m_labSendTips = nullptr;
    QPushButton *m_btnSend = nullptr;
    QPushButton *m_btnSelectSend = nullptr;

    QString m_conversationHtml;
    QString m_historyHtml;
    QString m_fontFamily;
    QString m_fontSize;
    QString m_fontColor;
    QString m_fontWeight;
    QString m_fontStyle;
    QString m_fontDecoration;
    QString m_messageStyle;
    const QString m_userName;
    QString m_nickname;
    QMap<QString, QString> m_memberNames;
    QStringList m_pendingJoiners;
    std::unique_ptr<ScreenShot> m_screenShot;
};

#endif
