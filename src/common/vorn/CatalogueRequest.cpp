#include "vorn/CatalogueRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace VornCommand {

namespace {

// Collects the one answer of a query.
struct Collector : CatalogueQueryDelegate {
    CatalogueAnswer answer;
    bool answered = false;
    void queryFinishedWithOutput(const QVariant &output) override
    {
        if (answered)
            return;
        answered = true;
        answer.output = output;
    }
    void queryFailedWithError(const QString &error) override
    {
        if (answered)
            return;
        answered = true;
        answer.failed = true;
        answer.error = error;
    }
};

const QString kCannotOpen = QStringLiteral("unable to open database");

} // namespace

QString catalogueFile(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return QString();
    return QDir::cleanPath(folder + QLatin1Char('/') + name + QLatin1String(LocalSVDatabaseWrapper::kCatalogueExtension));
}

void runCatalogueRequest(QObject *owner, CatalogueRequest request, std::function<void(const CatalogueAnswer &)> done)
{
    // The relay lives on the owner's thread until the answer has been
    // delivered there; it outlives the owner if need be.
    QObject *relay = new QObject;
    relay->moveToThread(owner->thread());
    QPointer<QObject> guard(owner);
    LocalSVDatabaseWrapper::runDetached([relay, guard, request = std::move(request), done = std::move(done)] {
        Collector collector;
        const QString file = catalogueFile(request.folder, request.name);
        if (file.isEmpty() || !QFileInfo(file).isFile()) {
            collector.answer.failed = true;
            collector.answer.error = kCannotOpen;
        } else {
            LocalSVDatabaseWrapper wrapper;
            if (request.dedup)
                wrapper.setIsDedupServer(*request.dedup);
            wrapper.initializeDatabaseAtPath(request.folder, request.name, true);
            wrapper.setDelegate(&collector);
            request.query(wrapper);
            wrapper.closeDatabase();
            if (!collector.answered) {
                collector.answer.failed = true;
                collector.answer.error = kCannotOpen;
            }
        }
        const CatalogueAnswer answer = collector.answer;
        QMetaObject::invokeMethod(
            relay,
            [relay, guard, answer, done] {
                if (guard)
                    done(answer);
                relay->deleteLater();
            },
            Qt::QueuedConnection);
    });
}

} // namespace VornCommand

namespace VornCommand {

void deliverProperties(const CatalogueAnswer &answer, const std::function<void(const QVariantMap &)> &success,
                       const std::function<void(const QString &)> &failure)
{
    const QVariantMap result = answer.output.toMap();
    if (answer.failed) {
        failure(QStringLiteral("LDB cannot be accessed"));
        return;
    }
    if (result.value(QStringLiteral("Status")).toString() == QLatin1String("Success"))
        success(result);
    else   // "Failure", or no status at all: never a silent end
        failure(result.value(QStringLiteral("ErrorMssg")).toString());
}

} // namespace VornCommand
