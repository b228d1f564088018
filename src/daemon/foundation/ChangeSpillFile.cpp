#include "foundation/ChangeSpillFile.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace ChangeSpillFile {

QString pathFor(const QString &user)
{
    return Paths::rooted(FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("CDPTempFile")), {user}));
}

bool append(const QString &path, const QStringList &paths, QString *error)
{
    QDir().mkpath(QFileInfo(path).path());
    QByteArray bytes;
    {
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly))
            bytes = existing.readAll();
    }
    for (const QString &p : paths)
        bytes += p.toUtf8() + '\0';
    AtomicFile::Options options;
    options.mode = 0600;
    return AtomicFile::write(path, bytes, options, error);
}

Contents read(const QString &path)
{
    Contents c;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return c;
    c.found = true;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    c.text = !decoder.hasError();
    c.entries = text.split(QChar(u'\0'), Qt::SkipEmptyParts);
    return c;
}

} // namespace ChangeSpillFile
