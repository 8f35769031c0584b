/*
 * Keeps each icon in a hash under its file name, held by a child of the application object.
 */
#include "IconCache.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>

namespace {

// Owned by the application object: the icons go before the application does.
class Store : public QObject
{
public:
    using QObject::QObject;
    QHash<QString, QIcon> icons;
};

Store *store()
{
    // The pointer turns null when the application deletes the store, so a later application object
    // gets a new one.
    static QPointer<Store> current;
    if (!current)
        current = new Store(QCoreApplication::instance());
    return current;
}

} // namespace

QIcon IconCache::icon(const QString &file)
{
    QHash<QString, QIcon> &icons = store()->icons;
    auto found = icons.constFind(file);
    if (found != icons.constEnd())
        return *found;
    return *icons.insert(file, QIcon(file));
}

int IconCache::size()
{
    return store()->icons.size();
}
