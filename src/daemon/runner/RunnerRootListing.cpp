/*
 * Asks for the account's root listing, turns the reply into a choice of backup destination and
 * stores that choice per account user in a property list. refresh runs the chain: requestBody
 * builds the form, choose judges the reply and record writes the file; a failure at one step ends
 * it. refreshInBackground runs refresh on a detached thread and hands the answer back through the
 * event loop of the context's thread. stateAtStart makes no request: it reads back what record
 * stored, so the two must agree on the keys and on "1" as the value for on.
 */
#include "runner/RunnerRootListing.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/SchedulerFiles.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HavrelExtension.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "scheduler/AccountScript.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QVariantMap>

#include <cerrno>
#include <thread>

namespace RunnerRootListing {

namespace {

const QString kScript = QStringLiteral("/cgi-bin/list_files_mac_new.cgi");

// Encodes one value alone: the form's names, "=" and "&" are joined outside it, so that they stay
// separators.
QString field(const QString &value) { return HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value); }

// Lets choose refuse a reply in one statement; why may be null, and the reason is then dropped.
std::optional<Choice> fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return std::nullopt;
}

} // namespace

QByteArray requestBody(const QString &user, const QString &password, const QString &path)
{
    QString serverPath = path;
    // Done before the encoding and on the path alone: "/a+b" becomes "/aplus_encode_macb", while a
    // "+" in the user or password goes to field as it is.
    serverPath.replace(u'+', QStringLiteral("plus_encode_mac"));
    return (QStringLiteral("user=") + field(user) + QStringLiteral("&passwd=") + field(password) + QStringLiteral("&path=")
            + field(serverPath))
        .toUtf8();
}

std::optional<Choice> choose(const QByteArray &reply, const QString &computerFolder, QString *why)
{
    const QString text = QString::fromUtf8(reply).trimmed();
    if (text.contains(QLatin1String("html"), Qt::CaseInsensitive))
        return fail(why, QStringLiteral("an error page"));
    // A refused sign-in is no listing of an empty root.
    if (text.startsWith(QLatin1String("Invalid account")) || text.startsWith(QLatin1String("Invalid user")))
        return fail(why, QStringLiteral("a refused sign-in (%1)").arg(text.left(40)));
    // Twenty characters or fewer count as an empty root, such as "Invalid path." with 13. The
    // checks above must come first: "Invalid user" has 12 and would otherwise turn the own folder
    // on.
    bool empty = text.size() <= 20;
    bool computerFolders = false;
    if (!empty) {
        const QVariantList entries = HVUtility::parseOutput(text);
        // Text of another form: entries it cannot be read into.
        if (entries.isEmpty() && !text.contains(QLatin1String("//")))
            return fail(why, QStringLiteral("a reply that is no listing (%1)").arg(text.left(40)));
        // Text that holds "//" but yields no entries gets this far and counts as an empty root
        // too.
        empty = entries.isEmpty();
        for (const QVariant &e : entries)
            computerFolders = computerFolders || e.toMap().value(QStringLiteral("FileName")).toString().endsWith(QLatin1String("_MAC"));
    }
    Choice choice;
    if (empty || computerFolders) {
        // Without a name there is no folder to back up into, so no choice is made rather than one
        // with an empty destination.
        if (computerFolder.isEmpty())
            return fail(why, QStringLiteral("a computer name that gives no folder name"));
        choice.ownFolder = true;
        choice.folderName = computerFolder;
        choice.destination = computerFolder;
    } else {
        choice.destination = QStringLiteral("/");
    }
    return choice;
}

bool record(const QString &statePath, const QString &trustedBase, const QString &accountUser, const Choice &choice)
{
    const QVariant stored = ProfileFileReads::readPropertyListAt(statePath);
    // A file that is missing or holds no map starts from an empty map; otherwise the whole map is
    // kept and one user's entry changed in it.
    QVariantMap states = stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
    QVariantMap entry = states.value(accountUser).toMap();
    entry.insert(QStringLiteral("EnableMultipleMacBackupKey"), choice.ownFolder ? QStringLiteral("1") : QStringLiteral("2"));
    // Switching to "/" leaves an earlier folder name in the entry; stateAtStart reads the name
    // only while the value is "1".
    if (choice.ownFolder)
        entry.insert(QStringLiteral("MultipleMacFolderName"), choice.folderName);
    states.insert(accountUser, entry);
    SafeFs::FolderOptions folder;
    folder.mode = 0700;
    folder.onlyNew = true;
    if (!SafeFs::makeFolders(trustedBase, QFileInfo(statePath).path(), folder))
        return false;
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = trustedBase;
    return PropertyList::writeFile(statePath, states, PropertyList::Format::Xml, options);
}

// Without a state path or a home folder for the profile the answer is the default, off with no
// name, and no file is made.
State stateAtStart(const QString &profile, const QString &accountUser)
{
    const QString path = Paths::standardize(HVLocalizedString(QStringLiteral("MultiplePCStateFilePath")), profile);
    const QString home = Paths::homeFolder(profile);
    if (path.isEmpty() || home.isEmpty())
        return {};
    const QVariant stored = ProfileFileReads::readPropertyList(profile, path);
    if (!stored.isValid()) {
        const std::optional<uid_t> owner = SchedulerFiles::ownerForProfile(profile);
        AtomicFile::Options options;
        options.mode = 0600;
        options.owner = owner;
        options.trustedBase = home;
        options.noReplace = true;
        QString error;
        if ((!SchedulerFiles::makeUserFolder(QFileInfo(path).path(), owner)
             || !AtomicFile::write(path, PropertyList::toData(QVariantMap()), options, &error))
            && errno != EEXIST)
            HVBackupProgressLogger::progressLogger()->logDaemonTrace(
                QStringLiteral("The multiple-computer state file %1 was not made: %2").arg(path, error), true);
    }
    // After the branch above stored is still invalid, so both lookups give empty maps and the
    // state stays off; a file just made needs no second read.
    const QVariantMap entry = stored.toMap().value(accountUser).toMap();
    State state;
    state.enabled = entry.value(QStringLiteral("EnableMultipleMacBackupKey")).toString() == QLatin1String("1");
    if (state.enabled)
        state.folderName = entry.value(QStringLiteral("MultipleMacFolderName")).toString();
    return state;
}

// A listing that stalls must not hold the run's worker for ever.
constexpr qint64 kIdleTimeoutMs = 60000;

// Does the request, the choice and the write on the calling thread. A destination is returned only
// once record has succeeded, so that the caller's answer and the stored choice agree.
std::optional<QString> refresh(const QString &statePath, const QString &trustedBase, const QString &user,
                               const QString &password, QString *why)
{
    QString failure;
    const std::optional<QByteArray> reply = AccountScript::postForm(kScript, requestBody(user, password, QStringLiteral("/")), &failure,
                                                                kIdleTimeoutMs);
    // The shared way out for failures: it traces the reason, fills why when one is given and
    // yields no destination.
    auto unchanged = [&](const QString &text) -> std::optional<QString> {
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("The root listing of %1 changed nothing: %2").arg(user, text), true);
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (!reply)
        return unchanged(failure);
    // An empty folder name fails only when the reply calls for the own folder; a root that leads
    // to "/" does not need it.
    const std::optional<Choice> choice = choose(*reply, HVUtility::getRemoteFolderName(HVUtility::currentMachineName()), &failure);
    if (!choice)
        return unchanged(failure);
    if (!record(statePath, trustedBase, user, *choice))
        return unchanged(QStringLiteral("the state file could not be written"));
    return choice->destination;
}

// The captures are copies, because the detached thread can outlive this call and its reference
// parameters.
void refreshInBackground(QObject *context, const QString &statePath, const QString &trustedBase, const QString &user,
                         const QString &password, std::function<void(std::optional<QString>)> then)
{
    std::thread([context, statePath, trustedBase, user, password, then = std::move(then)] {
        std::optional<QString> destination;
        // Without a state path no request is made, yet then is still called, with no destination,
        // so that a caller waiting for it can go on.
        if (!statePath.isEmpty())
            destination = refresh(statePath, trustedBase, user, password);
        QMetaObject::invokeMethod(context, [then, destination] { then(destination); }, Qt::QueuedConnection);
    }).detach();
}

} // namespace RunnerRootListing
