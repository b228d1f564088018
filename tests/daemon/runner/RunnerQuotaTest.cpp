// The job runner's quota record and its recalculation against the
// account-service stand-in: a total is stored only when one is known (no
// made-up figure replaces a missing one), the used figure never reads
// below 0, the quota server's "total:used" kilobytes become megabytes, an
// error page changes nothing, and values are posted form-encoded.
#include "ChannelTestSupport.h"
#include "SettingsTableSupport.h"

#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"
#include "runner/RunnerQuota.h"
#include "settingskeys/HVLocalizedString.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <future>

namespace {

class RunnerQuotaRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = root.makeDir("/home/somebody");
        path = home + "/.local/share/Solvane/Accounts/q@example.com/UserDetails.plist";
    }
    TestRoot root;
    QString home, path;
};

TEST_F(RunnerQuotaRecord, ATotalIsStoredOnlyWhenOneIsKnown)
{
    const QString stored4096 = HavrelExtension::encryptedString(QStringLiteral("4096"));
    struct Case {
        const char *name;
        QVariant total, used;
        double totalAfter, usedAfter;
    };
    const Case cases[] = {
        {"no total keeps the stored one", QVariant(), 5.0, 2048, 5},
        {"a total of 0 keeps it", 0.0, 5.0, 2048, 5},
        {"the text 0 keeps it", QStringLiteral("0"), 5.0, 2048, 5},
        {"a text that is no number keeps it", QStringLiteral("unlimited"), 5.0, 2048, 5},
        {"a number is stored", 5120.0, 5.0, 5120, 5},
        {"a plain decimal text is stored", QStringLiteral("3072.5"), 1.0, 3072.5, 1},
        {"a text in the stored form is stored", stored4096, 1.0, 4096, 1},
        {"a negative used figure is 0", 5120.0, -5.0, 5120, 0},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(RunnerQuota::update(path, 2048.0, 1.0, home)) << c.name;
        EXPECT_TRUE(RunnerQuota::update(path, c.total, c.used, home)) << c.name;
        const RunnerQuota::Figures after = RunnerQuota::read(path);
        EXPECT_DOUBLE_EQ(after.totalMB, c.totalAfter) << c.name;
        EXPECT_DOUBLE_EQ(after.usedMB, c.usedAfter) << c.name;
    }
    // A new record given no total has none.
    QFile::remove(path);
    ASSERT_TRUE(RunnerQuota::update(path, QVariant(), 7.0, home));
    EXPECT_FALSE(PropertyList::readDictionary(path).contains("TOTALQUOTASIZE"));
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).usedMB, 7.0);
    // A stored used figure below 0 reads 0.
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"TOTALQUOTASIZE", 10.0}, {"USEDQUOTASIZE", -5.0}}));
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).usedMB, 0.0);
}

#if defined(ACCOUNTSVC_STANDIN)

const QString kUser = QStringLiteral("q@example.com");
// A password a raw form would cut short or split.
const QString kPassword = QStringLiteral("p&w=rd+%");

class RunnerQuotaScripts : public RunnerQuotaRecord {
protected:
    void SetUp() override
    {
        RunnerQuotaRecord::SetUp();
        store = root.makeDir("/var/lib/solvane-standin/store");
        const QString account = store + "/srv.example/" + kUser;
        ASSERT_TRUE(QDir().mkpath(account + "/files"));
        // 5 GiB of quota, 1 MiB of it used.
        ASSERT_TRUE(PropertyList::writeFile(account + "/account.plist",
                                            QVariantMap{{"password", kPassword}, {"quota_total", "5368709120"}}));
        QFile used(account + "/files/one.bin");
        ASSERT_TRUE(used.open(QIODevice::WriteOnly));
        used.write(QByteArray(1 << 20, 'u'));
        used.close();
        ASSERT_TRUE(service.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/standin.port")));
        ASSERT_TRUE(pointSettingsAt(root, service.host(), {"AccountScriptHost"}));
    }
    void TearDown() override { SettingsKeyTable::reset(); }
    template <typename F>
    auto offMain(F f)
    {
        return std::async(std::launch::async, f).get();
    }
    void scriptReply(const QByteArray &text)
    {
        QFile f(store + "/recalculate-reply");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QString store;
    AccountServiceUnderTest service;
};

TEST_F(RunnerQuotaScripts, TheRecalculatedFiguresAreStoredInMegabytes)
{
    const std::optional<RunnerQuota::Figures> figures = offMain([] { return RunnerQuota::recalculation(kUser, kPassword); });
    ASSERT_TRUE(figures.has_value()) << "the encoded password was not accepted";
    EXPECT_DOUBLE_EQ(figures->totalMB, 5120.0);
    EXPECT_DOUBLE_EQ(figures->usedMB, 1.0);
    EXPECT_FALSE(offMain([] { return RunnerQuota::recalculation(kUser, "wrong"); }).has_value());

    // 10 MB total with 0.4 used leaves 10 free: not more than 10, so the
    // total is asked for again.
    ASSERT_TRUE(RunnerQuota::update(path, 10.0, 0.4, home));
    EXPECT_TRUE(offMain([&] { return RunnerQuota::refresh(path, home, kUser, kPassword); }));
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).totalMB, 5120.0);
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).usedMB, 0.4);
    // Plenty free: nothing is asked.
    scriptReply("1:1");
    EXPECT_FALSE(offMain([&] { return RunnerQuota::refresh(path, home, kUser, kPassword); }));
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).totalMB, 5120.0);
}

TEST_F(RunnerQuotaScripts, RepliesThatAreNotFiguresChangeNothing)
{
    ASSERT_TRUE(RunnerQuota::update(path, 8.0, 3.0, home));
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    for (const QByteArray &reply : {QByteArray("<HTML><body>5242880:1048576</body></HTML>"), QByteArray("5242880"),
                                    QByteArray("a:b"), QByteArray("1:2:3"), QByteArray("")}) {
        scriptReply(reply);
        EXPECT_FALSE(offMain([&] { return RunnerQuota::refresh(path, home, kUser, kPassword); })) << reply.constData();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before) << reply.constData();
    }
    // The first token is what counts: text after a blank or a tab is not.
    scriptReply("5242880:1048576 trailing words\tmore");
    const std::optional<RunnerQuota::Figures> figures = offMain([] { return RunnerQuota::recalculation(kUser, kPassword); });
    ASSERT_TRUE(figures.has_value());
    EXPECT_DOUBLE_EQ(figures->usedMB, 1024.0);
}

#endif

} // namespace
