// Entry point of the Vestrel client.
#include "app/App.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    CApp app;
    return app.Run();
}
