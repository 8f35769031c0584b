#ifndef TESTS_SRC_UI_HOME_WEBKITWARMUP_H
#define TESTS_SRC_UI_HOME_WEBKITWARMUP_H

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWebFrame>
#include <QWebView>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMAR_HAS_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMAR_HAS_LSAN 1
#endif
#ifdef VELMAR_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

// WebKit sets up blocks for the whole process on its first page (script engine, caches,
// fonts) and never frees them. One page is shown here, before the tests, with the leak
// checker looking away, so that what it reports at the end is what the tests leaked.
inline void warmUpWebKit()
{
#ifdef VELMAR_HAS_LSAN
    __lsan::ScopedDisabler disabled;
#endif
    QWebView view;
    bool loaded = false;
    QObject::connect(&view, &QWebView::loadFinished, [&] { loaded = true; });
    view.setHtml("<html><body><p>warm-up 汉字</p><script>var x = JSON.parse('{\"a\":1}');"
                 "</script></body></html>");
    view.show();
    QElapsedTimer guard;
    guard.start();
    while (!loaded && guard.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    view.page()->mainFrame()->evaluateJavaScript("String(1)");
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

#endif
