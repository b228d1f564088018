/*
 * Turns path lists into files for a utility run, and the utility's replies back into lines. On the
 * way out, RunFolder::writeList refuses a list with a line break in an item and otherwise writes
 * it through its SecretFiles member. On the way back, replyLines joins both output texts and
 * parseLinesInSteps feeds lines to a callback in timed portions, while readSpooledPieces takes
 * them from files it deletes as it goes. A RunFolder has to outlive the utility's use of its
 * files, because its destructor removes them.
 */
#include "vorn/VornCommandSupport.h"

#include "utility/ProxySettings.h"
#include "net/ScriptURLConnection.h"
#include "logging/HVBackupProgressLogger.h"
#include "processes/SVCommandExcecuter.h"
#include "utility/ThumbnailNames.h"
#include "utility/PathList.h"
#include "platform/Timing.h"

#include <QDir>
#include <QFile>
#include <QUrl>

namespace VornCommand {

void trace(const QString &message)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(message, true);
}

const QStringList &thumbnailSuffixes()
{
    static const QStringList suffixes = ThumbnailNames::imageSuffixes() + QStringList{ThumbnailNames::videoSuffix()};
    return suffixes;
}

bool isThumbnailCompanion(const QString &name)
{
    for (const QString &suffix : thumbnailSuffixes())
        if (name.endsWith(suffix))
            return true;
    return false;
}

// The added line feed keeps the last output line from merging with the first error line; two empty
// texts give two empty lines.
QStringList replyLines(const SVCommandExcecuter *executer)
{
    return (executer->outStr() + QLatin1Char('\n') + executer->errorStr()).split(QLatin1Char('\n'));
}

namespace {
void parseFrom(QObject *context, std::shared_ptr<const QStringList> lines, qsizetype from,
               std::function<void(const QString &)> perLine, std::function<void()> done)
{
    for (qsizetype n = from; n < lines->size(); ++n) {
        perLine(lines->at(n));
        // n counts from 0, so the pause comes after n = 99 and reading resumes at 100. A reply of
        // exactly 100 lines still pauses once before done is called.
        if ((n + 1) % kLinesBetweenPauses == 0) {
            Timing::singleShot(kLinePauseMs, context, [context, lines, n, perLine, done] {
                parseFrom(context, lines, n + 1, perLine, done);
            });
            return;
        }
    }
    done();
}
} // namespace

// The first portion runs before this returns, and so does done when there are fewer than 100
// lines. The shared copy keeps the lines alive across the timers.
void parseLinesInSteps(QObject *context, const QStringList &lines, const std::function<void(const QString &)> &perLine,
                       const std::function<void()> &done)
{
    parseFrom(context, std::make_shared<const QStringList>(lines), 0, perLine, done);
}

void readSpooledPieces(const QString &folder, const std::function<bool()> &stop,
                       const std::function<void(const QStringList &)> &parse)
{
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        // Pieces not reached when stop() answers true stay on disk.
        if (stop())
            break;
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        file.remove();
        parse(lines);
    }
}

QString itemWithLineBreak(const QStringList &items)
{
    for (const QString &item : items)
        if (item.contains(QLatin1Char('\n')) || item.contains(QLatin1Char('\r')))
            return item;
    // Null means no match; a match holds a break and so is never null, which writeList relies on.
    return QString();
}

QString lineBreakError(const QString &item)
{
    QString shown = item;
    shown.replace(QLatin1Char('\n'), QStringLiteral("\\n")).replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return QStringLiteral("The path \"%1\" contains a line break and cannot be handed to the utility.").arg(shown);
}

QUrl secureAddress(const QString &host, const QString &path)
{
    if (host.isEmpty())
        return QUrl();
    QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty()
        || url.hasQuery() || url.hasFragment())
        return QUrl();
    url.setPath(path);
    return url;
}

void giveProxyCredentials(ScriptURLConnection &connection)
{
    const QVariantMap list = ProxySettings::current();
    if (ProxySettings::isEnabled(list) && ProxySettings::needsAuthentication(list)
        && list.contains(QStringLiteral("ProxyPassword")))
        connection.SetUserName(ProxySettings::userName(list), ProxySettings::password(list));
}

RunFolder::RunFolder(const QString &settingsKey) : mFiles(settingsKey) {}

RunFolder::~RunFolder()
{
    remove();
}

QString RunFolder::folder()
{
    return mFiles.makeOwnFolder();
}

QString RunFolder::writeList(const QString &name, const QStringList &lines, QString *error)
{
    const QString bad = itemWithLineBreak(lines);
    if (!bad.isNull()) {
        if (error)
            *error = lineBreakError(bad);
        return QString();
    }
    const QString path = mFiles.write(name, PathList::bytes(lines));
    if (path.isNull() && error)
        *error = QStringLiteral("The list file %1 could not be written.").arg(name);
    return path;
}

void RunFolder::remove()
{
    // The utility and the executor may have added files of their own.
    const QString own = mFiles.folder();
    // An empty path must not get through: QDir would take it as the current directory and delete
    // its contents.
    if (!own.isEmpty())
        QDir(own).removeRecursively();
    mFiles.remove();
}

} // namespace VornCommand
