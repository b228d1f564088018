// Every settings key the daemon's own code names is in the daemon's table.
// A key the table lacks comes back as its own name, which the caller would
// take for a path, a host or a switch: found here in the sources, and in a
// running daemon by its trace line.
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

QStringList daemonSources()
{
    QStringList files;
    QDirIterator it(sourceDir() + QStringLiteral("/src/daemon"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

QString textOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The functions that look their first argument up as a settings key: a
// one-block body that hands the parameter to the lookup.
QSet<QString> keyTakingFunctions(const QStringList &sources)
{
    static const QRegularExpression function(
        QStringLiteral(R"re(\b(\w+)\(\s*const (?:char \*|QString &|QLatin1String )(\w+)[^)]*\)\s*(?:const\s*)?\{([^{}]*)\})re"));
    QSet<QString> names{QStringLiteral("HVLocalizedString")};
    for (const QString &path : sources) {
        const QString text = textOf(path);
        for (auto it = function.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QRegularExpression passes(QStringLiteral(R"re(HVLocalizedString\(\s*(?:QLatin1String\(|QString::fromLatin1\()?%1\b)re")
                                                .arg(m.captured(2)));
            if (passes.match(m.captured(3)).hasMatch())
                names.insert(m.captured(1));
        }
    }
    return names;
}

TEST(DaemonSettingsKeys, EveryKeyTheDaemonNamesIsInItsTable)
{
    const QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(0)).toMap();
    ASSERT_GT(table.size(), 100);
    const QStringList sources = daemonSources();
    ASSERT_GT(sources.size(), 100) << sourceDir().toStdString();
    const QSet<QString> functions = keyTakingFunctions(sources);
    ASSERT_TRUE(functions.contains(QStringLiteral("userTemplate"))) << "the wrapper scan found too little";
    QStringList names(functions.cbegin(), functions.cend());
    for (QString &n : names)
        n = QRegularExpression::escape(n);
    const QRegularExpression call(QStringLiteral(R"re(\b(?:%1)\(\s*(?:QStringLiteral\(|QLatin1String\(|u)?"([A-Za-z][A-Za-z0-9_]*)")re")
                                      .arg(names.join(u'|')));
    int keys = 0;
    QStringList missing;
    for (const QString &path : sources) {
        for (auto it = call.globalMatch(textOf(path)); it.hasNext();) {
            const QString key = it.next().captured(1);
            ++keys;
            if (!table.contains(key))
                missing << key + QStringLiteral(" (") + path.section(u'/', -3) + u')';
        }
    }
    EXPECT_GT(keys, 200);
    missing.removeDuplicates();
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u'\n').toStdString();
}

TEST(DaemonSettingsKeys, AKeyTheTableLacksIsNamedOnceAsAFault)
{
    TestRoot root;
    Program::setKind(ProgramKind::Daemon);
    SettingsKeyTable::reset();
    const QString key = QStringLiteral("NoSuchSettingForThisTest");
    EXPECT_EQ(HVLocalizedString(key), key);
    HVLocalizedString(key);
    EXPECT_EQ(SettingsKeyTable::missingDaemonKeys().count(key), 1);
    EXPECT_FALSE(SettingsKeyTable::missingDaemonKeys().contains(QStringLiteral("DaemonTraceFilePath")));
    HVLocalizedString(QStringLiteral("DaemonTraceFilePath"));
    EXPECT_FALSE(SettingsKeyTable::missingDaemonKeys().contains(QStringLiteral("DaemonTraceFilePath")));
    SettingsKeyTable::reset();
}

} // namespace
