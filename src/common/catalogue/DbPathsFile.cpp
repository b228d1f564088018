#include "DbPathsFile.h"

#include "logs/LogNode.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <fcntl.h>

namespace DbPathsFile {

namespace {

QString normalisedCatalogueName(QString dbPath)
{
    static const QString oldSuffix = QStringLiteral("_Dedup.hvenc");
    if (dbPath.endsWith(oldSuffix))
        dbPath = dbPath.left(dbPath.size() - oldSuffix.size()) + QStringLiteral(".hvenc");
    return dbPath;
}

} // namespace

QString pathForCatalogueFolder(const QString &catalogueFolder)
{
    return QFileInfo(QDir::cleanPath(catalogueFolder)).path() + QStringLiteral("/dbpaths.xml");
}

QList<Entry> parse(const QByteArray &document, bool *ok)
{
    // Line by line, each line on its own: a damaged line costs only its own
    // entry, never the entries written after it. A line that holds the
    // whole list (one writer lays it out so) is a document by itself.
    QList<Entry> out;
    bool allRead = true;
    for (const QByteArray &line : document.split('\n')) {
        if (line.trimmed().isEmpty() || line.trimmed() == "</dbpaths>")
            continue;
        QList<Entry> found;
        QXmlStreamReader xml(line);
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("dbpathinfo"))
                continue;
            const QXmlStreamAttributes a = xml.attributes();
            if (!a.hasAttribute(QLatin1String("serverroot")))
                continue;
            found << Entry{a.value(QLatin1String("serverroot")).toString(), a.value(QLatin1String("deviceid")).toString(),
                           a.value(QLatin1String("dbpath")).toString(), a.value(QLatin1String("nickname")).toString()};
        }
        // The list's opening line is left open by design; any other fault
        // drops the line.
        if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
            allRead = false;
            continue;
        }
        out << found;
    }
    if (ok)
        *ok = allRead;
    return out;
}

QList<Entry> read(const QString &path, bool *ok)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = !f.exists();
        return {};
    }
    return parse(f.readAll(), ok);
}

QList<Entry> readOnDrive(const QString &drive, const QString &path)
{
    const SafeFs::Fd folder = SafeFs::openFolder(drive, QFileInfo(path).path());
    if (!folder.valid())
        return {};
    SafeFs::Fd file = SafeFs::openFileAt(folder.get(), QFileInfo(path).fileName(), O_RDONLY, 0);
    QFile f;
    if (!file.valid() || !f.open(file.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return {};
    return parse(f.readAll());
}

static QString attributeText(const QString &value)
{
    // Escaped so that a value can neither end its attribute nor break its
    // element's line.
    return OperationLogDayFile::escaped(value)
        .replace(u'\n', QLatin1String("&#10;"))
        .replace(u'\t', QLatin1String("&#9;"));
}

QString keptEntriesText(const QList<Entry> &entries)
{
    QString text = QStringLiteral("<dbpaths> \n");
    for (const Entry &e : entries)
        text = QStringLiteral("%1 \n <dbpathinfo serverroot=\"%2\" deviceid=\"%3\" dbpath=\"%4\" nickname=\"%5\"  />\n ")
                   .arg(text, attributeText(e.serverRoot), attributeText(e.deviceId), attributeText(e.dbPath),
                        attributeText(e.nickname));
    return text;
}

QByteArray format(const QList<Entry> &entries)
{
    // The layout older readers expect: one element a line, the last entry
    // (the account just recorded) closing the list.
    if (entries.isEmpty())
        return QByteArrayLiteral("<dbpaths> \n </dbpaths> ");
    const Entry &last = entries.last();
    return QStringLiteral("%1 \n  <dbpathinfo  serverroot=\"%2\" deviceid=\"%3\" dbpath=\"%4\" nickname=\"%5\"  />\n </dbpaths> ")
        .arg(keptEntriesText(entries.mid(0, entries.size() - 1)), attributeText(last.serverRoot),
             attributeText(last.deviceId), attributeText(last.dbPath), attributeText(last.nickname))
        .toUtf8();
}

QList<QPair<QString, QString>> devicesOf(const QList<Entry> &entries)
{
    QList<QPair<QString, QString>> out;
    for (const Entry &e : entries)
        if (!e.nickname.isEmpty())
            out.append({e.serverRoot, e.nickname});
    return out;
}

QString deviceCatalogueFolder(const QString &catalogueFolder, const QString &serverRoot)
{
    if (catalogueFolder.isEmpty() || !Paths::isSafeName(serverRoot))
        return QString();
    return QFileInfo(QDir::cleanPath(catalogueFolder)).path() + QStringLiteral("/LDBNEW/") + serverRoot + u'/';
}

std::optional<QString> innerDeviceId(const QString &storedId)
{
    if (storedId.size() <= 8)
        return std::nullopt;
    return storedId.mid(4, storedId.size() - 8);
}

QList<Entry> withAccount(const QList<Entry> &entries, const QString &serverRoot, const QString &deviceId,
                         const QString &userName, const QString &nickname)
{
    QList<Entry> out;
    for (const Entry &e : entries) {
        if (e.serverRoot != serverRoot)
            out << Entry{e.serverRoot, e.deviceId, normalisedCatalogueName(e.dbPath), e.nickname};
    }
    const QString dbPath = QDir::cleanPath(QStringLiteral("/LDBNEW/%1/%2.hvenc").arg(serverRoot, userName));
    out << Entry{serverRoot, deviceId, normalisedCatalogueName(dbPath), nickname};
    return out;
}

bool recordAccount(const QString &path, const QString &serverRoot, const QString &storedDeviceId,
                   const QString &userName, const QString &computerFolder, QString *error)
{
    const std::optional<QString> device = innerDeviceId(storedDeviceId);
    if (!device) {
        if (error)
            *error = QStringLiteral("the device id is too short");
        return false;
    }
    // A list that is there but cannot be read holds other accounts'
    // entries: rewriting it from nothing would lose them.
    bool readable = true;
    const QList<Entry> old = read(path, &readable);
    if (!readable && !QFile(path).open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1 cannot be read").arg(path);
        return false;
    }
    const QList<Entry> entries = withAccount(old, serverRoot, *device, userName,
                                             computerFolder.startsWith(u'/') ? computerFolder.mid(1) : computerFolder);
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot make %1").arg(folder);
        return false;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther);
    AtomicFile::Options options;
    options.mode = 0644;
    return AtomicFile::write(path, format(entries), options, error);
}

bool recordAccountOnDrive(const QString &drive, const QString &path, const QString &serverRoot, const QString &deviceId,
                          const QString &userName, const QString &nickname, mode_t folderMode,
                          std::optional<uid_t> folderOwner, QByteArray *written, QString *error)
{
    SafeFs::FolderOptions options;
    options.mode = folderMode;
    options.owner = folderOwner;
    QString why;
    const SafeFs::Fd folder = SafeFs::makeFolders(drive, QFileInfo(path).path(), options, &why);
    if (!folder.valid()) {
        if (error)
            *error = why;
        return false;
    }
    // The entries there now, read as one document (values unescaped, every
    // element counted however the writer laid them out), never through a
    // link on the drive.
    QList<Entry> entries;
    SafeFs::Fd existing = SafeFs::openFileAt(folder.get(), QFileInfo(path).fileName(), O_RDONLY, 0);
    QFile old;
    if (existing.valid() && old.open(existing.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        entries = parse(old.readAll());
    const QByteArray text = format(withAccount(entries, serverRoot, deviceId, userName, nickname));
    if (written)
        *written = text;
    AtomicFile::Options fileOptions;
    fileOptions.trustedBase = drive;
    // Readable by the application, which records its account in the same
    // list when the drive is chosen.
    fileOptions.mode = 0644;
    return AtomicFile::write(path, text, fileOptions, error);
}

} // namespace DbPathsFile
