#include "operations/TimeMachineAttributes.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/UserFileOpen.h"
#include "xattr/SVXattrWrapper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace TimeMachineAttributes {

namespace {

bool isRealFolder(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isFileOrFolder(mode_t mode)
{
    return S_ISREG(mode) || S_ISDIR(mode);
}

// A descriptor of the regular file or folder at path, opened as reader
// (none: as the daemon itself), never through a link in its last component
// and never waiting on a pipe; -1 for anything else, or when reader cannot
// open it.
int openAs(const std::optional<Processes::Identity> &reader, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !isFileOrFolder(st.st_mode))
        return -1;
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int error = 0;
    const int fd = reader ? UserFileOpen::open(*reader, path, flags, &error) : ::open(name.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // What was opened, not what lay there a moment before.
    if (::fstat(fd, &st) != 0 || !isFileOrFolder(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The extended attributes of the opened entry, under the list names the
// reapply reads ("user.colour" is kept as "colour"), so that a restored
// list gives each attribute back under its own name.
QVariantMap attributesOf(int fd)
{
    QVariantMap out;
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size <= 0)
        return out;
    QByteArray names(size, '\0');
    const ssize_t got = ::flistxattr(fd, names.data(), size_t(names.size()));
    if (got <= 0)
        return out;
    names.truncate(got);
    for (const QByteArray &attribute : names.split('\0')) {
        if (attribute.isEmpty())
            continue;
        const ssize_t length = ::fgetxattr(fd, attribute.constData(), nullptr, 0);
        if (length < 0)
            continue;
        QByteArray value(length, '\0');
        const ssize_t read = ::fgetxattr(fd, attribute.constData(), value.data(), size_t(value.size()));
        if (read < 0)
            continue;
        value.truncate(read);
        out.insert(SVXattrWrapper::listName(QString::fromUtf8(attribute)), value);
    }
    return out;
}

// The entries of the opened folder, by name.
QStringList entriesOf(int fd)
{
    QByteArrayList names;
    if (!SafeFs::entryNames(fd, &names))
        return {};
    QStringList out;
    for (const QByteArray &name : names)
        out << QFile::decodeName(name);
    std::sort(out.begin(), out.end());
    return out;
}

bool isOpenFolder(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// The work area, emptied for this run.
bool clearedWorkArea(const QString &base, const QString &area, QString *error)
{
    QString why;
    if (SafeFs::removeTree(base, area, &why))
        return true;
    if (error)
        *error = why;
    return false;
}

// The working folder of store i: each is named after the one before it
// ("1", "12", "123" ...), root's own.
bool madeWorkFolder(const QString &base, QString *work, qsizetype i, QString *why)
{
    *work += QString::number(i + 1);
    SafeFs::FolderOptions options;
    options.mode = 0700;
    return SafeFs::makeFolders(base, *work, options, why).valid();
}

} // namespace

QStringList storesOfSet(const QStringList &set)
{
    QStringList out;
    for (QString entry : set) {
        entry = Paths::standardize(entry);
        if (isRealFolder(entry + u'/' + kStoreName))
            entry += u'/' + kStoreName;
        QStringList parts = entry.split(u'/');
        const qsizetype at = parts.lastIndexOf(kStoreName);
        if (at <= 0)
            continue;
        parts.resize(at + 1);
        const QString store = parts.join(u'/');
        if (isRealFolder(store) && !out.contains(store))
            out << store;
    }
    return out;
}

QMap<QString, QByteArray> attributeLists(const QString &store, const std::optional<Processes::Identity> &reader)
{
    QMap<QString, QByteArray> lists;
    const int storeFd = openAs(reader, store);
    if (storeFd < 0)
        return lists;
    const QStringList items = isOpenFolder(storeFd) ? entriesOf(storeFd) : QStringList();
    ::close(storeFd);
    for (const QString &item : items) {
        const QString path = store + u'/' + item;
        const int fd = openAs(reader, path);
        // What the user cannot open is left out, never read for them.
        if (fd < 0)
            continue;
        QVariantMap list{{item, attributesOf(fd)}};
        if (isOpenFolder(fd))
            for (const QString &child : entriesOf(fd)) {
                // A link is listed with none (its target's are not its own).
                if (isLink(path + u'/' + child)) {
                    list.insert(child, QVariantMap());
                    continue;
                }
                const int childFd = openAs(reader, path + u'/' + child);
                if (childFd < 0)
                    continue;
                list.insert(child, attributesOf(childFd));
                ::close(childFd);
            }
        ::close(fd);
        lists.insert(QStringLiteral(".__%1.idxlist").arg(item), PropertyList::toData(list, PropertyList::Format::Xml));
    }
    return lists;
}

int backUp(const Setup &setup, QString *error)
{
    const QStringList stores = storesOfSet(setup.set);
    if (stores.isEmpty() || !clearedWorkArea(setup.workBase, setup.workArea, error))
        return 0;
    QString why;
    int done = 0;
    QString work = setup.workArea + u'/';
    for (qsizetype i = 0; i < stores.size(); ++i) {
        if (!madeWorkFolder(setup.workBase, &work, i, &why))
            break;
        const QMap<QString, QByteArray> lists = attributeLists(stores.at(i), setup.reader);
        AtomicFile::Options workWrite;
        workWrite.trustedBase = setup.workBase;
        bool written = true;
        for (auto it = lists.begin(); written && it != lists.end(); ++it)
            written = AtomicFile::write(work + u'/' + it.key(), it.value(), workWrite, &why);
        if (!written)
            break;
        const QString target = Paths::standardize(setup.destination + u'/' + stores.at(i));
        SafeFs::FolderOptions targetOptions;
        targetOptions.mode = 0700;
        targetOptions.owner = setup.owner;
        targetOptions.onlyNew = true;
        if (!SafeFs::makeFolders(setup.drive, target, targetOptions, &why).valid())
            break;
        // Copied from memory: the work area is in the user's home.
        AtomicFile::Options write;
        write.owner = setup.owner;
        write.trustedBase = setup.drive;
        bool copied = true;
        for (auto it = lists.begin(); copied && it != lists.end(); ++it)
            copied = AtomicFile::write(target + u'/' + it.key(), it.value(), write, &why);
        if (!copied)
            break;
        ++done;
    }
    if (done < stores.size() && error)
        *error = why;
    return done;
}

int backUpOnline(const OnlineSetup &setup, QString *error)
{
    const QStringList stores = storesOfSet(setup.set);
    if (stores.isEmpty() || !setup.upload || !clearedWorkArea(setup.workBase, setup.workArea, error))
        return 0;
    QString why;
    int done = 0;
    QString work = setup.workArea + u'/';
    AtomicFile::Options write;
    write.mode = 0600;
    write.trustedBase = setup.workBase;
    for (qsizetype i = 0; i < stores.size(); ++i) {
        if (!madeWorkFolder(setup.workBase, &work, i, &why))
            break;
        const QMap<QString, QByteArray> lists = attributeLists(stores.at(i), setup.reader);
        // A store that cannot be listed has nothing to send.
        if (lists.isEmpty()) {
            ++done;
            continue;
        }
        QStringList names;
        bool written = true;
        for (auto it = lists.begin(); written && it != lists.end(); ++it) {
            written = AtomicFile::write(work + u'/' + it.key(), it.value(), write, &why);
            names << u'/' + it.key();
        }
        const QString list = work + QStringLiteral("/source.txt");
        if (!written || !AtomicFile::write(list, (names.join(u'\n') + u'\n').toUtf8(), write, &why)
            || !AtomicFile::write(work + QStringLiteral("/error.rtf"), QByteArray(), write, &why))
            break;
        if (!setup.upload(work, list, Paths::standardize(setup.serverBase + u'/' + stores.at(i)), &why))
            continue;
        ++done;
    }
    if (done < stores.size() && error)
        *error = why;
    return done;
}

} // namespace TimeMachineAttributes
