#pragma once
// The notices posted on a private notification bus folder, collected as
// they arrive (the folder is made 0700, as the bus asks of its folders).
#include "TestRoot.h"
#include "platform/NotificationBus.h"

#include <QFile>
#include <QList>
#include <QVariantMap>

#include <optional>

#include <sys/stat.h>

class NoticeCatcher {
public:
    NoticeCatcher(TestRoot &root, const QString &folder)
        : mFolder(root.makeDir(folder))
    {
        ::chmod(QFile::encodeName(mFolder).constData(), 0700);
        mListener.emplace(mFolder);
        QObject::connect(&*mListener, &NotificationBus::Listener::noticeReceived,
                         [this](const NotificationBus::Notice &n) { notices << n.info; });
    }
    QString folder() const { return mFolder; }
    bool isListening() const { return mListener->isListening(); }
    QList<QVariantMap> notices;

private:
    QString mFolder;
    std::optional<NotificationBus::Listener> mListener;
};
