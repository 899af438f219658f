// Turn bookkeeping of the frame reader.
#include "net/FrameHold.h"

bool CFrameHold::ScheduleTurn() {
    if (m_turnScheduled)
        return false;
    m_turnScheduled = true;
    return true;
}
