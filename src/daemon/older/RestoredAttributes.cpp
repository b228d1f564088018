/*
 * Both ends of one exchange between two processes: reapply() starts this same program again,
 * writes one JSON object to its standard input and waits, while helperMain() in that child parses
 * the object and hands it to RestoreXattrs. The keys "destination", "paths" and "kind" are the
 * whole contract, so a change to one end needs the same change at the other. The result travels
 * back only as an exit status; the child's error output is forwarded to the parent's own.
 */
#include "older/RestoredAttributes.h"

#include "platform/ProcessStarts.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <unistd.h>

namespace RestoredAttributes {

namespace {

// These names are matched again in helperMain(): a new kind has to be added in both places, since
// a name unknown there runs as OnlineVorn.
QString nameOf(RestoreXattrs::Kind kind)
{
    switch (kind) {
    case RestoreXattrs::Kind::OnlineVorn: return QStringLiteral("OnlineVorn");
    case RestoreXattrs::Kind::LocalVorn: return QStringLiteral("LocalVorn");
    case RestoreXattrs::Kind::Classic: return QStringLiteral("Classic");
    }
    return QString();
}

} // namespace

int helperMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return 2;
    const QJsonObject request = QJsonDocument::fromJson(input.readAll()).object();
    const QString destination = request.value(QStringLiteral("destination")).toString();
    const QString kind = request.value(QStringLiteral("kind")).toString();
    // Input that is not a JSON object ends here too: it parses to an empty object, whose
    // destination is an empty string.
    if (!destination.startsWith(u'/'))
        return 2;
    QStringList paths;
    for (const QJsonValue &path : request.value(QStringLiteral("paths")).toArray())
        paths << path.toString();
    RestoreXattrs(destination).searchXattributesIn(paths, kind == QLatin1String("LocalVorn") ? RestoreXattrs::Kind::LocalVorn
                                                          : kind == QLatin1String("Classic")  ? RestoreXattrs::Kind::Classic
                                                                                               : RestoreXattrs::Kind::OnlineVorn);
    return 0;
}

bool reapply(const std::optional<Processes::Identity> &identity, const QString &destination, const QStringList &paths,
             RestoreXattrs::Kind kind, QString *error)
{
    QProcess helper;
    helper.setProgram(QCoreApplication::applicationFilePath());
    helper.setArguments({QString::fromLatin1(kHelperArgument)});
    helper.setWorkingDirectory(QStringLiteral("/"));
    // With an effective uid of 0, an identity of uid 1000 gives true; no identity, or one of uid
    // 0, leaves the child's ids as they are.
    const bool asUser = identity && identity->uid != ::geteuid();
    helper.setProcessEnvironment(Processes::childEnvironment(identity));
    if (asUser)
        helper.setChildProcessModifier([user = *identity] {
            // Runs in the child before the program is executed; _exit() skips the exit handlers
            // and buffers copied from the parent.
            if (!Processes::takeOnIdentityInChild(user))
                ::_exit(126);
        });
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!ProcessStarts::start(QStringLiteral("restored attributes"), helper, asUser, error))
        return false;
    if (!helper.waitForStarted(10000)) {
        *error = helper.errorString();
        return false;
    }
    QJsonObject request{{QStringLiteral("destination"), destination},
                        {QStringLiteral("paths"), QJsonArray::fromStringList(paths)},
                        {QStringLiteral("kind"), nameOf(kind)}};
    helper.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    // The helper reads until end of input, so without this close it would wait until the timeout.
    helper.closeWriteChannel();
    // Blocks the caller for up to two minutes, after up to ten seconds for the start.
    if (!helper.waitForFinished(120000)) {
        helper.kill();
        helper.waitForFinished(5000);
        *error = QStringLiteral("it did not finish in time");
        return false;
    }
    if (helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0) {
        *error = QStringLiteral("it ended with status %1").arg(helper.exitCode());
        return false;
    }
    return true;
}

} // namespace RestoredAttributes
