/*
 * Turns one filled-in set of pieces into the argument list for a backup or restore run, and turns
 * such a list into a line for the trace. The pieces are first prepared as whole arguments, then a
 * switch on the run kind puts them in that kind's order, and a last pass drops those left empty. A
 * conditional argument can therefore stand in its place in a list as an empty string. Nothing is
 * kept between calls.
 */
#include "older/OlderEngineCommandLine.h"

namespace {

// Nothing is put between "home" and the path, so the path brings its own "/": user "Bob", server
// "s1" and path "/docs" give "bob@s1::home/docs". The values go in with a single arg call, so a
// "%1" inside a name is not replaced in turn.
QString remote(const OlderEngineCommandLine::Pieces &p, const QString &path)
{
    return QStringLiteral("%1@%2::home%3").arg(p.user.toLower(), p.server, path);
}

} // namespace

QStringList OlderEngineCommandLine::arguments(const Pieces &p)
{
    using R = Run;
    const QString out = QStringLiteral("--o=") + p.outFile;
    const QString err = QStringLiteral("--e=") + p.errorFile;
    const QString bw = QStringLiteral("--bw-file=") + p.bandwidthFile;
    const QString proxy = p.proxyArgument;
    const QString port = QStringLiteral("--port=") + p.port;
    const QString pvt = QStringLiteral("--pvt-key=") + p.privateKeyFile;
    const QString pwd = QStringLiteral("--password-file=") + p.passwordFile;
    const QString defLocal = p.checksumsValid ? QStringLiteral("--def-local=%1").arg(p.defaultKey ? 1 : 0) : QString();
    const QString cancel = QStringLiteral("--chk-cancel=") + p.cancelFile;
    const QString temp = QStringLiteral("--temp=") + p.tempFolder;
    const QString list = QStringLiteral("--files-from=") + p.inputList;
    const QString pdestBackup = QStringLiteral("--portable-dest=%1/").arg(p.destination);
    const QString pdestRestore = QStringLiteral("--portable-dest=%1/").arg(p.localRestorePath);
    // The root marker wins over a folder that is also set: the folder becomes "/" and the run gets
    // "--no-relative". An empty folder without the marker gives "/" too, but keeps "--relative".
    const QString folder = p.restoreFolder.isEmpty() || p.restoreRootMarker ? QStringLiteral("/") : p.restoreFolder;
    const QString rel = p.restoreRootMarker ? QStringLiteral("--no-relative") : QStringLiteral("--relative");
    const QString device = QStringLiteral("--device-id=") + p.deviceId;
    const QString nick = QStringLiteral("--nick-name=") + p.nickName;
    // A dedup restore lands in a subfolder named by the nickname: "/r" and "pc" give "/r/pc/". The
    // OnlineRestore case passes restoreTarget itself instead.
    const QString target =
        p.dedup ? QStringLiteral("%1/%2/").arg(p.restoreTarget, p.nickName) : p.restoreTarget;
    // Used by the local backup alone, which has no "--chk-cancel=" for dedup; the local restore
    // passes it either way.
    const QString localCancel = p.dedup ? QString() : cancel;

    QStringList a;
    // The job runner's online destination names its folder with the
    // closing "/" (the module's top alone for a deduplicating account).
    const QString closing = p.runnerLine ? QStringLiteral("/") : QString();
    auto onlineBackupEnding = [&] {
        if (!p.dedup) {
            // The closing "/" is never doubled: for the job runner "/a" and "/a/" both end in
            // "home/a/", while elsewhere "/a" stays as it is.
            a << remote(p, p.destination.endsWith(u'/') ? p.destination : p.destination + closing);
            return;
        }
        // The destination path plays no part in a dedup line; the nickname and device id follow
        // the remote instead.
        a << QStringLiteral("%1@%2::home%3").arg(p.user.toLower(), p.server, closing);
        if (p.seekId)
            a << QStringLiteral("--seekid");
        a << nick << device;
    };
    switch (p.run) {
    case R::OnlineBackup:
        if (p.runnerLine) {
            // This list serves first start and restart alike, as restart is not looked at once
            // runnerLine is set.
            a << p.executable << out << err << "--relative" << "--add-progress" << "--xml-output"
              << (p.ownKey ? QStringLiteral("--encode") : QString()) << "--timeout=900" << temp << port << bw << proxy
              << (p.defaultKey ? QString() : pvt) << pwd << cancel << list << p.sourceRoot;
        } else if (!p.restart)
            a << p.executable << out << err << bw << proxy << "--relative" << "--add-progress" << "--xml-output"
              << "--encode" << "--timeout=900" << temp << port << pvt << pwd << cancel << list << p.sourceRoot;
        else
            a << p.executable << out << err << "--relative" << "--add-progress" << "--xml-output" << "--encode"
              << "--timeout=900" << port << bw << proxy << pvt << pwd << cancel << temp << list << p.sourceRoot;
        onlineBackupEnding();
        break;
    case R::LocalBackup:
        // The two forms differ in more than order: the launch form names "/" and no timeout, the
        // restart form names sourceRoot and "--timeout=900". With relaunchAsLaunch set, sourceRoot
        // is therefore ignored.
        if (!p.restart || p.relaunchAsLaunch)
            a << p.executable << out << err << bw << proxy << defLocal << "--relative" << "--no-versions" << "--encode"
              << "--enc-opt" << "--add-progress" << "--xml-output" << "--portable" << pdestBackup << temp << port << pvt
              << pwd << localCancel << list << "/";
        else
            a << p.executable << out << err << defLocal << "--encode" << "--relative" << "--no-versions" << "--portable"
              << "--enc-opt" << pdestBackup << "--add-progress" << "--xml-output" << "--timeout=900" << port << bw
              << proxy << pvt << pwd << localCancel << temp << list << p.sourceRoot;
        a << remote(p, p.destination);
        break;
    case R::OnlineRestore:
        // Both lists hold the same arguments; only "--type" and "--add-progress" change places.
        if (!p.restart || p.relaunchAsLaunch)
            a << p.executable << out << err << rel << "--type" << "--add-progress" << "--xml-output" << "--encode" << temp
              << port << "--timeout=900" << proxy << pvt << pwd << cancel << list;
        else
            a << p.executable << out << err << rel << "--add-progress" << "--type" << "--xml-output" << "--encode" << temp
              << port << "--timeout=900" << proxy << pvt << pwd << cancel << list;
        a << remote(p, QStringLiteral("/") + folder) << p.restoreTarget;
        break;
    case R::DedupOnlineRestore:
        a << p.executable << "--xml-output" << out << err << port << "--add-progress" << "--encode" << pvt << pwd;
        // Search results may come from the trash: the first start looks
        // there too; a restart names the trash only for a trash restore.
        if (p.trash || (p.searchRestore && !p.restart))
            a << "--trash";
        a << temp << device << "--type" << cancel << list << remote(p, QStringLiteral("/") + folder) << target;
        break;
    case R::VersionRestore:
        // restoreFolder and the root marker have no effect on this run: it is always
        // "--no-relative" and its remote is the bare "home/".
        a << p.executable << "--no-relative";
        if (p.dedup && p.trash)
            a << "--trash";
        a << "--add-progress" << "--xml-output" << "--encode" << QStringLiteral("--errlog-from=") + p.errorLogFile << temp << port
          << "--timeout=900" << proxy << pwd << pvt << out << err;
        if (p.dedup)
            a << device;
        a << cancel << list << QStringLiteral("%1@%2::home/").arg(p.user.toLower(), p.server) << target;
        break;
    case R::LocalRestore:
        a << p.executable << out << err << rel << defLocal;
        // The trash flag of a dedup restore from search results is added
        // only when the engine is started again.
        if (p.restart && p.dedup && p.searchRestore)
            a << "--trash";
        // The path and folder are joined without a separator: "/m" and "/docs" give "home/m/docs",
        // so the folder needs its leading "/".
        a << "--encode" << "--enc-opt" << "--mask-name" << "--portable" << pdestRestore << "--add-progress"
          << "--xml-output" << temp << port << "--timeout=900" << proxy << pvt << pwd << cancel << list
          << remote(p, p.localRestorePath + folder) << target;
        break;
    }
    // A version restore names its proxy always, "--proxy=" when there is
    // none, as its search does; the other runs leave an empty one out.
    if (p.run != R::VersionRestore)
        a.removeAll(QStringLiteral("--proxy="));
    // This has to come after the whole list is built, since the optional pieces above rely on it.
    // It also drops an empty proxyArgument, so a version restore shows "--proxy=" only when the
    // caller passed that text.
    a.removeAll(QString());
    return a;
}

// Matching is by prefix, so an option and its value must be one argument, as the lists above build
// them. Arguments with spaces are not quoted, so the line cannot be split back reliably.
QString OlderEngineCommandLine::traced(const QStringList &arguments)
{
    QStringList shown;
    for (const QString &argument : arguments)
        if (!argument.startsWith(QLatin1String("--pvt-key=")) && !argument.startsWith(QLatin1String("--password-file="))
            && !argument.startsWith(QLatin1String("--proxy=")))
            shown << argument;
    return shown.join(u' ');
}
