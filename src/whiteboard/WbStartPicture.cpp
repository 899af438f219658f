// The first picture of a whiteboard made from the screen: the client's windows hidden, the
// screen grabbed and an area dragged over it, then the picture laid out and announced.
#include "whiteboard/WhiteboardDlg.h"

#include "app/OwnedWindow.h"
#include "app/Prompter.h"
#include "session/CSession.h"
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

bool CWhiteboardDlg::StartPicture(std::int32_t kind) {
    if (kind == PICTURE_BLANK) {
        // Nothing on the screen decides a blank picture: it opens at once, and nothing
        // else is hidden meanwhile.
        m_pictureType = kind;
        const unsigned generation = m_generation;
        const QSize size = BlankPictureSize(m_windowRaw);
        MakeBlankPicture(size.width(), size.height());
        m_session.SendWhiteboard(m_pictureType, m_width, m_height, m_slot);
        return Exists() && m_generation == generation;
    }
    m_session.HideClientWindows();
    m_pictureType = kind;
    if (kind != PICTURE_BLANK && kind != PICTURE_CAPTURE) {
        m_session.ShowWarning(QStringLiteral("Not a valid WhiteBoard type selection."));
        m_session.ShowClientWindows();
        return false;
    }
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
        if (kind == PICTURE_CAPTURE) {
            // Nothing to copy: no picture is made and nothing is sent.
            m_session.ShowClientWindows();
            m_session.ShowWarning(QStringLiteral("The screen could not be captured."));
            return false;
        }
        screen = WhiteScreen(); // a blank picture needs only the area's size
    }
    std::optional<CPrompter::AreaDrag> drag;
    if (stillMine())
        drag = m_session.Prompter().SelectArea(screen);
    if (!drag || !stillMine()) {
        // Ended without a drag: nothing to show, the caller gives the window up.
        m_session.ShowClientWindows();
        return false;
    }
    SetPicture(PictureOfDrag(screen, origin, drag->first, drag->second,
                             kind == PICTURE_BLANK ? AREA_BLANK : AREA_COPY));
    PictureDone();
    return stillMine();
}

void CWhiteboardDlg::PictureDone() {
    m_session.ShowClientWindows();
    LayoutWindow();
    m_session.SendWhiteboard(m_pictureType, m_width, m_height, m_slot);
}
