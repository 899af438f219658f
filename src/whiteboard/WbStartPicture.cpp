// The first picture of a whiteboard made from the screen: the screen grabbed and an area
// dragged over it; or a blank one of the size that suits the screen.
#include "whiteboard/WhiteboardDlg.h"

#include "app/OwnedWindow.h"
#include "app/Prompter.h"
#include "whiteboard/CaptureWnd.h"

#include <QEventLoop>
#include <QScreen>
#include <QTimer>

namespace {
// A blank whiteboard's size: room to draw, and whole on the screen beside its palettes and
// under its menu.
QSize BlankPictureSize(const QWidget* near) {
    QSize size(kBlankPictureWidth, kBlankPictureHeight);
    if (const QScreen* screen = ScreenOf(near)) {
        const QSize room = screen->availableGeometry().size() - QSize(160, 120);
        size = size.boundedTo(room).expandedTo(QSize(100, 100));
    }
    return size;
}
} // namespace

void CWhiteboardDlg::MakeScreenBlankPicture() {
    const QSize size = BlankPictureSize(m_windowRaw);
    MakeBlankPicture(size.width(), size.height());
}

CWhiteboardDlg::Capture CWhiteboardDlg::CapturePicture(bool blank) {
    const unsigned generation = m_generation;
    // Frames are still handled while the screen is chosen; one of them may close this window.
    auto stillMine = [&] { return Exists() && m_generation == generation; };
    {
        // The windows just hidden need a moment to leave the screen.
        QEventLoop wait;
        QTimer::singleShot(100, &wait, &QEventLoop::quit);
        wait.exec();
    }
    QPoint origin;
    QImage screen = stillMine() ? GrabWholeScreen(&origin) : QImage();
    if (stillMine() && screen.isNull()) {
        if (!blank)
            return Capture::NoScreen; // nothing to copy: no picture is made
        screen = WhiteScreen(); // a blank picture needs only the area's size
    }
    std::optional<CPrompter::AreaDrag> drag;
    if (stillMine())
        drag = m_prompter.SelectArea(screen);
    if (!drag || !stillMine())
        return Capture::NoArea; // ended without a drag: nothing to show
    SetPicture(PictureOfDrag(screen, origin, drag->first, drag->second,
                             blank ? AREA_BLANK : AREA_COPY));
    return Capture::Taken;
}
