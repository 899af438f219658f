#pragma once
// The window icon, drawn from the installed icon set built into the program.
// Below every window: the main window, the small dialogs and main() use it.
#include <QIcon>

QIcon AppIcon();
