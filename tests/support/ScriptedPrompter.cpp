// Scripted prompter.
#include "support/ScriptedPrompter.h"

// The entry is in shown before onShow runs, and the callers take their answers only afterwards, so
// a callback can still queue an answer for the very question it is called about.
void ScriptedPrompter::Record(const QString& entry) {
    shown << entry;
    if (onShow)
        onShow(entry);
}

void ScriptedPrompter::Warning(const QString& text) {
    Record(QStringLiteral("warning: ") + text);
}

void ScriptedPrompter::Info(const QString& text) {
    Record(QStringLiteral("info: ") + text);
}

bool ScriptedPrompter::YesNo(const QString& text) {
    Record(QStringLiteral("yesno: ") + text);
    if (yesNo.empty())
        return defaultYesNo;
    bool answer = yesNo.front();
    yesNo.pop_front();
    return answer;
}

void ScriptedPrompter::YesNoLater(const QString& text, std::function<void(bool)> answered) {
    if (!holdLater) {
        answered(YesNo(text));
        return;
    }
    Record(QStringLiteral("yesno: ") + text);
    m_held.emplace_back(text, std::move(answered));
}

bool ScriptedPrompter::AnswerHeld(bool yes) {
    if (m_held.empty())
        return false;
    auto answered = std::move(m_held.front().second);
    m_held.pop_front();
    answered(yes);
    return true;
}

namespace {
// An empty queue and a queued nullopt give the same result, a dialog without an answer; only the
// second uses up an entry.
std::optional<QString> Take(std::deque<std::optional<QString>>& queue) {
    std::optional<QString> answer;
    if (!queue.empty()) {
        answer.swap(queue.front());
        queue.pop_front();
    }
    return answer;
}
} // namespace

std::optional<QString> ScriptedPrompter::Text(const QString& prompt) {
    Record(QStringLiteral("text: ") + prompt);
    return Take(texts);
}

std::optional<QString> ScriptedPrompter::OpenFileIn(const QString& folder, const QString& filter) {
    // Set before OpenFile records the entry, so onShow can already read the folder; the entry
    // itself carries only the filter.
    lastOpenFolder = folder;
    return OpenFile(filter);
}

std::optional<QString> ScriptedPrompter::OpenFile(const QString& filter) {
    Record(QStringLiteral("open: ") + filter);
    return Take(openFiles);
}

std::optional<QString> ScriptedPrompter::SaveFile(const QString& proposedName, const QString&,
                                                  const QString&) {
    Record(QStringLiteral("save: ") + proposedName);
    return Take(saveFiles);
}

void ScriptedPrompter::Plain(const QString& text) {
    Record(QStringLiteral("plain: ") + text);
}

std::optional<int> ScriptedPrompter::WhiteboardSelection() {
    Record(QStringLiteral("select: WhiteBoard Selection"));
    std::optional<int> answer;
    if (!selections.empty()) {
        // Each element is itself an optional, so a queued nullopt scripts a Cancel between two
        // real answers.
        answer = selections.front();
        selections.pop_front();
    }
    return answer;
}

std::optional<CPrompter::AreaDrag> ScriptedPrompter::SelectArea(const QImage& screen) {
    // Stored before the entry is recorded, so onShow sees the new image and not that of the
    // previous selection.
    lastScreen = screen;
    Record(QStringLiteral("area: %1x%2").arg(screen.width()).arg(screen.height()));
    std::optional<AreaDrag> answer;
    if (!areas.empty()) {
        answer = areas.front();
        areas.pop_front();
    }
    return answer;
}

std::optional<QString> ScriptedPrompter::SaveFileFiltered(const QString& proposedName,
                                                          const QString& filter,
                                                          const QString& defaultSuffix,
                                                          int& selectedFilter) {
    selectedFilter = -1;
    // Taken before SaveFile records the entry, so a value queued from onShow comes too late for
    // this dialog. It is used up even when the file name then turns out to be a Cancel.
    if (!saveFilterEntries.empty()) {
        selectedFilter = saveFilterEntries.front();
        saveFilterEntries.pop_front();
    }
    return SaveFile(proposedName, filter, defaultSuffix);
}

// Keeps the order shown and cuts the prefix off: with "warning: ", the entry "warning: full" comes
// back as "full".
QStringList ScriptedPrompter::Entries(const QString& prefix) const {
    QStringList out;
    for (const QString& e : shown)
        if (e.startsWith(prefix))
            out << e.mid(prefix.size());
    return out;
}
