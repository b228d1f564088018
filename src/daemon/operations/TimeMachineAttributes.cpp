#include "operations/TimeMachineAttributes.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace TimeMachineAttributes {

namespace {

bool isRealFolder(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The extended attributes of path itself (a link's own, never its target's).
QVariantMap attributesOf(const QString &path)
{
    QVariantMap out;
    const QByteArray name = QFile::encodeName(path);
    const ssize_t size = ::llistxattr(name.constData(), nullptr, 0);
    if (size <= 0)
        return out;
    QByteArray names(size, '\0');
    const ssize_t got = ::llistxattr(name.constData(), names.data(), size_t(names.size()));
    if (got <= 0)
        return out;
    names.truncate(got);
    for (const QByteArray &attribute : names.split('\0')) {
        if (attribute.isEmpty())
            continue;
        const ssize_t length = ::lgetxattr(name.constData(), attribute.constData(), nullptr, 0);
        if (length < 0)
            continue;
        QByteArray value(length, '\0');
        const ssize_t read = ::lgetxattr(name.constData(), attribute.constData(), value.data(), size_t(value.size()));
        if (read < 0)
            continue;
        value.truncate(read);
        out.insert(QString::fromUtf8(attribute), value);
    }
    return out;
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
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

bool storeAttributeLists(const QString &store, const QString &work, QString *error)
{
    for (const QString &item : entriesOf(store)) {
        const QString path = store + u'/' + item;
        QVariantMap list{{item, attributesOf(path)}};
        if (isRealFolder(path))
            for (const QString &child : entriesOf(path))
                list.insert(child, attributesOf(path + u'/' + child));
        if (!PropertyList::writeFile(QStringLiteral("%1/.__%2.idxlist").arg(work, item), list, PropertyList::Format::Xml,
                                     AtomicFile::Options{}, error))
            return false;
    }
    return true;
}

int backUp(const Setup &setup, QString *error)
{
    const QStringList stores = storesOfSet(setup.set);
    if (stores.isEmpty())
        return 0;
    QString why;
    if (!SafeFs::removeTree(setup.workBase, setup.workArea, &why)) {
        if (error)
            *error = why;
        return 0;
    }
    int done = 0;
    QString work = setup.workArea + u'/';
    for (qsizetype i = 0; i < stores.size(); ++i) {
        // Each store's working folder is named after the one before it.
        work += QString::number(i + 1);
        SafeFs::FolderOptions options;
        options.mode = 0700;
        if (!SafeFs::makeFolders(setup.workBase, work, options, &why).valid() || !storeAttributeLists(stores.at(i), work, &why))
            break;
        const QString target = Paths::standardize(setup.destination + u'/' + stores.at(i));
        SafeFs::FolderOptions targetOptions;
        targetOptions.mode = 0700;
        targetOptions.owner = setup.owner;
        targetOptions.onlyNew = true;
        if (!SafeFs::makeFolders(setup.drive, target, targetOptions, &why).valid())
            break;
        bool copied = true;
        for (const QString &list : QDir(work).entryList({QStringLiteral(".__*.idxlist")}, QDir::Files | QDir::Hidden)) {
            QFile in(work + u'/' + list);
            AtomicFile::Options write;
            write.owner = setup.owner;
            write.trustedBase = setup.drive;
            if (!in.open(QIODevice::ReadOnly) || !AtomicFile::write(target + u'/' + list, in.readAll(), write, &why)) {
                copied = false;
                break;
            }
        }
        if (!copied)
            break;
        ++done;
    }
    if (done < stores.size() && error)
        *error = why;
    return done;
}

} // namespace TimeMachineAttributes
