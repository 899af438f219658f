// The program's icon set.
#include "app/AppIcon.h"

QIcon AppIcon() {
    // The installed icon set (assets/icons, made by scripts/make-icons),
    // built into the program so the window shows the same picture.
    static const QIcon icon = [] {
        QIcon set;
        for (int size : {16, 32, 48, 64, 128, 256})
            set.addFile(QStringLiteral(":/icons/vestrel-%1.png").arg(size), QSize(size, size));
        return set;
    }();
    return icon;
}
