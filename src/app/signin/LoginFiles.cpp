/*
 * Keeps the signed-in user's files private: the write functions first pass the target's folder
 * through makePrivateFolder and then write with the options from privateOptions. Failures are
 * traced by path, and by reason where one is known, while the values stay out of the trace.
 * deviceRecord only reads, preferring the user's own file to the shared one.
 */
#include "LoginFiles.h"

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/RootDeviceInfo.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace LoginFiles {

void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

QVariantMap deviceRecord(const QString &profile, const QString &account)
{
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    const QVariantMap own = PropertyList::readDictionary(files->pathForApplicationFile(AppFileCode::DeviceInfoPath));
    if (!own.isEmpty())
        return own;
    return RootDeviceInfo::entry(
        PropertyList::readDictionary(files->pathForApplicationFile(AppFileCode::RootDeviceInfoPath)), profile,
        account.toLower());
}

bool makePrivateFolder(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    if (!clean.startsWith(u'/'))
        return false;
    // The path is walked from the root, one component at a time, so that missing parents are made
    // before their children.
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    QString path;
    for (const QString &part : parts) {
        path += u'/' + part;
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        // lstat does not follow links, so a symbolic link anywhere in the path is refused, even
        // one that leads to a folder.
        if (::lstat(native.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            continue;
        }
        // EEXIST is accepted because another process may make the same folder between the lstat
        // and the mkdir.
        if (errno != ENOENT || (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST))
            return false;
    }
    // The finished folder is looked at again, whether found or made: it must be a real folder of
    // the effective user. Parents that already existed are not checked for owner or mode.
    const QByteArray native = QFile::encodeName(clean);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Only the permission bits are compared; a folder found at 0755 is brought to 0700.
    return (st.st_mode & 0777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}

namespace {

AtomicFile::Options privateOptions()
{
    AtomicFile::Options options;
    options.mode = 0600;
    options.folderOwner = ::geteuid();
    return options;
}

} // namespace

bool writePrivatePlist(const QString &path, const QVariant &value, QString *why)
{
    QString error;
    bool ok = makePrivateFolder(QFileInfo(path).path());
    if (!ok)
        error = QStringLiteral("its folder %1 is not a private folder of this user").arg(QFileInfo(path).path());
    else
        ok = PropertyList::writeFile(path, value, PropertyList::Format::Xml, privateOptions(), &error);
    if (!ok) {
        trace(QStringLiteral("Login: could not write %1 %2").arg(path, error));
        if (why)
            *why = error;
    }
    return ok;
}

bool writePrivateText(const QString &path, const QString &text)
{
    QString error;
    // The folder must be private before the file is written. If that step fails, nothing is
    // written and the trace has no reason to add.
    const bool ok = makePrivateFolder(QFileInfo(path).path())
                    && AtomicFile::write(path, text.toUtf8(), privateOptions(), &error);
    if (!ok)
        trace(QStringLiteral("Login: could not write %1 %2").arg(path, error));
    return ok;
}

bool updatePrivatePlist(const QString &path, const std::function<bool(QVariantMap &)> &change, bool mustExist)
{
    if (mustExist && !QFileInfo::exists(path))
        return false;
    if (!makePrivateFolder(QFileInfo(path).path())) {
        trace(QStringLiteral("Login: could not write %1").arg(path));
        return false;
    }
    // Tells a change that was declined from one that was wanted but not written; only the second
    // is traced.
    bool wanted = false;
    const bool written = updatePropertyList(
        path,
        [&](QVariant &value) {
            // Looked at again inside the update, because the file can disappear after the first
            // test.
            if (mustExist && !value.isValid())
                return false;
            // A missing file, or a value that is no dictionary, gives change an empty map to start
            // from.
            QVariantMap map = value.toMap();
            if (!change(map))
                return false;
            value = map;
            wanted = true;
            return true;
        },
        PropertyList::Format::Xml, privateOptions());
    if (wanted && !written)
        trace(QStringLiteral("Login: could not write %1").arg(path));
    return written;
}

} // namespace LoginFiles
