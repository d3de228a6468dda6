/*
 * Turns the asynchronous answers of a browser page into plain return values. LoadPage, RunScript
 * and NaturalWidths start something on the page and then sit in WaitFor, which runs Qt events on
 * the calling thread so that the callbacks can arrive. HttpGetText instead blocks in libcurl, with
 * no events handled meanwhile.
 */
#include "BrowserHarness.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QWebEnginePage>
#include <curl/curl.h>
#include <memory>

namespace palaver::test {

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero deadline.
    while (!done()) {
        if (timer.elapsed() > deadline.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool LoadPage(QWebEnginePage& page, const QString& url)
{
    // The handler writes to these locals, so it must be disconnected before returning, also after
    // a timeout; ok is then still false.
    bool finished = false;
    bool ok = false;
    auto conn = QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool result) {
        finished = true;
        ok = result;
    });
    page.load(QUrl(url));
    WaitFor([&] { return finished; });
    QObject::disconnect(conn);
    return ok;
}

QVariant RunScript(QWebEnginePage& page, const QString& script)
{
    // The answer may come after the deadline: it then lands in state, not in a gone stack frame.
    auto state = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    page.runJavaScript(script, [state](const QVariant& v) {
        state->second = v;
        state->first = true;
    });
    // After a timeout the result is an invalid QVariant, which reads as false or 0.
    WaitFor([&] { return state->first; });
    return state->second;
}

std::vector<int> NaturalWidths(QWebEnginePage& page, int count)
{
    const QString allComplete = QStringLiteral("Array.from(document.images).every(i => i.complete)");
    // A page without images passes at once. A timeout is not reported; the widths are read anyway,
    // with -1 for an id that does not exist.
    WaitFor([&] { return RunScript(page, allComplete).toBool(); });
    std::vector<int> widths;
    for (int i = 0; i < count; ++i) {
        widths.push_back(
            RunScript(page, QStringLiteral("(document.getElementById('i%1')||{naturalWidth:-1}).naturalWidth").arg(i))
                .toInt());
    }
    return widths;
}

namespace {
size_t Collect(char* data, size_t size, size_t count, void* user)
{
    // The data has no terminating zero, and libcurl aborts the transfer if the returned count
    // differs from what it passed.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}
} // namespace

std::string HttpGetText(const std::string& url)
{
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // An HTTP error status still counts as CURLE_OK, so a 404 page's body is returned; a transfer
    // that breaks off loses its partial body.
    if (curl_easy_perform(curl.get()) != CURLE_OK)
        return {};
    return body;
}

std::string MakePng(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

} // namespace palaver::test
