#pragma once
// The Course Content tab: the class's course pages and View Content.
#include <QWidget>

class CSession;
class QListWidget;
class QPushButton;

class CContentPage : public QWidget {
public:
    CContentPage(CSession& session, QWidget* parent);

    QListWidget* PageList() const { return m_list; }
    void SetViewEnabled(bool on);
    QWidget* FocusControl() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnView();

    CSession& m_session;
    QListWidget* m_list;
    QPushButton* m_view;
};
