/*
 * Drives the file list page in a real web view against a test service: listing, download, opening,
 * and the limits on what the page's script can reach. A test builds its panel with makePanel(),
 * which waits until the page's script is up, then acts through js() and reads the outcome back
 * from the attributes of the page. Listing and download finish later than the call that starts
 * them, so results are polled with waitFor(). Files the page asks to open end up in m_files
 * instead of on the desktop, and what was saved is compared with what the service serves.
 */
#include "src/ui/home/HomeTestSupport.h"

#include "controller/FileDownload.h"
#include "ui/PageMessages.h"
#include "ui/VelmarWebPage.h"
#include "ui/chatroom/FileSharePanel.h"
#include "ui/chatroom/FileSharePanelWebView.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QWebView>

namespace {

// Records the local files and folders it is asked to open as well.
class FileOpener : public RecordingOpener
{
public:
    // Reports success without starting any program, so the caller goes on as if the file had
    // opened.
    bool openLocalFile(const QString &path) override
    {
        files << path;
        return true;
    }
    QStringList files;
};

class FileSharePanelTest : public HomeFixture
{
protected:
    void SetUp() override
    {
        HomeFixture::SetUp();
        // A fatal assertion or a skip in the base only returns from the base's SetUp, so it has to
        // be asked for here before the glue is made.
        if (HasFatalFailure() || IsSkipped())
            return;
        makeGlue("user59");
    }

    // The panel with its page loaded; over an OpenPage when open is set.
    std::unique_ptr<FileSharePanel> makePanel(bool open = false)
    {
        // The opener is replaced before either kind of panel is built, so the panel and the
        // OpenPage both get the recording one.
        WindowServices s = services();
        s.opener = &m_files;
        std::unique_ptr<FileSharePanel> panel;
        if (open)
            panel.reset(new FileSharePanel(s, new OpenPage(s.pagesFolder, s.opener)));
        else
            panel.reset(new FileSharePanel(s));
        // EXPECT and not ASSERT, because a function that returns a value can't use the fatal form.
        // Until showFiles is defined, calls into the page would find no script to answer them.
        EXPECT_TRUE(waitFor([&] { return js(panel.get(), "typeof showFiles") == "function"; }));
        return panel;
    }

    static QString js(FileSharePanel *panel, const QString &text)
    {
        // Results are compared as text: a count of nine rows comes back as "9".
        return script(panel->webView()->page(), text).toString();
    }

    static QString row(const QString &attachId)
    {
        // The id is pasted in without escaping, so this serves plain ids such as "big" only.
        return "document.querySelector('tr[data-attachid=\"" + attachId + "\"]')";
    }

    // Clicks the index-th button of a file's row.
    static void click(FileSharePanel *panel, const QString &attachId, int index)
    {
        // The index follows the order of the buttons in the actions cell: 0 downloads, 1 opens the
        // file, 2 opens its folder.
        js(panel, row(attachId) + ".querySelectorAll('td.actions button')[" + QString::number(index)
                      + "].click()");
    }

    static bool listed(FileSharePanel *panel, const QString &room)
    {
        // The state alone isn't enough: it may still read "loaded" from the room listed before, so
        // the room has to match as well.
        return waitFor([&] {
            return js(panel, "document.body.getAttribute('data-state')") == "loaded"
                   && js(panel, "document.body.getAttribute('data-room')") == room;
        });
    }

    static bool load(QWebView *view, const QUrl &url)
    {
        // The spy is attached before the load starts so that no finish is missed. It counts any
        // finish, whether the load succeeded or not.
        QSignalSpy finished(view, &QWebView::loadFinished);
        view->load(url);
        return waitFor([&] { return finished.count() > 0; });
    }

    // The failure text differs from that of contents(), so two failed reads can never compare as
    // equal files.
    QString served(const QString &name) const
    {
        QFile file(m_env.value("TESTBED_DIR") + "/web/files/" + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : "(missing)";
    }

    static QString contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : "(unreadable)";
    }

    // Panels keep a pointer to this opener. They are locals of the test bodies and so are gone
    // before the fixture's members.
    FileOpener m_files;
};

TEST_F(FileSharePanelTest, ThePageListsTheRoomsFilesAndDownloadsThroughTheClient)
{
    auto panel = makePanel();
    // No room yet: a reload asks for nothing.
    panel->slotBtnReloadClicked();
    QCoreApplication::processEvents();
    EXPECT_EQ(js(panel.get(), "document.body.getAttribute('data-state')"), "idle");

    // The room id reaches the page and the service as it is.
    const QString room = QString::fromUtf8("会议室 59 '\"\\ </script>");
    // Non-ASCII text, both quotes, a backslash and a closing script tag would each damage a call
    // pasted together without escaping. listed() then compares the whole id exactly.
    panel->loadRoomFiles(room);
    ASSERT_TRUE(listed(panel.get(), room));
    EXPECT_EQ(js(panel.get(), "document.querySelectorAll('tr.file').length"), "9");
    EXPECT_EQ(js(panel.get(), row("sneaky") + ".querySelector('td.name').textContent"),
              "..\\..\\sneaky.txt");
    EXPECT_EQ(js(panel.get(), row("big") + ".getAttribute('data-status')"), "-2");

    const QString folder = m_config->getDownloadPath();
    // The three downloads are started without waiting in between, so they may overlap. The wait
    // below ends only when every row has its final status.
    for (const char *id : {"attachment", "sneaky", "broken"})
        click(panel.get(), id, 0);
    const auto status = [&](const char *id) {
        return js(panel.get(), row(id) + ".getAttribute('data-status')");
    };
    ASSERT_TRUE(waitFor([&] {
        return status("attachment") == "101" && status("sneaky") == "101"
               && status("broken") == "-3";
    })) << status("attachment").toStdString() << status("sneaky").toStdString()
        << status("broken").toStdString();
    EXPECT_EQ(js(panel.get(), row("broken") + ".querySelector('td.state').textContent"),
              QString::fromUtf8("下载失败"));
    EXPECT_EQ(contents(folder + "/attachment.txt"), served("attachment.txt"));
    // The listed name "..\..\sneaky.txt" is reduced to its last part and lands inside the download
    // folder.
    EXPECT_EQ(contents(folder + "/sneaky.txt"), served("attachment.txt"));
    // Hidden files are included, so a partial file left by the failed download would show up here
    // as a third entry.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"attachment.txt", "sneaky.txt"}));

    // Open and open folder, only where the download completed.
    click(panel.get(), "attachment", 1);
    click(panel.get(), "attachment", 2);
    // Calls the bridge directly, past the page's buttons, so the client itself has to refuse rows
    // without a completed download. The recorded list stays at two entries.
    js(panel.get(), "filedownload.slotOpenFile('broken'); filedownload.slotOpenFile('big')");
    EXPECT_EQ(m_files.files, (QStringList{folder + "/attachment.txt", folder}));

    // A second room replaces the first for reloads.
    panel->loadRoomFiles("empty");
    ASSERT_TRUE(listed(panel.get(), "empty"));
    EXPECT_EQ(js(panel.get(), "document.querySelectorAll('tr.file').length"), "0");
    // Without this the wait below would succeed at once on the previous listing. With the
    // attribute emptied, only a fresh answer can put "empty" back.
    js(panel.get(), "document.body.setAttribute('data-room', '')");
    panel->slotBtnReloadClicked();
    ASSERT_TRUE(listed(panel.get(), "empty"));

    QSignalSpy closed(panel.get(), &FileSharePanel::sigBtnFSCloseClicked);
    panel->findChild<QPushButton *>("btnFSClose")->click();
    ASSERT_EQ(closed.count(), 1);
    EXPECT_FALSE(closed[0].at(0).toBool());
}

TEST_F(FileSharePanelTest, BridgeObjectsOnlyWhileTheUploadPageIsShown)
{
    const QString remote = m_env.value("TESTBED_HTTPS_BASE") + "/website/register.html";
    // Uses an OpenPage because the panel's own page refuses to navigate away, as the end of this
    // test shows.
    auto panel = makePanel(true);
    FileSharePanelWebView *view = panel->webView();
    const QUrl upload = QUrl::fromLocalFile(view->pageFile());
    QSignalSpy bridge(view, &FileSharePanelWebView::sigBridge);
    struct Case {
        const char *name;
        QUrl url;
        bool bridge;
    };
    // Upload page and foreign pages alternate, so both the removal of the bridge objects and their
    // return are seen.
    const Case cases[] = {
        {"a remote page", QUrl(remote), false},
        {"the upload page again", upload, true},
        {"another local page of the client",
         QUrl::fromLocalFile(WindowServices::defaultPagesFolder() + "/velmar.html"), false},
        {"the upload page once more", upload, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bridge.clear();
        ASSERT_TRUE(load(view, c.url));
        const QString expected = c.bridge ? "object" : "undefined";
        for (const char *name : {"filedownload", "downloadstatus", "velmarconfig"})
            EXPECT_EQ(js(panel.get(), QString("typeof ") + name), expected) << name;
        ASSERT_FALSE(bridge.isEmpty());
        // Only the last report is compared, so a load may emit more than one.
        EXPECT_EQ(bridge.last().at(0).toBool(), c.bridge);
        EXPECT_EQ(view->showsOwnPage(), c.bridge);
    }
    // The settings store is there to read only.
    EXPECT_EQ(js(panel.get(), "typeof velmarconfig.getServer_https"), "function");
    EXPECT_EQ(js(panel.get(), "velmarconfig.getServer_https()"), m_config->getServer_https());
    for (const char *name : {"setDownloadPath", "setFontFamily", "setCloseTipsIsShow",
                             "setDesktopViewSelfAdaptionScale", "getLogWriter", "getLogger"})
        EXPECT_EQ(js(panel.get(), QString("typeof velmarconfig.") + name), "undefined") << name;

    // The client calls into no other page: the remote one never hears of the room.
    ASSERT_TRUE(load(view, QUrl(remote)));
    // Plants a function under the name the upload page uses. If the client called it here,
    // window.leaked would hold "room59".
    js(panel.get(), "window.loadRoomFilesByRoomId = function (id) { window.leaked = id; }");
    panel->loadRoomFiles("room59");
    EXPECT_EQ(js(panel.get(), "typeof window.leaked"), "undefined");

    // The panel's own page refuses to leave the upload page at all.
    auto own = makePanel();
    QSignalSpy refused(own->webView()->webPage(), &VelmarWebPage::sigNavigationRefused);
    own->webView()->load(QUrl(remote));
    // No event is processed between load() and this count, so the refusal has to happen within the
    // call.
    EXPECT_EQ(refused.count(), 1);
    EXPECT_TRUE(own->webView()->showsOwnPage());
}

TEST_F(FileSharePanelTest, ThePageReadsNoLocalFileAndOnlyTheServiceRemotely)
{
    const QString secret = m_dir.path() + "/secret.txt";
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("secret text");
    file.close();
    auto panel = makePanel();
    // A synchronous request from the page's script: "status:body", or "refused".
    const auto fetch = [&](const QString &url) {
        // The request is synchronous, so its result is the value of the script and needs no
        // polling. The URL goes in as a quoted script literal.
        return js(panel.get(), "(function (u) { try { var r = new XMLHttpRequest();"
                               " r.open('GET', u, false); r.send(); return r.status + ':' +"
                               " r.responseText; } catch (e) { return 'refused'; } })("
                                   + PageMessages::scriptLiteral(url) + ")");
    };
    const QString pages = WindowServices::defaultPagesFolder();
    for (const QString &url : {QUrl::fromLocalFile(secret).toString(),
                               QUrl::fromLocalFile(pages + "/velmar.html").toString(),
                               QUrl::fromLocalFile(m_dataFolder + "Config/velconfig.ini")
                                   .toString(),
                               m_env.value("TESTBED_HTTP_BASE") + "/meeting/files.json",
                               m_env.value("TESTBED_WEB_ROOT") + "website/register.html"}) {
        const QString answer = fetch(url);
        // A request that is blocked may throw or end with status 0 and no body. An answer such as
        // "0:secret text" matches neither and fails, so status 0 alone is not enough.
        EXPECT_TRUE(answer == "refused" || answer == "0:") << url.toStdString() << " "
                                                            << answer.toStdString();
    }
    // The listing over HTTPS must work through the same helper, which shows that the refusals
    // above are not just a helper that never gets an answer.
    const QString listing =
        fetch(m_env.value("TESTBED_HTTPS_BASE") + "/meeting/files.json?meetingid=x");
    EXPECT_TRUE(listing.startsWith("200:") && listing.contains("\"attachid\""))
        << listing.toStdString();
}

} // namespace
