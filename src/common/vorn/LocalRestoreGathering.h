#pragma once
// The state of a local restore's catalogue searches (VornBackupManager).
#include "catalogue/LocalCatalogueSearch.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

// The searches of one local restore, one at a time: the file groups
// ({folder: [names]}) first, then the folders. The catalogue answers on a
// thread of its own; everything it says is handed to the driver's thread.
struct LocalRestoreGathering : LocalCatalogueSearchDelegate {
    QList<QVariantMap> fileGroups;
    QStringList folders;
    QStringList lines;
    QString current;       // the folder being searched ("" for a file group)
    qsizetype linesBefore = 0;
    std::function<void(const QVariantList &)> received;
    std::function<void(bool, const QString &)> ended;
    void searchDidReceiveData(const QVariantList &entries, LocalCatalogueSearch *) override { received(entries); }
    void searchDidFinishSuccessfully(LocalCatalogueSearch *) override { ended(true, QString()); }
    void searchDidFailWithError(const QString &error, LocalCatalogueSearch *) override { ended(false, error); }
    void searchDidCancel(LocalCatalogueSearch *) override { ended(false, QStringLiteral("The search was cancelled")); }
    // Not the search view: a catalogue that cannot be read reaches
    // searchDidFailWithError, with no folder walk in its place.
    bool answersConnectionFailed() const override { return false; }
    void setMIsDBConnectionFailed(bool) override {}
    // Last: destroyed first, its threads ended before the rest goes.
    std::unique_ptr<LocalCatalogueSearch> search;
};
