#include "xattr/SVXattrWrapper.h"

#include <QFile>

#include <cerrno>
#include <sys/xattr.h>
#include <vector>

namespace {

const QString kUserPrefix = QStringLiteral("user.");
const QString kLinuxPrefix = QStringLiteral("org.solvane.linux.");

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

QString SVXattrWrapper::listName(const QString &linuxName)
{
    if (linuxName.startsWith(kUserPrefix))
        return linuxName.mid(kUserPrefix.size());
    return kLinuxPrefix + linuxName;
}

std::optional<QString> SVXattrWrapper::linuxName(const QString &listName)
{
    if (listName.isEmpty())
        return std::nullopt;
    if (!listName.startsWith(kLinuxPrefix))
        return kUserPrefix + listName;
    const QString name = listName.mid(kLinuxPrefix.size());
    if (name.startsWith(kUserPrefix) && name.size() > kUserPrefix.size())
        return name;
    if (name == QLatin1String("system.posix_acl_access") || name == QLatin1String("system.posix_acl_default"))
        return name;
    return std::nullopt;
}

QStringList SVXattrWrapper::allKeysAtPath(const QString &path, bool traverseLink)
{
    const QByteArray p = native(path);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = traverseLink ? ::listxattr(p.constData(), nullptr, 0) : ::llistxattr(p.constData(), nullptr, 0);
        if (size <= 0)
            return {};
        std::vector<char> buf(static_cast<size_t>(size));
        const ssize_t got = traverseLink ? ::listxattr(p.constData(), buf.data(), buf.size())
                                         : ::llistxattr(p.constData(), buf.data(), buf.size());
        if (got < 0 && errno == ERANGE)
            continue;   // grew in between
        if (got < 0)
            return {};
        QStringList names;
        for (ssize_t i = 0; i < got;) {
            const QByteArray name(buf.data() + i);
            i += name.size() + 1;
            if (!name.isEmpty())
                names << listName(QString::fromUtf8(name));
        }
        return names;
    }
    return {};
}

std::optional<QByteArray> SVXattrWrapper::dataForKey(const QString &key, const QString &path, bool traverseLink)
{
    // Reading maps every list name back, written or not.
    const QString name = key.startsWith(kLinuxPrefix) ? key.mid(kLinuxPrefix.size()) : kUserPrefix + key;
    const QByteArray p = native(path);
    const QByteArray n = name.toUtf8();
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = traverseLink ? ::getxattr(p.constData(), n.constData(), nullptr, 0)
                                          : ::lgetxattr(p.constData(), n.constData(), nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray value(size, '\0');
        const ssize_t got = traverseLink ? ::getxattr(p.constData(), n.constData(), value.data(), size_t(size))
                                         : ::lgetxattr(p.constData(), n.constData(), value.data(), size_t(size));
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return std::nullopt;
        value.truncate(got);
        return value;
    }
    return std::nullopt;
}

bool SVXattrWrapper::setData(const QByteArray &data, const QString &key, const QString &path, bool traverseLink)
{
    const std::optional<QString> name = linuxName(key);
    if (!name)
        return false;
    const QByteArray p = native(path);
    const QByteArray n = name->toUtf8();
    return (traverseLink ? ::setxattr(p.constData(), n.constData(), data.constData(), size_t(data.size()), 0)
                         : ::lsetxattr(p.constData(), n.constData(), data.constData(), size_t(data.size()), 0)) == 0;
}

QVariantMap SVXattrWrapper::allXattributes(const QString &path, bool traverseLink)
{
    QVariantMap attributes;
    for (const QString &key : allKeysAtPath(path, traverseLink))
        if (const std::optional<QByteArray> value = dataForKey(key, path, traverseLink))
            attributes.insert(key, *value);
    return attributes;
}

bool SVXattrWrapper::setAllXattributes(const QVariantMap &attributes, const QString &path, bool traverseLink)
{
    bool ok = true;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        ok = setData(it.value().toByteArray(), it.key(), path, traverseLink) && ok;
    return ok;
}

bool SVXattrWrapper::removeXAttribute(const QString &key, const QString &path, bool traverseLink)
{
    const std::optional<QString> name = linuxName(key);
    if (!name)
        return false;
    const QByteArray p = native(path);
    const QByteArray n = name->toUtf8();
    return (traverseLink ? ::removexattr(p.constData(), n.constData()) : ::lremovexattr(p.constData(), n.constData())) == 0;
}

bool SVXattrWrapper::isTemporaryFile(const QString &path, bool traverseLink)
{
    const QVariantMap attributes = allXattributes(path, traverseLink);
    for (const QVariant &value : attributes)
        if (QString::fromUtf8(value.toByteArray()).contains(QLatin1String("brokMACS")))
            return true;
    return false;
}
