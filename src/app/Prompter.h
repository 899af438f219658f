#pragma once
// The seam for every modal question: message boxes, yes/no, text input and
// the file choosers. The program's prompter opens Qt dialogs; the tests'
// prompter answers from a script and records what it was shown.
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class QLineEdit;
class QWidget;

class CPrompter {
public:
    virtual ~CPrompter() = default;
    virtual void Warning(const QString& text) = 0;
    virtual void Info(const QString& text) = 0;
    virtual bool YesNo(const QString& text) = 0;
    // The yes/no question without waiting for the answer: `answered` runs
    // with it once the user has given it, from the event loop, so nothing
    // (a reconnection, the frames of the server) waits behind the box. The
    // default asks YesNo and answers at once.
    virtual void YesNoLater(const QString& text, std::function<void(bool)> answered) {
        answered(YesNo(text));
    }
    // The warning and information boxes without waiting: they are opened and
    // the caller goes on; `closed` runs once the user has closed the box (so
    // that boxes are shown one at a time). The defaults show the box and
    // report it closed at once.
    virtual void WarningLater(const QString& text, std::function<void()> closed) {
        Warning(text);
        closed();
    }
    virtual void InfoLater(const QString& text, std::function<void()> closed) {
        Info(text);
        closed();
    }
    // The text-input dialog: the entered text, or nothing for Cancel.
    virtual std::optional<QString> Text(const QString& prompt) = 0;
    // The open-file and save-file dialogs: the chosen path, or nothing for Cancel.
    // `filter` is a Qt name filter list ("Text (*.txt);;All Files (*)").
    virtual std::optional<QString> OpenFile(const QString& filter) = 0;
    virtual std::optional<QString> SaveFile(const QString& proposedName, const QString& filter,
                                            const QString& defaultSuffix) = 0;

    // Whiteboard questions (answered by default as cancelled).
    // A message box with an OK button and no icon.
    virtual void Plain(const QString& text) { Info(text); }
    // The "WhiteBoard Selection" dialog: the index of the checked choice (0 "Screen Capture",
    // 1 "Blank WhiteBoard", 2 "Existing File"), or nothing for Cancel.
    virtual std::optional<int> WhiteboardSelection() { return std::nullopt; }
    // The full-screen area selection over the frozen screen image: the points where the drag
    // began and ended, in screen pixels, or nothing when it ended without a drag.
    using AreaDrag = std::pair<QPoint, QPoint>;
    virtual std::optional<AreaDrag> SelectArea(const QImage& screen) {
        (void)screen;
        return std::nullopt;
    }
    // The save-file dialog that also tells which filter entry was selected
    // when it closed (-1 when the prompter cannot tell). The default asks
    // SaveFile and cannot tell.
    virtual std::optional<QString> SaveFileFiltered(const QString& proposedName,
                                                    const QString& filter,
                                                    const QString& defaultSuffix,
                                                    int& selectedFilter);
    // The open-file dialog starting in `folder` (empty: wherever it would).
    // The default asks OpenFile.
    virtual std::optional<QString> OpenFileIn(const QString& folder, const QString& filter) {
        (void)folder;
        return OpenFile(filter);
    }
};

// Opens real Qt dialogs owned by `parent` (the main window, when it exists).
class CQtPrompter : public CPrompter {
public:
    void SetParent(QWidget* parent) { m_parent = parent; }
    void Warning(const QString& text) override;
    void Info(const QString& text) override;
    bool YesNo(const QString& text) override;
    void YesNoLater(const QString& text, std::function<void(bool)> answered) override;
    void WarningLater(const QString& text, std::function<void()> closed) override;
    void InfoLater(const QString& text, std::function<void()> closed) override;
    std::optional<QString> Text(const QString& prompt) override;
    std::optional<QString> OpenFile(const QString& filter) override;
    std::optional<QString> SaveFile(const QString& proposedName, const QString& filter,
                                    const QString& defaultSuffix) override;
    // Defined with the whiteboard windows (src/whiteboard/CaptureWnd.cpp).
    void Plain(const QString& text) override;
    std::optional<int> WhiteboardSelection() override;
    std::optional<AreaDrag> SelectArea(const QImage& screen) override;
    std::optional<QString> SaveFileFiltered(const QString& proposedName, const QString& filter,
                                            const QString& defaultSuffix,
                                            int& selectedFilter) override;
    std::optional<QString> OpenFileIn(const QString& folder, const QString& filter) override;

private:
    QWidget* m_parent = nullptr;
};

// Text input (dialog 151): a prompt and one line of at most 127 characters.
class CInputDlg : public QDialog {
    Q_OBJECT
public:
    CInputDlg(const QString& prompt, CPrompter& prompter, QWidget* parent);
    QString Text() const;
    void accept() override;

private:
    CPrompter& m_prompter;
    QLineEdit* m_input;
};

// The caption of every message box: the executable's name.
QString AppCaption();
