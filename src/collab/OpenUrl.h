#pragma once
// The hand-over of a web address to the desktop's browser. Tests replace
// g_openUrl so that no browser is ever started by a test run.
#include <QString>
#include <QUrl>
#include <functional>

enum class UrlOpenResult {
    Opened,
    OutOfMemory,
    NoBrowser, // no application is associated with web addresses
    Failed,
};

// Opens an address that has already been checked to be an http or https one.
extern std::function<UrlOpenResult(const QUrl&)> g_openUrl;
// The default: QDesktopServices, which starts the desktop's handler directly
// (never through a shell).
UrlOpenResult OpenUrlWithDesktop(const QUrl& url);

// The address as a web URL: only "http://" and "https://" addresses (scheme
// letters in any case) that parse as URLs; anything else gives an invalid QUrl.
QUrl WebUrlOf(const QString& address);
