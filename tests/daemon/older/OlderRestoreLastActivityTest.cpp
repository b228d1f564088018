// The end of an older-path restore tells the console of a sub-account that
// the account was active ("LastActivity"), whatever the outcome; a restore
// of any other account posts no such notice.
#include "older/OlderRestoreOperationController.h"

#include "ChannelTestSupport.h"
#include "foundation/UserDS.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <unistd.h>

// Each case builds its own account below a fresh root, runs a restore that has to fail, and counts
// the notices seen on the signal of the UserDS object. The two cases differ in the ParentAccount
// entry, so a difference in the count comes from that entry and not from the outcome.
TEST(OlderRestoreLastActivity, OnlyASubAccountsRestorePostsTheNoticeWhateverItsOutcome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the profile's home to nobody";
    const std::optional<uid_t> nobody = Processes::uidForUserName(QStringLiteral("nobody"));
    if (!nobody)
        GTEST_SKIP() << "needs the local user nobody";
    struct Case {
        const char *name;
        bool subAccount;
        int notices;
    };
    for (const Case &c : {Case{"sub", true, 1}, Case{"plain", false, 0}}) {
        TestRoot root;
        const QString user = QStringLiteral("%1@example.com").arg(c.name);
        const QString accounts = writeStandinAccount(root.path(), QStringLiteral("nobody"), "store1.example", user, "pw");
        ASSERT_FALSE(accounts.isEmpty());
        QVariantMap details = PropertyList::readDictionary(accounts + "/LoginDetails.plist");
        // This key alone makes the account a sub-account here: "sub" gets it and expects one
        // notice, "plain" goes without it and expects none.
        if (c.subAccount)
            details.insert("ParentAccount", "parent@example.com");
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist", details));
        const QString home = root.file("/home/nobody");
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), *nobody, *nobody), 0);

        QList<QVariantMap> notices;
        // The handler writes into this pass's local list by reference, so the connection is kept
        // in order to cut it before the list goes away.
        const QMetaObject::Connection watch =
            QObject::connect(UserDS::userDsObject(), &UserDS::logOperationStatus, [&](const OperationStatusNotice &status) {
                const QVariantMap notice = status.toData().toMap();
                // The signal can carry other kinds of status too; counting those would spoil the
                // exact numbers expected below.
                if (notice.value("Type") == "LastActivity")
                    notices << notice;
            });
        bool finished = false;
        // A destination outside the home: the restore fails before any run.
        const QVariantMap request{{"JobType", "IntRestore"},
                                  {"State", "Start"},
                                  {"UserName", user},
                                  {"Profile", "nobody"},
                                  {"dragDrop", QVariantMap{{"restoreLocation", root.makeDir("/srv/elsewhere")},
                                                           {"restoreFilesSize", QVariantList{QVariantMap{
                                                                                    {"FileName", "/docs/a.txt"},
                                                                                    {"FileType", "File"},
                                                                                    {"fileSize", "3"}}}}}}};
        auto controller =
            std::make_shared<OlderFilesRestoreController>(*BackupRestoreMessage::fromData(request), [&] { finished = true; });
        // The flag is set by the controller's finish callback, so the final frame and the notices
        // are looked at only after the wait has seen it.
        controller->begin();
        ASSERT_TRUE(waitFor([&] { return finished; }, 5000)) << c.name;
        QObject::disconnect(watch);
        // This pins the failed outcome: had the restore succeeded, the notice count would say
        // nothing about failed runs.
        EXPECT_EQ(controller->finalFrame().value("State").toString(), "FailWithError") << c.name;
        // A fatal check, because first() below must not be called on an empty list.
        ASSERT_EQ(notices.size(), c.notices) << c.name;
        if (c.notices) {
            EXPECT_EQ(notices.first(), (QVariantMap{{"UserName", user}, {"ProfileName", "nobody"}, {"Type", "LastActivity"}}));
        }
    }
}
