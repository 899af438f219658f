// Entry point of the Vestrel client.
#include "app/App.h"
#include "app/AppIcon.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The desktop entry the desktop matches the windows with, and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("vestrel"));
    QApplication::setWindowIcon(AppIcon());
    CApp app;
    return app.Run();
}
