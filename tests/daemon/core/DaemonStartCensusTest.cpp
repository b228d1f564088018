// The list of the daemon's process starts against the sources: every start
// in the code the daemon is built from is in the list, and every row of
// the list is a start in the code. A new start fails here until it has its
// row (what it runs, as whom, which folders it names and who may write
// them) and goes through the start check.
#include "core/DaemonStartCensus.h"

#include "TestRoot.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

struct Site {
    QString file; // below src/
    int line = 0;
    QString text;
    QString runner; // empty: a start of its own
};

QString withoutComment(const QString &line)
{
    const qsizetype at = line.indexOf(QLatin1String("//"));
    return at < 0 ? line : line.left(at);
}

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

const QStringList kRunners{"SVCommandExcecuter", "SolvaneProcessLib", "SVRProcessLib", "SolvaneCoreOperationProcessLib"};

// Every file of the folders the daemon is built from, below src/.
QStringList sourceFiles(const QString &src)
{
    QStringList files;
    for (const char *folder : {"daemon", "common", "platform"})
        for (QDirIterator it(src + u'/' + QLatin1String(folder), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
            files << it.next().mid(src.size() + 1);
    files.sort();
    return files;
}

// The functions that hand out a process object (their return type names
// QProcess), by name, from every file.
QSet<QString> processFactories(const QString &src, const QStringList &files)
{
    static const QRegularExpression factory(
        QStringLiteral(R"((?:QProcess\s*\*|std::unique_ptr<QProcess>)\s*(?:\w+::)*(\w+)\s*\()"));
    QSet<QString> names;
    for (const QString &file : files)
        for (auto it = factory.globalMatch(readAll(src + u'/' + file)); it.hasNext();)
            names.insert(it.next().captured(1));
    return names;
}

QList<Site> startsIn(const QString &src, const QString &file, const QSet<QString> &factories)
{
    const QString text = readAll(src + u'/' + file);
    QString declarations = text;
    if (file.endsWith(QLatin1String(".cpp")))
        declarations += readAll(src + u'/' + file.chopped(4) + QStringLiteral(".h"));
    // The names that hold a process object in this file.
    QSet<QString> processes;
    static const QList<QRegularExpression> holders{
        QRegularExpression(QStringLiteral(R"(\bQProcess\s*\*?\s*&?\s*(\w+)\s*(?:[;=({,)]|$))"),
                           QRegularExpression::MultilineOption),
        QRegularExpression(QStringLiteral(R"(\b(\w+)\s*=\s*(?:new\s+QProcess\b|std::make_unique<QProcess>))")),
        QRegularExpression(QStringLiteral(R"(std::unique_ptr<QProcess>\s+(\w+))")),
    };
    for (const QRegularExpression &holder : holders)
        for (auto it = holder.globalMatch(declarations); it.hasNext();)
            processes.insert(it.next().captured(1));
    for (const QString &factory : factories) {
        const QRegularExpression assigned(QStringLiteral(R"(\b(\w+)\s*=\s*(?:\w+(?:::|\.|->))*%1\s*\()").arg(factory));
        for (auto it = assigned.globalMatch(declarations); it.hasNext();)
            processes.insert(it.next().captured(1));
    }
    for (const char *notAName : {"QProcess", "const", "ProcessError", "ExitStatus", "ProcessChannel", "NotRunning"})
        processes.remove(QLatin1String(notAName));

    static const QRegularExpression guarded(QStringLiteral(R"(ProcessStarts::start(?:Detached)?\s*\()"));
    static const QRegularExpression raw(QStringLiteral(
        R"((?<!ProcessStarts::)startDetached\s*\(|(?<![\w:])(?:::)?fork\s*\(\s*\)|\bvfork\s*\(|\bposix_spawnp?\s*\(|\bexec[lv]p?e?\s*\(|(?<![\w:.>])system\s*\(|(?<![\w:])(?:std)?::system\s*\(|(?<![\w:.>])popen\s*\()"));
    QStringList started;
    for (const QString &name : std::as_const(processes))
        started << QRegularExpression::escape(name);
    const QRegularExpression startOf(
        started.isEmpty() ? QStringLiteral("(?!)") : QStringLiteral(R"(\b(?:%1)\s*(?:\.|->)\s*start\s*\()").arg(started.join(u'|')));
    static QList<QPair<QString, QRegularExpression>> made;
    if (made.isEmpty())
        for (const QString &runner : kRunners)
            made.append({runner, QRegularExpression(QStringLiteral(R"((?:^|[^\w:>*&])%1\s+\w+\s*[;({]|new\s+%1\s*\(|make_(?:unique|shared)<%1>)")
                                                        .arg(runner))});

    QList<Site> sites;
    const QStringList lines = text.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString code = withoutComment(lines.at(i));
        if (guarded.match(code).hasMatch() || raw.match(code).hasMatch() || startOf.match(code).hasMatch())
            sites.append({file, i + 1, code.trimmed(), QString()});
        for (const auto &[runner, pattern] : std::as_const(made))
            if (pattern.match(code).hasMatch() && !code.contains(runner + QStringLiteral("::")))
                sites.append({file, i + 1, code.trimmed(), runner});
    }
    return sites;
}

TEST(DaemonStartCensus, EveryStartInTheSourcesHasItsRowAndEveryRowItsStart)
{
    const QString src = sourceDir() + QStringLiteral("/src");
    ASSERT_TRUE(QFileInfo(src + "/daemon/core/DaemonStartCensus.cpp").isFile()) << src.toStdString();
    const QStringList files = sourceFiles(src);
    const QSet<QString> factories = processFactories(src, files);

    // (file, runner) -> the starts found / the rows listed.
    QHash<QPair<QString, QString>, QList<Site>> found;
    for (const QString &file : files) {
        // The check itself, and this list.
        if (file.startsWith(QLatin1String("platform/ProcessStarts.")) || file.startsWith(QLatin1String("daemon/core/DaemonStartCensus")))
            continue;
        for (const Site &site : startsIn(src, file, factories))
            found[{site.file, site.runner}].append(site);
    }
    QHash<QPair<QString, QString>, int> listed;
    for (const DaemonStartCensus::Start &s : DaemonStartCensus::table())
        ++listed[{QLatin1String(s.file), QLatin1String(s.runner)}];

    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        QStringList where;
        for (const Site &site : it.value())
            where << QStringLiteral("src/%1:%2: %3").arg(site.file).arg(site.line).arg(site.text);
        EXPECT_EQ(listed.value(it.key()), it.value().size())
            << (it.key().second.isEmpty() ? "starts" : "uses of " + it.key().second.toStdString())
            << " not as the list of the daemon's starts holds them:\n"
            << where.join('\n').toStdString();
    }
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        EXPECT_TRUE(found.contains(it.key())) << "listed, not in the code: src/" << it.key().first.toStdString() << " "
                                              << it.key().second.toStdString();
}

TEST(DaemonStartCensus, EachRowSaysWhoRunsItWhatItNamesAndHowItIsChecked)
{
    const QString src = sourceDir() + QStringLiteral("/src");
    for (const DaemonStartCensus::Start &s : DaemonStartCensus::table()) {
        const QString check = QString::fromUtf8(s.check);
        for (const char *field : {s.purpose, s.program, s.runsAs, s.names})
            EXPECT_GT(std::strlen(field), 0u) << s.file << " " << s.purpose;
        if (check.startsWith(QLatin1String("ProcessStarts::"))) {
            // A start of its own passes the check in its file, or in the
            // one named.
            const qsizetype in = check.indexOf(QLatin1String(" in "));
            const QString call = in < 0 ? check : check.left(in);
            const QString file = in < 0 ? QLatin1String(s.file) : check.mid(in + 4);
            EXPECT_TRUE(readAll(src + u'/' + file).contains(call + u'(')) << s.file << " " << s.purpose << " has no " << s.check;
        }
        else if (check == QLatin1String("runner"))
            EXPECT_TRUE(*s.runner) << s.file << " " << s.purpose;
        else
            // Only a child that runs no program goes unchecked.
            EXPECT_TRUE(check.startsWith(QLatin1String("none: runs no program"))) << s.file << " " << s.purpose;
    }
    // The runners check every start they make.
    for (const char *runner : {"common/processes/SVCommandExcecuter.cpp", "common/processes/SolvaneProcessLib.cpp",
                               "common/processes/SVRProcessLib.cpp", "daemon/operations/SolvaneCoreOperationProcessLib.cpp"})
        EXPECT_TRUE(readAll(src + u'/' + QLatin1String(runner)).contains(QLatin1String("ProcessStarts::"))) << runner;
    EXPECT_TRUE(DaemonStartCensus::markdown().count(u'\n') == DaemonStartCensus::table().size() + 2);
}

} // namespace
