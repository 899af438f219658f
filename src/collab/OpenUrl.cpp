// Opening web addresses in the desktop's browser.
#include "collab/OpenUrl.h"

#include <QDesktopServices>
#include <QStandardPaths>

std::function<UrlOpenResult(const QUrl&)> g_openUrl = OpenUrlWithDesktop;

UrlOpenResult OpenUrlWithDesktop(const QUrl& url) {
    if (QDesktopServices::openUrl(url))
        return UrlOpenResult::Opened;
    // QDesktopServices reports only success; without the desktop's opener
    // there is no browser association at all.
    return QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()
               ? UrlOpenResult::NoBrowser
               : UrlOpenResult::Failed;
}

QUrl WebUrlOf(const QString& address) {
    if (!address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return {};
    QUrl url(address, QUrl::TolerantMode);
    const QString scheme = url.scheme(); // QUrl lower-cases it
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}
