#pragma once
// The Course Content tab: the class's course pages and View Content.
#include <QWidget>

class QListWidget;
class QPushButton;

class CContentPage : public QWidget {
    Q_OBJECT
public:
    explicit CContentPage(QWidget* parent);

    // Test seam: the list itself.
    QListWidget* PageList() const { return m_list; }
    // The course pages' titles, in the order the class gives them.
    void ClearPages();
    void AddPage(const QString& title);
    void SetViewEnabled(bool on);
    QWidget* FocusControl() const;

signals:
    // View Content, a double-click or Enter: the selected row, or -1.
    void viewRequested(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnView();

    QListWidget* m_list;
    QPushButton* m_view;
};
