// Control tagging and look-up by ID.
#include "app/Controls.h"

#include <QAction>
#include <QVariant>
#include <QWidget>

void TagWidget(QWidget* widget, int id, const QString& accessibleName) {
    widget->setProperty(kControlIdProperty, id);
    widget->setAccessibleName(accessibleName);
    if (widget->objectName().isEmpty())
        widget->setObjectName(QStringLiteral("control%1").arg(id));
}

void TagAction(QAction* action, int id) {
    action->setProperty(kControlIdProperty, id);
}

QObject* FindControl(const QObject* root, int id) {
    if (!root)
        return nullptr;
    QVariant own = root->property(kControlIdProperty);
    if (own.isValid() && own.toInt() == id)
        return const_cast<QObject*>(root);
    for (QObject* child : root->findChildren<QObject*>()) {
        QVariant v = child->property(kControlIdProperty);
        if (v.isValid() && v.toInt() == id)
            return child;
    }
    return nullptr;
}
