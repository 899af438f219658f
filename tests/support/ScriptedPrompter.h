#pragma once
// The tests' prompter: answers questions from a script and records every
// text it was shown. It never opens a window and never blocks.
#include "app/Prompter.h"

#include <QStringList>
#include <deque>
#include <functional>

class ScriptedPrompter : public CPrompter {
public:
    // Everything shown, in order, as "warning: ...", "info: ...", "yesno: ...",
    // "text: ...", "open: <filter>", "save: <proposed name>".
    QStringList shown;
    // Answers used in order; when a queue is empty the default applies.
    std::deque<bool> yesNo;
    bool defaultYesNo = true;
    std::deque<std::optional<QString>> texts;
    std::deque<std::optional<QString>> openFiles;
    std::deque<std::optional<QString>> saveFiles;
    // The filter entry each save dialog reports as selected; when empty it
    // cannot tell (-1), and the entry the chosen name matches applies.
    std::deque<int> saveFilterEntries;
    // Runs whenever a box or dialog is shown (before it is answered), so a
    // test can look at the state while the question is up.
    std::function<void(const QString& entry)> onShow;
    // Whiteboard questions: "plain: ...", "select: WhiteBoard Selection", "area: WxH" (the
    // size of the screen image shown). An empty queue answers Cancel.
    std::deque<std::optional<int>> selections;
    std::deque<std::optional<AreaDrag>> areas;
    // The screen image the last area selection was shown.
    QImage lastScreen;
    // The folder the last open-file dialog started in.
    QString lastOpenFolder;

    // Questions asked without waiting (YesNoLater) are answered at once from
    // the script, unless holdLater is set: then they stay open until the
    // test answers them with AnswerHeld, oldest first.
    bool holdLater = false;
    std::size_t HeldCount() const { return m_held.size(); }
    QString HeldText(std::size_t i = 0) const { return m_held.at(i).first; }
    // Answers the oldest open question; false when none is open.
    bool AnswerHeld(bool yes);

    void Warning(const QString& text) override;
    void YesNoLater(const QString& text, std::function<void(bool)> answered) override;
    void Info(const QString& text) override;
    bool YesNo(const QString& text) override;
    std::optional<QString> Text(const QString& prompt) override;
    std::optional<QString> OpenFile(const QString& filter) override;
    std::optional<QString> OpenFileIn(const QString& folder, const QString& filter) override;
    std::optional<QString> SaveFile(const QString& proposedName, const QString& filter,
                                    const QString& defaultSuffix) override;
    void Plain(const QString& text) override;
    std::optional<int> WhiteboardSelection() override;
    std::optional<AreaDrag> SelectArea(const QImage& screen) override;
    std::optional<QString> SaveFileFiltered(const QString& proposedName, const QString& filter,
                                            const QString& defaultSuffix,
                                            int& selectedFilter) override;

    // The entries that start with the prefix ("warning: ").
    QStringList Entries(const QString& prefix) const;
    QStringList Warnings() const { return Entries(QStringLiteral("warning: ")); }

private:
    void Record(const QString& entry);
    std::deque<std::pair<QString, std::function<void(bool)>>> m_held;
};
