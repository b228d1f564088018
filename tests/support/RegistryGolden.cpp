/*
 * Builds marker tables and compares lines of text with stored golden files, which are found
 * through sourceDir().
 */
#include "RegistryGolden.h"

#include "TestRoot.h"
#include "platform/PropertyList.h"

#include <QFile>

QString writeMarkerTable(const QString &rootPath, const QStringList &keys, const QString &templ)
{
    QVariantMap table;
    // arg() fills only the numbered place and leaves "%@" alone: key "A" gives "/T/A/%@/%@" with
    // the default template.
    for (const QString &k : keys)
        table.insert(k, templ.arg(k));
    const QString path = rootPath + QStringLiteral("/marker-table.plist");
    PropertyList::writeFile(path, table);
    return path;
}

QString compareWithGolden(const QString &relativePath, const QStringList &lines)
{
    const QString path = sourceDir() + QStringLiteral("/tests/") + relativePath;
    const QByteArray produced = lines.join(QLatin1Char('\n')).toUtf8() + '\n';
    if (qEnvironmentVariable("SOLVANE_UPDATE_GOLDEN") == QLatin1String("1")) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(produced);
        return QString();
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("golden file missing: ") + path;
    // Skipping empty parts drops the piece after the final newline, which would otherwise count as
    // an extra line.
    const QStringList expected = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString diff;
    for (qsizetype i = 0; i < qMax(expected.size(), lines.size()); ++i) {
        const QString e = i < expected.size() ? expected[i] : QStringLiteral("<none>");
        const QString g = i < lines.size() ? lines[i] : QStringLiteral("<none>");
        // The two texts go in through one arg() call, so a "%3" inside the expected text is not
        // itself replaced.
        if (e != g)
            diff += QStringLiteral("line %1\n  expected: %2\n  got:      %3\n").arg(i + 1).arg(e, g);
    }
    return diff;
}

QStringList builtInTableKeys(const QString &program)
{
    QFile f(QStringLiteral(":/settings/%1/Localizable.plist").arg(program));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return PropertyList::fromData(f.readAll()).toMap().keys();
}
