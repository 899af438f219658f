// main() of the GUI tests: the QApplication exists before any window.
#include "app/Encryption.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The fake server speaks the plain protocol; tests of encryption choose
    // their setting themselves.
    g_defaultEncryption = EncryptionMode::Off;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
