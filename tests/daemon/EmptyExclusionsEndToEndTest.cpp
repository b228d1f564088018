// With no exclusion configured (the default and user lists empty, no
// partial-name fragment selected) every path of the set passes, hidden
// files and symbolic links included: an enumeration through the real
// daemon puts each of them in the account's file index. With a user list
// the same walk still leaves the link and the hidden file out.
#include "DaemonEndToEnd.h"

#include "db/Database.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY)

const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;
const QString kUser = QStringLiteral("ex@example.com");

class EmptyExclusions : public DaemonEndToEndFixture {
protected:
    EmptyExclusions() : DaemonEndToEndFixture(kProfile, kOwner) {}

    // The names of the set's files the index holds after an enumeration
    // with these settings of the account.
    QString indexedAfterWalk(const QVariantMap &exclusions)
    {
        accounts = home + "/.local/share/Solvane/Accounts/" + kUser;
        EXPECT_TRUE(QDir().mkpath(accounts));
        EXPECT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist",
                                            QVariantMap{{"isVorn", true}, {"Username", kUser}, {"dedup", "on"}}));
        const QString set = home + "/set";
        EXPECT_TRUE(QDir().mkpath(set + "/sub"));
        for (const QString &name : {QStringLiteral("plain.txt"), QStringLiteral(".hidden"), QStringLiteral("sub/inner.txt")}) {
            QFile f(set + u'/' + name);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("content");
        }
        EXPECT_EQ(::symlink("plain.txt", QFile::encodeName(set + "/link").constData()), 0);
        EXPECT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", set}}));
        EXPECT_TRUE(writeBackupSet({set}));
        EXPECT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                            QVariantMap{{kUser, exclusions}}));
        EXPECT_TRUE(handHomeToOwner(true));
        EXPECT_TRUE(startDaemon({}, 20000));
        EXPECT_TRUE(connectClient(kUser));
        client->send("Enumeration", QVariantMap{{"Profile", kProfile},
                                                {"UserName", kUser},
                                                {"BackupsetType", "Online"},
                                                {"type", "NormalEnumeration"}});
        EXPECT_TRUE(enumerationEnded()) << "the enumeration did not end";
        const QString index = accounts + "/LDB/" + kUser + ".hv";
        EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(index + "-wal"); }, 30000));
        QStringList paths;
        Database db(index);
        if (!db.openWithFlags(Database::kOpenReadOnly))
            return QStringLiteral("(no index)");
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT NAME FROM hvfile"));
        // The index keeps each name between single quotes.
        while (rows.next())
            paths << rows.stringForColumnIndex(0).remove(QRegularExpression("^'|'$"));
        paths.sort();
        return paths.join(u' ');
    }
    // Nothing selected: the partial list's two built-in fragments stored off.
    static QVariantMap nothingConfigured()
    {
        return QVariantMap{{"Default Exclusion", QVariantMap()},
                           {"User specified Exclusion", QVariantMap()},
                           {"Partial File Exclusion", QVariantMap{{".previous", false}, {"Cirrane", false}}}};
    }
};

TEST_F(EmptyExclusions, WithNothingConfiguredEveryPathIsIndexedLinksAndHiddenFilesIncluded)
{
    EXPECT_EQ(indexedAfterWalk(nothingConfigured()).toStdString(), ".hidden inner.txt link plain.txt");
}

TEST_F(EmptyExclusions, AConfiguredListStillLeavesLinksAndHiddenFilesOut)
{
    QVariantMap exclusions = nothingConfigured();
    exclusions.insert("User specified Exclusion", QVariantMap{{home + "/elsewhere", true}});
    EXPECT_EQ(indexedAfterWalk(exclusions).toStdString(), "inner.txt plain.txt");
}

#endif

} // namespace
