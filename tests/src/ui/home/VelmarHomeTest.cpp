/*
 * Runs the home window against a testbed service and checks what passes between its web page, the
 * controller and the desktop. The fixture logs a user in on the web and copies the program's page
 * into a Pages folder of its own, where tests can put further pages beside it. Most tests then
 * wait until the page shows the current user, drive it by evaluating scripts in it, and read the
 * outcome from the page's state, from signal spies or from the recording opener. Replies arrive
 * through the event loop, so spies are set up before the action they watch and results are awaited
 * with waitFor.
 */
#include "HomeTestSupport.h"

#include "ui/HomeRequests.h"
#include "ui/VelmarHome.h"
#include "ui/VelmarHomeWebView.h"
#include "ui/VelmarWebPage.h"

#include <QCryptographicHash>
#include <QImage>
#include <QLabel>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QWebElement>

namespace {

class VelmarHomeTest : public HomeFixture
{
protected:
    // Extends the base setup in a fixed order: the configuration first, then the web login, then
    // the Pages folder that makeHome serves.
    void SetUp() override
    {
        HomeFixture::SetUp();
        // A fatal assertion or a skip inside the called function only returns from that function,
        // so it has to be checked here before the login uses the configuration.
        if (HasFatalFailure() || IsSkipped())
            return;
        makeGlue("user13");
        ASSERT_FALSE(HasFatalFailure());
        // A Pages folder of the test's own: the program's page and the test's pages beside it.
        QDir().mkpath(pages());
        ASSERT_TRUE(QFile::copy(WindowServices::defaultPagesFolder() + "/velmar.html",
                                pages() + "/velmar.html"));
    }

    QString pages() const { return m_dir.path() + "/Pages"; }

    // A failed assertion leaves only this helper; the calling test goes on and fails later, when
    // it loads the missing page.
    void writePage(const QString &path, const QString &html)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(html.toUtf8());
    }

    // The home window over the test's Pages folder, its page loaded and logged in.
    std::unique_ptr<VelmarHome> makeHome()
    {
        // The window is returned even when the wait fails. That failure is recorded as non-fatal,
        // so the later checks of the test still run.
        auto home = std::make_unique<VelmarHome>(services(pages()));
        QWebPage *page = home->webView()->page();
        EXPECT_TRUE(waitFor([&] {
            return script(page, "Velmar.state.currentUser && Velmar.state.currentUser.username")
                       .toString()
                   == m_user;
        })) << "the page never showed the current user";
        return home;
    }

    // Loads a page and waits for the end of the load. The spy is made before the load starts, so
    // an early signal is not lost. The signal's success flag is not looked at: true means that the
    // load ended, not that the page arrived.
    static bool load(QWebView *view, const QUrl &url)
    {
        QSignalSpy finished(view, &QWebView::loadFinished);
        view->load(url);
        return waitFor([&] { return finished.count() > 0; });
    }
};

// Uses OpenPage, which refuses no navigation, so that the view's own decision about the script
// objects is tested alone. The last block then uses the client's normal page, where the navigation
// itself is refused.
TEST_F(VelmarHomeTest, TheBridgeServesOnlyPagesInsidePagesByCanonicalPath)
{
    const QString outside = m_dir.path() + "/outside.html";
    writePage(outside, "<html><body>outside</body></html>");
    // Inside the folder by name only: a symbolic link to the outside file.
    ASSERT_TRUE(QFile::link(outside, pages() + "/linked.html"));
    const QString remote = m_env.value("TESTBED_HTTPS_BASE") + "/website/register.html";
    const QString remoteFrame = m_env.value("TESTBED_WEB_ROOT") + "website/register.html";
    writePage(pages() + "/framed.html",
              "<html><body><iframe src=\"" + remoteFrame + "\"></iframe></body></html>");

    struct Case {
        const char *name;
        QUrl url;
        bool bridge;
    };
    // The path through .. and the link both begin with the Pages folder as text but resolve to the
    // file outside it. A comparison of the plain path strings would let them in.
    const Case cases[] = {
        {"Pages/velmar.html", QUrl::fromLocalFile(pages() + "/velmar.html"), true},
        {"an https page", QUrl(remote), false},
        {"a file outside Pages", QUrl::fromLocalFile(outside), false},
        {"a path through ..", QUrl::fromLocalFile(pages() + "/../outside.html"), false},
        {"a link inside Pages to a file outside", QUrl::fromLocalFile(pages() + "/linked.html"),
         false},
    };
    // Plain objects are enough here, since the scripts ask only for the type of each name and call
    // nothing on it.
    QObject config, window;
    for (const Case &c : cases) {
        VelmarHomeWebView view(new OpenPage(pages(), &m_opener), m_glue->networkManager());
        view.setScriptObjects({{"velmarconfig", &config}, {"velmarhomewebview", &window}});
        QSignalSpy bridge(&view, &VelmarHomeWebView::sigBridge);
        ASSERT_TRUE(load(&view, c.url)) << c.name;
        // A page without scripts gets its window object at the first script.
        const QString expected = c.bridge ? "object" : "undefined";
        // This script has to run before the spy is read, because on a page without scripts it is
        // what triggers the bridge decision.
        EXPECT_EQ(script(view.page(), "typeof velmarhomewebview").toString(), expected) << c.name;
        ASSERT_FALSE(bridge.isEmpty()) << c.name;
        // The last signal counts, as the decision may be announced more than once during a load.
        EXPECT_EQ(bridge.last().at(0).toBool(), c.bridge) << c.name;
        EXPECT_EQ(script(view.page(), "typeof velmarconfig").toString(), expected) << c.name;
        // Clipboard access for scripts follows the same decision as the objects: on for the page
        // in Pages, off for the others.
        EXPECT_EQ(view.page()->settings()->testAttribute(QWebSettings::JavascriptCanAccessClipboard),
                  c.bridge)
            << c.name;
    }

    // A remote frame inside an own page gets nothing, even when it is let in.
    {
        VelmarHomeWebView view(new OpenPage(pages(), &m_opener), m_glue->networkManager());
        view.setScriptObjects({{"velmarconfig", &config}, {"velmarhomewebview", &window}});
        ASSERT_TRUE(load(&view, QUrl::fromLocalFile(pages() + "/framed.html")));
        EXPECT_EQ(script(view.page(), "typeof velmarhomewebview").toString(), "object");
        const auto children = view.page()->mainFrame()->childFrames();
        ASSERT_EQ(children.size(), 1);
        // Waiting for the frame's text proves that the remote page was really loaded. Otherwise
        // the two undefined results below could come from an empty frame.
        ASSERT_TRUE(waitFor([&] { return children[0]->toPlainText().contains("velmar testbed"); }))
            << children[0]->toPlainText().toStdString() << " "
            << children[0]->baseUrl().toString().toStdString();
        EXPECT_EQ(children[0]->evaluateJavaScript("typeof velmarhomewebview").toString(),
                  "undefined");
        EXPECT_EQ(children[0]->evaluateJavaScript("typeof velmarconfig").toString(), "undefined");
    }
    // The client's own page refuses to load it at all; the service never sees the request.
    {
        // Given the folder instead of a page object, the view uses the client's own page, which
        // reports each refusal through sigNavigationRefused.
        VelmarHomeWebView view(pages(), &m_opener, m_glue->networkManager());
        view.setScriptObjects({{"velmarconfig", &config}, {"velmarhomewebview", &window}});
        QSignalSpy refused(view.webPage(), &VelmarWebPage::sigNavigationRefused);
        ASSERT_TRUE(load(&view, QUrl::fromLocalFile(pages() + "/framed.html")));
        EXPECT_EQ(script(view.page(), "typeof velmarhomewebview").toString(), "object");
        ASSERT_TRUE(waitFor([&] { return !refused.isEmpty(); }));
        EXPECT_EQ(refused.first().at(0).toUrl(), QUrl(remoteFrame));
        // Main-frame moves elsewhere are refused too; the own page stays.
        refused.clear();
        // Both refusals must happen inside load itself, since the count is checked without running
        // the event loop in between.
        view.load(QUrl(remote));
        view.load(QUrl::fromLocalFile(outside));
        EXPECT_EQ(refused.size(), 2);
        EXPECT_EQ(view.url(), QUrl::fromLocalFile(pages() + "/framed.html"));
        EXPECT_TRUE(m_opener.opened.isEmpty()); // no link was followed
    }
}

TEST_F(VelmarHomeTest, OnlyHttpAndHttpsAreOpenedInTheBrowser)
{
    auto home = makeHome();
    QWebPage *page = home->webView()->page();
    struct Case {
        QString text;
        bool opened;
    };
    const QList<Case> cases = {
        {"https://example.test/help?a=1", true},
        {"http://example.test/", true},
        {"HTTPS://example.test/upper", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"ftp://example.test/f", false},
        {"mailto:a@example.test", false},
        {"data:text/html,<b>x</b>", false},
        {"http://", false},
        {"", false},
    };
    for (const Case &c : cases) {
        m_opener.opened.clear();
        // scriptLiteral turns the text into a quoted script string, so even the odd addresses
        // reach the slot unchanged and are judged there, not by the script parser.
        script(page, "velmarhomewebview.slotOpenUrl(" + PageMessages::scriptLiteral(c.text) + ")");
        // The recording opener also drops what isWebAddress rejects, so a count of 0 shows that
        // nothing got past the slot and the opener together.
        EXPECT_EQ(m_opener.opened.size(), c.opened ? 1 : 0) << c.text.toStdString();
    }
    // The web root's pages open under the web root.
    m_opener.opened.clear();
    script(page, "velmarhomewebview.slotOpenUrl_Website('website/register.html')");
    // The relative path is appended to the configured HTTP root as it stands, with no separator
    // put in between.
    EXPECT_EQ(m_opener.opened, QStringList{m_config->getServer_http_() + "website/register.html"});

    // A followed link: refused in the view, opened in the browser only for http/https.
    m_opener.opened.clear();
    // The web link and the file link are both clicked in one script. The view must stay on its
    // page for both, and only the first may reach the opener.
    script(page, "var a = document.createElement('a'); a.href = 'https://example.test/linked';"
                 "document.body.appendChild(a); a.click();"
                 "var b = document.createElement('a'); b.href = 'file:///etc/hostname';"
                 "document.body.appendChild(b); b.click();");
    EXPECT_EQ(m_opener.opened, QStringList{"https://example.test/linked"});
    EXPECT_EQ(home->webView()->url(), QUrl::fromLocalFile(pages() + "/velmar.html"));
    EXPECT_TRUE(m_opener.started.isEmpty());
}

// Collects the values a page can read from the two script objects and the text of the requests
// sent after login, then searches them all for several forms of the password.
TEST_F(VelmarHomeTest, NeitherTheBridgeNorAnyPageRequestHoldsThePassword)
{
    auto home = makeHome();
    QWebPage *page = home->webView()->page();
    // Let the page's start-up requests (current user, preferences) finish.
    QSignalSpy applied(home->requests(), &HomeRequests::sigPreferencesApplied);
    // Two signals are expected, one for each preference kind.
    ASSERT_TRUE(waitFor([&] { return applied.count() == 2; }));
    // And make a few more: records, a member picture.
    script(page, "Velmar.__container__.lookup('controller:application').sendInfo2Client('alice')");
    script(page, "document.getElementById('loadRecords').click()");
    ASSERT_TRUE(waitFor([&] { return script(page, "Velmar.state.records.length").toInt() == 3; }));

    // The forms searched for are the password itself, its stored hash in both cases, and the
    // base64 text of the raw MD5 digest. The login request does carry the hash, but makeGlue
    // installs its observer only after that request is answered, so it is not among the recorded
    // texts.
    const QStringList secrets = {m_password, m_passwordHash, m_passwordHash.toUpper(),
                                 QString::fromLatin1(QCryptographicHash::hash(
                                     m_password.toUtf8(), QCryptographicHash::Md5).toBase64())};
    // Every value that a page can read without arguments from either object.
    QStringList values;
    const QList<QPair<QString, QObject *>> objects = {{"velmarconfig", m_config.get()},
                                                      {"velmarhomewebview", home.get()}};
    for (const auto &object : objects) {
        const QMetaObject *meta = object.second->metaObject();
        // Starting at methodOffset leaves out what the class inherits, such as QObject's own
        // slots.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            const QString name = QString::fromLatin1(method.name());
            // Only public getters without arguments are called. The name check keeps the loop from
            // triggering slots that do something, such as opening an address.
            if (method.access() != QMetaMethod::Public || method.parameterCount() != 0
                || method.returnType() == QMetaType::Void
                || !(name.startsWith("get") || name.startsWith("is")))
                continue;
            // String() turns numbers, booleans and null into text, so each getter yields one entry
            // of the form name=value.
            values << name + "=" + script(page, "String(" + object.first + "." + name + "())").toString();
        }
    }
    // The lower bounds here and for the requests keep the search from passing merely because
    // little or nothing was collected.
    EXPECT_GE(values.size(), 20);
    // The list's contains compares whole entries, so this holds only if getPassword returned an
    // empty text to the page.
    EXPECT_TRUE(values.contains("getPassword="));
    EXPECT_TRUE(values.contains("getUserName=" + m_user));

    // The observer fills the list under the same mutex. The lock is declared after the window, so
    // it is released before the window is destroyed.
    QMutexLocker lock(&m_sent->mutex);
    EXPECT_GE(m_sent->texts.size(), 5);
    const QStringList seen = values + m_sent->texts;
    for (const QString &secret : secrets) {
        for (const QString &text : seen)
            EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive)) << text.toStdString();
    }
    // The page's requests all went out with the client's User-Agent.
    for (const QString &text : m_sent->texts)
        EXPECT_TRUE(text.contains(velmarQNetworkAccessManager::UserAgent)) << text.toStdString();
}

TEST_F(VelmarHomeTest, HostileArgumentsReachThePageIntact)
{
    auto home = makeHome();
    QWebPage *page = home->webView()->page();
    // Two of the texts try to call alert, so any alert signal means that an argument was run as
    // script instead of being passed as data.
    QSignalSpy alerts(home->webView()->webPage(), &VelmarWebPage::sigAlert);
    // Each text could end or alter a script string if it were pasted in raw: quotes, a trailing
    // backslash, line breaks, the separators U+2028 and U+2029, which older JavaScript treats as
    // line ends, and a NUL that could cut the text short. The last one adds a character that takes
    // two UTF-16 units.
    const QString hostile[] = {
        "a\"b", "c'd", "back\\slash\\", "line\nfeed", "carriage\rreturn", "crlf\r\n",
        QString("separator") + QChar(0x2028) + "line", QString("para") + QChar(0x2029) + "graph",
        "\");alert(1);(\"", "</script><script>alert(2)</script>", QString("nul") + QChar(0) + "x",
        QString::fromUtf8("汉字 ☃ \xF0\x9F\x98\x80"),
    };
    int calls = 0;
    for (const QString &text : hostile) {
        // The text goes into all three arguments, with a different prefix or suffix, so that
        // swapped or merged arguments are noticed as well.
        home->slotNotifySetPreferencesToWeb(text, "b" + text, text + "c");
        ++calls;
        const QVariantList last =
            script(page, "Velmar.state.preferenceChanges[Velmar.state.preferenceChanges.length-1]")
                .toList();
        // The size is asserted before indexing; a call that never reached the page would leave the
        // list empty or show the previous entry.
        ASSERT_EQ(last.size(), 3) << text.toStdString();
        EXPECT_EQ(last[0].toString(), text);
        EXPECT_EQ(last[1].toString(), "b" + text);
        EXPECT_EQ(last[2].toString(), text + "c");

        // Calling the signal sends the name down the window's normal route to the page, which
        // keeps a list of the pictures it was asked for.
        home->sigGetMemberIcon(text);
        EXPECT_EQ(script(page, "Velmar.state.pictureRequests[Velmar.state.pictureRequests.length-1]")
                      .toString(),
                  text);
    }
    // One entry per call: no text was lost and none caused a second notification.
    EXPECT_EQ(script(page, "Velmar.state.preferenceChanges.length").toInt(), calls);
    EXPECT_EQ(alerts.count(), 0);
}

TEST_F(VelmarHomeTest, PreferencesAndRecordsArriveAndTheRecordsStayText)
{
    auto home = makeHome();
    QWebPage *page = home->webView()->page();
    // The page's login made the client fetch both preference kinds.
    QSignalSpy applied(home->requests(), &HomeRequests::sigPreferencesApplied);
    // The settings below are filled from the service's replies, so they may be read only after
    // both kinds have been applied.
    ASSERT_TRUE(waitFor([&] { return applied.count() == 2; }));
    EXPECT_EQ(m_config->getFontFamily(), QString::fromUtf8("文泉驿微米黑"));
    EXPECT_EQ(m_config->getFontSize(), "14");
    EXPECT_EQ(m_config->getFontColor(), "#1f4e79");
    EXPECT_EQ(m_config->getFontBold(), "true");
    EXPECT_TRUE(m_config->isEnterSend());

    // Entering a room from the page fetches its history for the chat panel.
    QSignalSpy log(home.get(), &VelmarHome::sigNotifyChatRoomChatLog);
    QSignalSpy finished(home.get(), &VelmarHome::sigNotifyChatRoomChatLogFinished);
    QSignalSpy entered(home.get(), &VelmarHome::sigEnterChatroom);
    script(page, "document.getElementById('roomId').value = 'meeting-7';"
                 "document.getElementById('enterRoom').click()");
    EXPECT_EQ(entered.size(), 1);
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0].at(0).toString(), "alice");
    // Argument 0 is the sender and argument 2 the message body. The chat panel receives the body
    // with its markup unchanged; the page's list below has to show the same records as plain text.
    EXPECT_EQ(log[0].at(2).toString(), QString::fromUtf8("<p>早上好 meeting-7</p>"));
    EXPECT_TRUE(log[2].at(2).toString().contains("<script>alert(2)</script>"));

    // The page's own list shows them as text: no markup of the service runs.
    script(page, "document.getElementById('loadRecords').click()");
    ASSERT_TRUE(waitFor([&] { return script(page, "Velmar.state.records.length").toInt() == 3; }));
    const QWebElement records = page->mainFrame()->findFirstElement("#records");
    // No elements may come from the records, yet the script tag must still be readable in the
    // list's text. Together this shows that the markup was escaped, not run and not dropped.
    EXPECT_EQ(records.findAll("script").count(), 0);
    EXPECT_EQ(records.findAll("img").count(), 0);
    EXPECT_EQ(records.findAll("p").count(), 0);
    EXPECT_TRUE(records.toPlainText().contains("<script>alert(2)</script>"));
}

TEST_F(VelmarHomeTest, PicturesGoodErrorAndEmptyWithThreeRetries)
{
    auto home = makeHome();
    QWebPage *page = home->webView()->page();
    QSignalSpy pixmaps(home.get(), &VelmarHome::sigSetMemberPixmap);
    QSignalSpy failed(home->requests(), &HomeRequests::sigPictureFailed);
    QSignalSpy again(home->requests(), &HomeRequests::sigAskPageAgain);
    // Counts how often the page itself was asked for a user's picture, which tells retries that
    // pass through the page from repeated downloads inside the client.
    auto asked = [&](const QString &user) {
        return script(page, "Velmar.state.pictureRequests.filter(function (u) { return u === "
                                + PageMessages::scriptLiteral(user) + "; }).length")
            .toInt();
    };

    // Good: the member's picture arrives.
    home->sigGetMemberIcon("alice");
    ASSERT_TRUE(waitFor([&] { return pixmaps.count() == 1; }));
    EXPECT_EQ(pixmaps[0].at(0).toString(), "alice");
    EXPECT_EQ(pixmaps[0].at(1).value<QPixmap>().size(), QSize(16, 16));

    // Error: the default picture stays; nothing is asked again.
    home->sigGetMemberIcon("picture-missing");
    ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }));
    EXPECT_EQ(failed[0].at(0).toString(), "picture-missing");
    EXPECT_EQ(pixmaps.count(), 1);

    // Empty: asked again through the page three times, then given up.
    home->sigGetMemberIcon("picture-empty");
    // One pixmap signal came from alice and four belong to the empty picture: the first try and
    // three retries. Waiting for nothing in flight as well makes sure that no fifth try is still
    // running when the counts are checked.
    ASSERT_TRUE(waitFor([&] { return pixmaps.count() == 1 + 4 && home->requests()->picturesInFlight() == 0; }));
    EXPECT_EQ(again.count(), HomeRequests::MaxPictureRetries);
    EXPECT_EQ(asked("picture-empty"), 1 + HomeRequests::MaxPictureRetries);
    // A failed request is not retried, so the page was asked for this one just once.
    EXPECT_EQ(asked("picture-missing"), 1);
    // Index 0 is alice's picture. The later ones belong to the empty reply, and each must still
    // carry a usable picture rather than a null pixmap.
    for (int i = 1; i < pixmaps.count(); ++i)
        EXPECT_FALSE(pixmaps[i].at(1).value<QPixmap>().isNull());

    // Only http and https pictures are fetched.
    for (const char *url : {"file:///etc/passwd", "ftp://example.test/a.png", "data:image/png,"}) {
        // The slot takes a JSON text, as the page would send it. It is called directly to put
        // addresses in it that the service does not supply.
        script(page, QString("velmarhomewebview.slotGetUserImage(JSON.stringify({username:'x',"
                             "imageurl:%1,nickname:'x'}))")
                         .arg(PageMessages::scriptLiteral(url)));
        // Read straight after the call: a download that had been started would still be counted
        // here.
        EXPECT_EQ(home->requests()->picturesInFlight(), 0) << url;
    }
}

// Reports the loading label's hiding, which the page's script asks for at its end: the page is
// there then, and its load has not finished yet.
class HideWatch : public QObject
{
public:
    // Takes the function to run at the first hide; an empty one makes the filter do nothing.
    explicit HideWatch(std::function<void()> onHide) : m_onHide(std::move(onHide)) {}

protected:
    // Watches events without consuming them: it returns false, so the label is hidden as usual.
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt sends HideToParent for an explicit hide even when the window itself is not visible,
        // as in this test. Accepting both types covers a shown window too.
        if ((event->type() == QEvent::Hide || event->type() == QEvent::HideToParent) && m_onHide) {
            // The callback is moved out and cleared before it runs, so it fires once even if both
            // events arrive or the callback itself causes another hide.
            auto onHide = std::move(m_onHide);
            m_onHide = nullptr;
            onHide();
        }
        return false;
    }

private:
    std::function<void()> m_onHide;
};

// A login that completes while the page loads reaches the page once, whenever in the load it
// completes; one after the load reaches it at once.
TEST_F(VelmarHomeTest, ALoginDuringThePageLoadIsToldOnce)
{
    for (const bool duringScript : {false, true}) {
        SCOPED_TRACE(duringScript ? "while the page's script runs" : "before the page is there");
        // Built directly, because makeHome would return only after the page is up, too late for a
        // login during the load.
        VelmarHome home(services(pages()));
        QWebPage *page = home.webView()->page();
        // The load has started; it ends on the event loop.
        QSignalSpy finished(page->mainFrame(), &QWebFrame::loadFinished);
        // Declared after the window it refers to, so it is destroyed first.
        HideWatch watch([&home] { home.notifyXMPPLoginFinished(); });
        if (duringScript) {
            // The label is found by its object name; renaming it in the window breaks this lookup.
            QLabel *loading = home.findChild<QLabel *>("labLoading");
            ASSERT_TRUE(loading);
            loading->installEventFilter(&watch);
        } else {
            // No events have been processed since the constructor returned, so the login is
            // reported before the page can receive it and has to be kept until later.
            home.notifyXMPPLoginFinished();
        }
        ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
        EXPECT_EQ(script(page, "Velmar.state.xmpp").toString(), "online");
        // 0 would mean that the login was lost, and 2 that it was told both during the load and
        // again at its end.
        EXPECT_EQ(script(page, "Velmar.state.xmppLogins").toInt(), 1);

        // After the load the call must reach the page at once, so the count goes from 1 to 2 with
        // no wait in between.
        home.notifyXMPPLoginFinished();
        EXPECT_EQ(script(page, "Velmar.state.xmppLogins").toInt(), 2);
    }
}

} // namespace
