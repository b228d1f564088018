// The older engine driver's argument lists, as whole lists, and their trace.
#include "older/OlderEngineCommandLine.h"

#include <gtest/gtest.h>

namespace {

using CL = OlderEngineCommandLine;

// Gives each case the same filled-in starting point, so a case states just what it changes. Flags
// not set here, such as dedup, seekId and trash, keep the defaults of CL::Pieces; a changed
// default there can therefore alter many expected lines at once.
CL::Pieces pieces(CL::Run run, bool restart)
{
    CL::Pieces p;
    p.run = run;
    // For a plain local backup a restart means another option order plus --timeout=900. With
    // relaunchAsLaunch set, the same restart is expected to give exactly the first start's line.
    p.restart = restart;
    p.executable = "/x/svvorn";
    p.outFile = "/op/OutData_12.txt";
    p.errorFile = "/op/ErrorData_12.txt";
    p.bandwidthFile = "/op/bw";
    // This piece is the whole argument, option name included, not just its value. Without a proxy
    // it is "--proxy=", which the backup lines leave out and the version restore passes on as it
    // stands.
    p.proxyArgument = "--proxy=u:secret@proxy:8080";
    p.port = "873";
    p.privateKeyFile = "/op/key";
    p.passwordFile = "/op/pwd";
    p.cancelFile = "/op/cancel";
    p.tempFolder = "/op/tmp";
    p.inputList = "/op/SourceA";
    p.user = "A@Example.com";
    p.server = "srv";
    // A local backup uses this twice: with a slash added in --portable-dest, and without one right
    // after "srv::home". The online backups of dedup accounts leave it out even though it is set.
    p.destination = "/media/t/SolvaneLocal/a@example.com/mpc";
    // The last argument of the online and version restores. For a dedup account the nickname is
    // added as a folder, so /home/a/out becomes /home/a/out/nick/; otherwise it stays as it is.
    p.restoreTarget = "/home/a/out";
    // The local restore takes its --portable-dest and its remote path from here instead of from
    // destination, each with one slash added at the end.
    p.localRestorePath = "/media/t/SolvaneLocal/a@example.com";
    p.deviceId = "dev";
    p.nickName = "nick";
    return p;
}

// Comparing the whole joined line catches a missing, added or moved option alike, and an empty
// argument would show as two spaces in a row. A change to the order for one run kind must be
// matched in the cases of that kind.
TEST(OlderEngineCommandLine, EachRunKindAtFirstStartAndRestart)
{
    struct Case {
        const char *what;
        CL::Pieces pieces;
        QString expected;
    };
    // Takes the pieces by value, so a change stays within its own case. The second parameter is
    // auto because every lambda passed in has a type of its own.
    auto with = [](CL::Pieces p, auto change) {
        change(p);
        return p;
    };
    // Whole arguments separated by single spaces, split again in the loop below, so none of them
    // may contain a space. They must match the values set in pieces(), or the trace check would
    // look for text that cannot occur.
    const QString secrets = "--proxy=u:secret@proxy:8080 --pvt-key=/op/key --password-file=/op/pwd";
    const Case cases[] = {
        {"local backup", pieces(CL::Run::LocalBackup, false),
         "/x/svvorn --o=/op/OutData_12.txt --e=/op/ErrorData_12.txt --bw-file=/op/bw --proxy=u:secret@proxy:8080 "
         "--def-local=0 --relative --no-versions --encode --enc-opt --add-progress --xml-output --portable "
         "--portable-dest=/media/t/SolvaneLocal/a@example.com/mpc/ --temp=/op/tmp --port=873 --pvt-key=/op/key "
         "--password-file=/op/pwd --chk-cancel=/op/cancel --files-from=/op/SourceA / "
         "a@example.com@srv::home/media/t/SolvaneLocal/a@example.com/mpc"},
        {"local backup restart", pieces(CL::Run::LocalBackup, true),
         "/x/svvorn --o=/op/OutData_12.txt --e=/op/ErrorData_12.txt --def-local=0 --encode --relative --no-versions "
         "--portable --enc-opt --portable-dest=/media/t/SolvaneLocal/a@example.com/mpc/ --add-progress --xml-output "
         "--timeout=900 --port=873 --bw-file=/op/bw --proxy=u:secret@proxy:8080 --pvt-key=/op/key "
         "--password-file=/op/pwd --chk-cancel=/op/cancel --temp=/op/tmp --files-from=/op/SourceA / "
         "a@example.com@srv::home/media/t/SolvaneLocal/a@example.com/mpc"},
        {"local backup of a dedup account, checksums invalid, no proxy",
         with(pieces(CL::Run::LocalBackup, false),
              [](CL::Pieces &p) {
                  // Against the first case, this line lacks --def-local=0 and --chk-cancel. Dedup
                  // alone does not drop --chk-cancel, since the online dedup backup below keeps
                  // it.
                  p.dedup = true;
                  p.checksumsValid = false;
                  // An option name with no value stands for no proxy; the expected line has no
                  // --proxy at all.
                  p.proxyArgument = "--proxy=";
              }),
         "/x/svvorn --o=/op/OutData_12.txt --e=/op/ErrorData_12.txt --bw-file=/op/bw --relative --no-versions "
         "--encode --enc-opt --add-progress --xml-output --portable "
         "--portable-dest=/media/t/SolvaneLocal/a@example.com/mpc/ --temp=/op/tmp --port=873 --pvt-key=/op/key "
         "--password-file=/op/pwd --files-from=/op/SourceA / "
         "a@example.com@srv::home/media/t/SolvaneLocal/a@example.com/mpc"},
        {"online backup of a dedup account with seek",
         with(pieces(CL::Run::OnlineBackup, false),
              [](CL::Pieces &p) {
                  // The remote path ends at "srv::home", without the destination that pieces()
                  // filled in.
                  p.dedup = true;
                  // Adds --seekid, --nick-name and --device-id at the very end, after the remote
                  // path.
                  p.seekId = true;
              }),
         "/x/svvorn --o=/op/OutData_12.txt --e=/op/ErrorData_12.txt --bw-file=/op/bw --proxy=u:secret@proxy:8080 "
         "--relative --add-progress --xml-output --encode --timeout=900 --temp=/op/tmp --port=873 --pvt-key=/op/key "
         "--password-file=/op/pwd --chk-cancel=/op/cancel --files-from=/op/SourceA / a@example.com@srv::home "
         "--seekid --nick-name=nick --device-id=dev"},
        // The job runner's own online line: key arguments only where the
        // account's key needs them, never an empty one.
        {"runner online backup, default key, no own key",
         with(pieces(CL::Run::OnlineBackup, false),
              [](CL::Pieces &p) {
                  // The runner's line places --bw-file and the proxy after --port, where the other
                  // online backup line has them right after --e.
                  p.runnerLine = true;
                  // Leaves out both --encode and --pvt-key, although pieces() sets a key file.
                  p.defaultKey = true;
                  // A slash is added at the end only: "/mpc" becomes "srv::home/mpc/".
                  p.destination = "/mpc";
              }),
         "/x/svvorn --o=/op/OutData_12.txt --e=/op/ErrorData_12.txt --relative --add-progress --xml-output "
         "--timeout=900 --temp=/op/tmp --port=873 --bw-file=/op/bw --proxy=u:secret@proxy:8080 "
         "--password-file=/op/pwd --chk-cancel=/op/cancel --files-from=/op/SourceA / a@example.com@srv::home/mpc/"},
        {"runner online backup, own key, restart",
         with(pieces(CL::Run::OnlineBackup, true),
              [](CL::Pieces &p) {
                  p.runnerLine = true;
                  // Brings back --encode and --pvt-key. These two are the sole difference from the
                  // default key case above, so a restart leaves the runner's order alone.
                  p.ownKey = true;
                  p.destination = "/mpc";
              }),
         "/x/svvorn --o=/op/OutData_12.txt --e=/op/ErrorData_12.txt --relative --add-progress --xml-output --encode "
         "--timeout=900 --temp=/op/tmp --port=873 --bw-file=/op/bw --proxy=u:secret@proxy:8080 --pvt-key=/op/key "
         "--password-file=/op/pwd --chk-cancel=/op/cancel --files-from=/op/SourceA / a@example.com@srv::home/mpc/"},
        {"runner online backup of a dedup account with seek, default key",
         with(pieces(CL::Run::OnlineBackup, false),
              [](CL::Pieces &p) {
                  p.runnerLine = true;
                  p.defaultKey = true;
                  // The destination from pieces() is again left out, but the runner's remote path
                  // keeps its slash: "srv::home/".
                  p.dedup = true;
                  p.seekId = true;
                  p.proxyArgument = "--proxy=";
              }),
         "/x/svvorn --o=/op/OutData_12.txt --e=/op/ErrorData_12.txt --relative --add-progress --xml-output "
         "--timeout=900 --temp=/op/tmp --port=873 --bw-file=/op/bw --password-file=/op/pwd --chk-cancel=/op/cancel "
         "--files-from=/op/SourceA / a@example.com@srv::home/ --seekid --nick-name=nick --device-id=dev"},
        {"online restore from the root marker",
         with(pieces(CL::Run::OnlineRestore, true), [](CL::Pieces &p) { p.restoreRootMarker = true; }),
         "/x/svvorn --o=/op/OutData_12.txt --e=/op/ErrorData_12.txt --no-relative --add-progress --type --xml-output "
         "--encode --temp=/op/tmp --port=873 --timeout=900 --proxy=u:secret@proxy:8080 --pvt-key=/op/key "
         "--password-file=/op/pwd --chk-cancel=/op/cancel --files-from=/op/SourceA a@example.com@srv::home// "
         "/home/a/out"},
        // The job runner's relaunches keep the launch's order.
        {"runner online restore relaunch",
         with(pieces(CL::Run::OnlineRestore, true), [](CL::Pieces &p) { p.relaunchAsLaunch = true; }),
         "/x/svvorn --o=/op/OutData_12.txt --e=/op/ErrorData_12.txt --relative --type --add-progress --xml-output "
         "--encode --temp=/op/tmp --port=873 --timeout=900 --proxy=u:secret@proxy:8080 --pvt-key=/op/key "
         "--password-file=/op/pwd --chk-cancel=/op/cancel --files-from=/op/SourceA a@example.com@srv::home// "
         "/home/a/out"},
        {"runner local backup relaunch",
         with(pieces(CL::Run::LocalBackup, true), [](CL::Pieces &p) { p.relaunchAsLaunch = true; }),
         "/x/svvorn --o=/op/OutData_12.txt --e=/op/ErrorData_12.txt --bw-file=/op/bw --proxy=u:secret@proxy:8080 "
         "--def-local=0 --relative --no-versions --encode --enc-opt --add-progress --xml-output --portable "
         "--portable-dest=/media/t/SolvaneLocal/a@example.com/mpc/ --temp=/op/tmp --port=873 --pvt-key=/op/key "
         "--password-file=/op/pwd --chk-cancel=/op/cancel --files-from=/op/SourceA / "
         "a@example.com@srv::home/media/t/SolvaneLocal/a@example.com/mpc"},
        {"version restore of a storage-service account",
         with(pieces(CL::Run::VersionRestore, false), [](CL::Pieces &p) { p.errorLogFile = "/op/ErrorA"; }),
         "/x/svvorn --no-relative --add-progress --xml-output --encode --errlog-from=/op/ErrorA --temp=/op/tmp --port=873 "
         "--timeout=900 --proxy=u:secret@proxy:8080 --password-file=/op/pwd --pvt-key=/op/key --o=/op/OutData_12.txt "
         "--e=/op/ErrorData_12.txt --chk-cancel=/op/cancel --files-from=/op/SourceA a@example.com@srv::home/ /home/a/out"},
        {"version restore of a dedup account, from its trash",
         with(pieces(CL::Run::VersionRestore, false),
              [](CL::Pieces &p) {
                  // For a version restore, dedup adds --device-id and the nickname folder under
                  // the target.
                  p.dedup = true;
                  p.trash = true;
                  p.errorLogFile = "/op/ErrorA";
                  // Unlike in the backups, the empty "--proxy=" is expected to stay in the line
                  // here.
                  p.proxyArgument = "--proxy=";
              }),
         "/x/svvorn --no-relative --trash --add-progress --xml-output --encode --errlog-from=/op/ErrorA --temp=/op/tmp "
         "--port=873 --timeout=900 --proxy= --password-file=/op/pwd --pvt-key=/op/key --o=/op/OutData_12.txt "
         "--e=/op/ErrorData_12.txt --device-id=dev --chk-cancel=/op/cancel --files-from=/op/SourceA a@example.com@srv::home/ "
         "/home/a/out/nick/"},
        {"dedup online restore from the trash",
         with(pieces(CL::Run::DedupOnlineRestore, false),
              [](CL::Pieces &p) {
                  // This run kind's lines carry neither --proxy nor --timeout, even though
                  // pieces() sets a proxy.
                  p.dedup = true;
                  p.trash = true;
                  // Joined to the remote path with one slash, giving "srv::home/Users/a". Left
                  // unset, as in the next two cases, the path ends in "srv::home//".
                  p.restoreFolder = "Users/a";
              }),
         "/x/svvorn --xml-output --o=/op/OutData_12.txt --e=/op/ErrorData_12.txt --port=873 --add-progress --encode "
         "--pvt-key=/op/key --password-file=/op/pwd --trash --temp=/op/tmp --device-id=dev --type "
         "--chk-cancel=/op/cancel --files-from=/op/SourceA a@example.com@srv::home/Users/a /home/a/out/nick/"},
        {"dedup online restore of search results: the trash at the first start only",
         with(pieces(CL::Run::DedupOnlineRestore, false),
              [](CL::Pieces &p) {
                  p.dedup = true;
                  // Yields --trash although the trash flag itself is not set.
                  p.searchRestore = true;
              }),
         "/x/svvorn --xml-output --o=/op/OutData_12.txt --e=/op/ErrorData_12.txt --port=873 --add-progress --encode "
         "--pvt-key=/op/key --password-file=/op/pwd --trash --temp=/op/tmp --device-id=dev --type "
         "--chk-cancel=/op/cancel --files-from=/op/SourceA a@example.com@srv::home// /home/a/out/nick/"},
        {"dedup online restore of search results, restart",
         with(pieces(CL::Run::DedupOnlineRestore, true),
              [](CL::Pieces &p) {
                  p.dedup = true;
                  // With restart set, --trash is gone and the rest of the line equals the first
                  // start's.
                  p.searchRestore = true;
              }),
         "/x/svvorn --xml-output --o=/op/OutData_12.txt --e=/op/ErrorData_12.txt --port=873 --add-progress --encode "
         "--pvt-key=/op/key --password-file=/op/pwd --temp=/op/tmp --device-id=dev --type "
         "--chk-cancel=/op/cancel --files-from=/op/SourceA a@example.com@srv::home// /home/a/out/nick/"},
        {"dedup local restore from search results, restart",
         with(pieces(CL::Run::LocalRestore, true),
              [](CL::Pieces &p) {
                  p.dedup = true;
                  // Here --trash is present on a restart too, in contrast to the dedup online
                  // restore above.
                  p.searchRestore = true;
                  // The line has --def-local=1, where the local backups without this flag have 0.
                  // --encode and --pvt-key remain, so the flag does not act as it does on the
                  // runner's online line.
                  p.defaultKey = true;
              }),
         "/x/svvorn --o=/op/OutData_12.txt --e=/op/ErrorData_12.txt --relative --def-local=1 --trash --encode "
         "--enc-opt --mask-name --portable --portable-dest=/media/t/SolvaneLocal/a@example.com/ --add-progress "
         "--xml-output --temp=/op/tmp --port=873 --timeout=900 --proxy=u:secret@proxy:8080 --pvt-key=/op/key "
         "--password-file=/op/pwd --chk-cancel=/op/cancel --files-from=/op/SourceA "
         "a@example.com@srv::home/media/t/SolvaneLocal/a@example.com/ /home/a/out/nick/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The executable is the first element of the list, which is why each expected text begins
        // with its path.
        const QStringList arguments = CL::arguments(c.pieces);
        EXPECT_EQ(arguments.join(' '), c.expected);
        // The trace is made from the finished list, so it is checked against the same arguments
        // the run would get.
        const QString traced = CL::traced(arguments);
        for (const QString &secret : secrets.split(' '))
            EXPECT_FALSE(traced.contains(secret)) << secret.toStdString();
        // Shows that the trace still names the program and goes on to an option; an empty trace
        // would pass the secret checks on its own.
        EXPECT_TRUE(traced.startsWith("/x/svvorn --"));
    }
}

} // namespace
