#include "monitor/updates/SoftwareUpdater.h"

#include "utility/DottedVersion.h"

#include "monitor/MonitorFileRegistry.h"
#include "net/DomainResponseHandler.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/DetachedSignature.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "vorn/VornCommandSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <sys/stat.h>

#include <utility>

namespace monitor {

namespace {

// The version query waits this long for its answer, a download this long
// for each next block.
constexpr qint64 kQueryTimeoutMs = 30000;
constexpr qint64 kDownloadIdleMs = 60000;
constexpr qint64 kOneDay = 86400;

void trace(const QString &line)
{
    HVLogger::logMonitorTrace(line);
}

QString setupBaseName(const QString &setupName)
{
    const int dot = setupName.lastIndexOf(u'.');
    return dot > 0 ? setupName.left(dot) : setupName;
}

} // namespace

namespace UpdateVersions {

int compare(const QString &a, const QString &b) { return DottedVersion::compare(a, b); }

bool isNewer(const QString &installed, const QString &offered) { return DottedVersion::isNewer(installed, offered); }

namespace {
const QList<QPair<QString, qint64>> &choices()
{
    static const QList<QPair<QString, qint64>> kChoices{
        {QStringLiteral("2 days"), 2 * kOneDay},   {QStringLiteral("3 days"), 3 * kOneDay},
        {QStringLiteral("4 days"), 4 * kOneDay},   {QStringLiteral("5 days"), 5 * kOneDay},
        {QStringLiteral("10 days"), 10 * kOneDay}, {QStringLiteral("15 days"), 15 * kOneDay},
    };
    return kChoices;
}
} // namespace

qint64 postponeSeconds(const QString &choice)
{
    for (const auto &c : choices())
        if (c.first == choice)
            return c.second;
    return kOneDay;
}

QStringList postponeChoices()
{
    QStringList out;
    for (const auto &c : choices())
        out << c.first;
    return out;
}

QString unableToDownloadText()
{
    return QStringLiteral("\t\t\tUnable to download.\n \tAn error occurred while downloading.");
}

QString progressText(qint64 received, qint64 expected)
{
    const double got = double(std::max<qint64>(received, 0));
    QString count;
    if (got < 1000)
        count = QString::asprintf("%.0lf B", got);
    else if (got < 1000000)
        count = QString::asprintf("%.0lf KB", got / 1000);
    else if (got < 1000000000)
        count = QString::asprintf("%.1lf MB", got / 1000000);
    else
        return QString();
    if (expected <= 0)
        return count;
    return count + QString::asprintf(" of %.1lf MB", double(expected) / 1000000);
}

} // namespace UpdateVersions

SoftwareUpdater::SoftwareUpdater(QObject *parent)
    : QObject(parent), installedVersion([] { return HVUtility::bundleVersion(); })
{
}

SoftwareUpdater::~SoftwareUpdater()
{
    if (mConnection)
        mConnection->stopLoading();
}

QString SoftwareUpdater::packageFileName(const QString &setupName)
{
    // The same choice as the daemon's when it reads the request.
    const QString application = HVLocalizedString(QStringLiteral("ApplicationName"));
    QString name;
    if (HVUtility::isThinClient())
        name = HVLocalizedString(QStringLiteral("ApplicationFullName")) + QStringLiteral("Thin");
    else if (application == QLatin1String("Solvane") || application == QLatin1String("Havrel"))
        name = application;
    else
        name = setupBaseName(setupName);
    return Paths::isSafeName(name) ? name : QString();
}

// ---- Next-check date ----------------------------------------------------------------------

QDateTime SoftwareUpdater::nextCheck() const
{
    const QVariantMap d = files::readDictionary(files::path(QStringLiteral("UpdateDateFilePath")));
    const QDate date(d.value(QStringLiteral("year")).toInt(), d.value(QStringLiteral("month")).toInt(),
                     d.value(QStringLiteral("date")).toInt());
    const QTime time(d.value(QStringLiteral("hour")).toInt(), d.value(QStringLiteral("min")).toInt(),
                     d.value(QStringLiteral("sec")).toInt());
    const QDateTime when(date, time);
    return when.isValid() ? when : Timing::now().addSecs(-600);
}

bool SoftwareUpdater::setNextCheck(qint64 secondsFromNow)
{
    const QDateTime when = Timing::now().addSecs(secondsFromNow).toLocalTime();
    const QVariantMap d{{QStringLiteral("date"), when.date().day()},  {QStringLiteral("month"), when.date().month()},
                        {QStringLiteral("year"), when.date().year()}, {QStringLiteral("hour"), when.time().hour()},
                        {QStringLiteral("min"), when.time().minute()}, {QStringLiteral("sec"), when.time().second()}};
    const QString path = files::path(QStringLiteral("UpdateDateFilePath"));
    AtomicFile::Options options;
    options.mode = 0600;
    return !path.isEmpty() && QDir().mkpath(QFileInfo(path).path())
           && AtomicFile::write(path, PropertyList::toData(d), options);
}

// ---- Runs ---------------------------------------------------------------------------------

void SoftwareUpdater::automaticUpdate()
{
    if (mRunning || installedVersion().endsWith(QLatin1String("00")))
        return;
    if (const QDateTime next = nextCheck(); Timing::now() < next) {
        trace(QStringLiteral("Update check not due before %1").arg(next.toString(Qt::ISODate)));
        return;
    }
    const QVariantMap defaults = files::readDictionary(files::path(QStringLiteral("AppDefaultSettings")));
    const QVariantMap account =
        defaults.value(files::readDictionary(MonitorFileRegistry::pathForApplicationFile(
                                                 MonitorFileCode::LastUserLoginDetailsFilePath))
                           .value(QStringLiteral("SolvaneUsername"))
                           .toString())
            .toMap();
    if (account.contains(QStringLiteral("AutoUpdate")) && !account.value(QStringLiteral("AutoUpdate")).toBool())
        return;
    mRunning = true;   // marked now, so a second tick in the five seconds returns
    Timing::singleShot(5000, this, [this] {
        mRunning = false;
        startRun(true);
    });
}

void SoftwareUpdater::remoteInstall()
{
    if (!mRunning)
        startRun(false);
}

void SoftwareUpdater::downloadSoftware()
{
    if (mStage != Stage::AwaitingUser)
        return;
    mKind = Kind::User;
    downloadPackage();
}

void SoftwareUpdater::postpone(const QString &choice)
{
    if (mStage != Stage::AwaitingUser)
        return;
    const qint64 seconds = UpdateVersions::postponeSeconds(choice);
    if (!setNextCheck(seconds))
        trace(QStringLiteral("Could not write the next update check"));
    trace(QStringLiteral("Update %1 postponed by %2 s").arg(mVersion).arg(seconds));
    end(Outcome::Postponed);
}

void SoftwareUpdater::alertClosed()
{
    // The next check stays where the query put it, a day away.
    if (mStage == Stage::AwaitingUser)
        end(Outcome::Postponed);
}

bool SoftwareUpdater::offerAgain()
{
    if (mStage != Stage::AwaitingUser)
        return false;
    emit updateOffered(mVersion);
    return true;
}

void SoftwareUpdater::cancelDownload()
{
    if (mStage != Stage::Package && mStage != Stage::Signature)
        return;
    if (mConnection) {
        mConnection->stopLoading();
        mConnection.release()->deleteLater();
    }
    trace(QStringLiteral("Download for update cancelled"));
    end(Outcome::Cancelled);
}

bool SoftwareUpdater::startRun(bool silent)
{
    if (mRunning)
        return false;
    // A run asked for during the menu's check starts once it has answered.
    if (mManual) {
        mRunAfterCheck = mRunAfterCheck.value_or(true) && silent;   // the console's kind wins
        return true;
    }
    mRunning = true;
    mKind = silent ? Kind::Automatic : Kind::Remote;
    trace(QStringLiteral("Start of checkforupdatewithscript"));
    return queryVersion();
}

bool SoftwareUpdater::checkManually()
{
    if (mRunning || mManual)
        return false;
    mManual = true;
    return queryVersion();
}

bool SoftwareUpdater::queryVersion()
{
    if (!DomainResponseHandler::isValidResponse()) {
        trace(QStringLiteral("Proxy Failure: invoke script not called"));
        onVersionReply(QByteArray());
        return true;
    }
    QUrl url = VornCommand::secureAddress(HVLocalizedString(QStringLiteral("ApplicationHost")),
                                          QStringLiteral("/solvane/app/getAppVersionAndSetup"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("appname"), HVLocalizedString(QStringLiteral("checkForLatestVersion")));
    url.setQuery(query);
    if (!url.isValid()) {
        onVersionReply(QByteArray());
        return true;
    }
    request(Stage::Query, url);
    return true;
}

void SoftwareUpdater::request(Stage stage, const QUrl &url)
{
    HttpRequest r(url);
    r.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    r.timeoutMs = stage == Stage::Query ? kQueryTimeoutMs : kDownloadIdleMs;
    mStage = stage;
    mConnection = std::make_unique<ScriptURLConnection>(r, std::optional<HttpRequest>(r));
    VornCommand::giveProxyCredentials(*mConnection);
    mConnection->setDelegate(this);
    mConnection->startLoading();
}

void SoftwareUpdater::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    const bool ok = connection->response().statusCode == 200;
    const Stage stage = mStage;
    // The connection is done with; it goes once this call has returned.
    if (mConnection.get() == connection)
        mConnection.release()->deleteLater();
    if (!ok && (stage == Stage::Package || stage == Stage::Signature)) {
        trace(QStringLiteral("Download for update failed Error : status %1").arg(connection->response().statusCode));
        end(Outcome::DownloadFailed);
        return;
    }
    switch (stage) {
    case Stage::Query:
        onVersionReply(ok ? data : QByteArray());
        break;
    case Stage::Package:
        mPackage = data;
        request(Stage::Signature, QUrl(HVLocalizedString(QStringLiteral("UpdateDownloadLocation")) + mSetupName
                                       + QStringLiteral(".sig")));
        break;
    case Stage::Signature:
        trace(QStringLiteral("Download for update completed"));
        mStage = Stage::None;
        {
            const QByteArray signature = data;
            QString why;
            if (!verifyDetachedSignature(mPackage, signature,
                                         files::path(QStringLiteral("UpdateSigningKeyPath")), &why)) {
                trace(QStringLiteral("Update package %1 not taken: %2").arg(mSetupName, why));
                end(Outcome::DownloadFailed);
                return;
            }
            // Written only once both verified, so the daemon never finds a
            // package that this side did not check.
            const QString folder = files::path(QStringLiteral("UpdatePackagesFolderPath"));
            AtomicFile::Options options;
            options.mode = 0600;
            if (folder.isEmpty() || !QDir().mkpath(folder)
                || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0
                || !AtomicFile::write(folder + u'/' + mPackageName, mPackage, options, &why)
                || !AtomicFile::write(folder + u'/' + mPackageName + QStringLiteral(".sig"), signature, options, &why)) {
                trace(QStringLiteral("Download for update failed Error : %1").arg(why));
                end(Outcome::DownloadFailed);
                return;
            }
            finishDownloads();
        }
        break;
    case Stage::None:
    case Stage::AwaitingUser:
        break;
    }
}

void SoftwareUpdater::connectionDidReceiveResponse(ScriptURLConnection *connection)
{
    if (mStage != Stage::Package || connection != mConnection.get())
        return;
    // Each attempt's reply counts from the start.
    mReceived = 0;
    const HttpResponse response = connection->response();
    bool ok = false;
    const qint64 length = response.header("Content-Length").toLongLong(&ok);
    mExpected = ok && length > 0 && response.statusCode == 200 ? length : 0;
    emit downloadProgressed(mReceived, mExpected);
}

void SoftwareUpdater::connectionDidReceiveDataOfLength(qint64 length, ScriptURLConnection *connection)
{
    if (mStage != Stage::Package || connection != mConnection.get())
        return;
    mReceived += length;
    emit downloadProgressed(mReceived, mExpected);
}

void SoftwareUpdater::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    const Stage stage = mStage;
    if (mConnection.get() == connection)
        mConnection.release()->deleteLater();
    if (stage == Stage::Query) {
        onVersionReply(QByteArray());
        return;
    }
    trace(QStringLiteral("Download for update failed Error : %1").arg(error.description));
    end(Outcome::DownloadFailed);
}

void SoftwareUpdater::onVersionReply(const QByteArray &body)
{
    mStage = Stage::None;
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    if (o.contains(QStringLiteral("version")))
        mVersion = o.value(QStringLiteral("version")).toString();
    if (o.contains(QStringLiteral("setupname")))
        mSetupName = o.value(QStringLiteral("setupname")).toString();
    if (!body.isEmpty())
        mOfferNeedsUser = o.value(QStringLiteral("InstallType")).toString() == QLatin1String("Default");
    const QString installed = installedVersion();
    if (mManual) {
        mManual = false;
        trace(QStringLiteral("versioncomparator bundle version: %1 appversion %2\n").arg(installed, mVersion));
        emit manualCheckAnswered(UpdateVersions::isNewer(installed, mVersion), mVersion);
        if (const std::optional<bool> silent = std::exchange(mRunAfterCheck, std::nullopt))
            startRun(*silent);
        return;
    }
    setNextCheck(kOneDay);
    trace(QStringLiteral("solvaneVersioncomparator bundle version: %1 appversion %2\n").arg(installed, mVersion));
    if (!UpdateVersions::isNewer(installed, mVersion)) {
        end(Outcome::NotNewer);
        return;
    }
    // The console's request installs without asking; the daily run leaves
    // an ordinary install to the user.
    if (mKind == Kind::Automatic && mOfferNeedsUser) {
        trace(QStringLiteral("Update %1 offered to the user").arg(mVersion));
        mStage = Stage::AwaitingUser;
        emit updateOffered(mVersion);
        return;
    }
    downloadPackage();
}

void SoftwareUpdater::downloadPackage()
{
    mPackageName = packageFileName(mSetupName);
    const QUrl url(HVLocalizedString(QStringLiteral("UpdateDownloadLocation")) + mSetupName);
    if (!Paths::isSafeName(mSetupName) || mPackageName.isEmpty() || url.scheme() != QLatin1String("https")
        || !url.isValid()) {
        trace(QStringLiteral("Download for update failed Error : the setup \"%1\" cannot be fetched safely").arg(mSetupName));
        end(Outcome::DownloadFailed);
        return;
    }
    // Left-overs of an earlier run that never became a request go first.
    removePackageFiles();
    trace(QStringLiteral("Download path %1").arg(files::path(QStringLiteral("UpdatePackagesFolderPath")) + u'/'
                                                  + mPackageName));
    mReceived = 0;
    mExpected = 0;
    request(Stage::Package, url);
    emit downloadBegan();
}

void SoftwareUpdater::finishDownloads()
{
    const QVariantMap requestFile{
        {QStringLiteral("InstallType"),
         mKind == Kind::Automatic ? QStringLiteral("SilentInstall") : QStringLiteral("Default")},
        {QStringLiteral("SetupName"), setupBaseName(mSetupName)}};
    AtomicFile::Options options;
    options.mode = 0600;
    const QString path = files::path(QStringLiteral("UpdateRequestFilePath"));
    if (path.isEmpty() || !AtomicFile::write(path, PropertyList::toData(requestFile), options)) {
        trace(QStringLiteral("Could not write the install request %1").arg(path));
        end(Outcome::RequestNotWritten);
        return;
    }
    trace(QStringLiteral("Install request written: %1 %2").arg(requestFile.value(QStringLiteral("InstallType")).toString(),
                                                                setupBaseName(mSetupName)));
    end(Outcome::Requested);
}

void SoftwareUpdater::removeLeftOverDownloads()
{
    const QString folder = files::path(QStringLiteral("UpdatePackagesFolderPath"));
    if (folder.isEmpty() || QFileInfo::exists(files::path(QStringLiteral("UpdateRequestFilePath"))))
        return;
    const QFileInfo info(folder);
    // Only the download folder itself, never a link put in its place.
    if (!info.isDir() || info.isSymLink() || QDir::cleanPath(folder) == QDir::cleanPath(info.path()))
        return;
    if (!QDir(folder).removeRecursively())
        trace(QStringLiteral("Left-over update downloads could not be removed from %1").arg(folder));
}

void SoftwareUpdater::removePackageFiles()
{
    // A request still waiting for the daemon keeps the files it names.
    const QString folder = files::path(QStringLiteral("UpdatePackagesFolderPath"));
    if (folder.isEmpty() || mPackageName.isEmpty()
        || QFileInfo::exists(files::path(QStringLiteral("UpdateRequestFilePath"))))
        return;
    QFile::remove(folder + u'/' + mPackageName);
    QFile::remove(folder + u'/' + mPackageName + QStringLiteral(".sig"));
}

void SoftwareUpdater::end(Outcome outcome)
{
    if (outcome == Outcome::DownloadFailed)
        removePackageFiles();
    mPackage.clear();
    mStage = Stage::None;
    mRunning = false;
    emit runFinished(outcome);
}

} // namespace monitor
