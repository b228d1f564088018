// The job runner's quota record and its refresh against the
// account-service stand-in: a total is stored only when one is known (no
// made-up figure replaces a missing one), a record without one reads 0,
// the used figure never reads below 0, the total comes from the credential
// lookup's bytes, the quota server's used kilobytes become megabytes, an
// error page changes nothing, and values are posted form-encoded.
#include "ChannelTestSupport.h"
#include "SettingsTableSupport.h"

#include "utility/HavrelExtension.h"
#include "core/DaemonAccountLayer.h"
#include "logging/HVBackupProgressLogger.h"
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

// The first scheduled start of an account refreshes its quota; the same
// account's starts within 31 minutes of that do not, another account's do.
TEST(RunnerQuotaLastRefresh, TheSameAccountAsksAgainOnlyAfter31Minutes)
{
    const QDateTime nine = QDateTime::fromString("2027-01-05T09:00:00", Qt::ISODate);
    RunnerQuota::LastRefresh last;
    EXPECT_TRUE(last.take("ann", nine));
    EXPECT_FALSE(last.take("ann", nine.addSecs(30 * 60 + 59)));
    EXPECT_TRUE(last.take("ann", nine.addSecs(31 * 60)));
    EXPECT_TRUE(last.take("bob", nine.addSecs(32 * 60)));
    EXPECT_TRUE(last.take("ann", nine.addSecs(33 * 60)));
    EXPECT_FALSE(last.take("ann", nine.addSecs(34 * 60)));
}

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
    // ... and reads a total of 0, so that the runner asks for one.
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).totalMB, 0.0);
    // A stored used figure below 0 reads 0.
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"TOTALQUOTASIZE", 10.0}, {"USEDQUOTASIZE", -5.0}}));
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).usedMB, 0.0);
}

#if defined(ACCOUNTSVC_STANDIN)

const QString kUser = QStringLiteral("q@example.com");
// A password a raw form would cut short or split.
const QString kPassword = QStringLiteral("p&w=rd+%");
const QString kProfile = QStringLiteral("somebody");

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
        ASSERT_TRUE(pointSettingsAt(root, service.host(), {"AccountScriptHost", "CredentialLookupHost"}));
        // The daemon makes its log folder at start.
        ASSERT_TRUE(QDir().mkpath(root.file("/var/log/solvane")));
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

    QString daemonTrace() const
    {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? QString::fromUtf8(trace.readAll()) : QString();
    }

    QString store;
    AccountServiceUnderTest service;
    // The daemon's account layer makes the lookup, for the home's profile.
    DaemonAccountLayer layer{HVBackupProgressLogger::progressLogger()};
    RunnerQuota::CredentialLookup lookupFor(const QString &password)
    {
        return {[this, password] { return layer.getHavrelUsernamePasswordFromSolvaneUsername(kUser, password, kProfile); },
                [password](QString *error, HttpError *failure) {
                    return DaemonAccountLayer::credentialLookupReply(kUser, password, kProfile, error, failure);
                }};
    }
};

// The total comes from the credential lookup's bytes, not from the
// recalculation's first figure, whenever no more than 10 MB are free.
TEST_F(RunnerQuotaScripts, TheTotalComesFromTheCredentialLookup)
{
    scriptReply("9999:2048");
    // 10 MB total with 0.4 used leaves 10 free: not more than 10, so the
    // total is asked for again.
    ASSERT_TRUE(RunnerQuota::update(path, 10.0, 0.4, home));
    EXPECT_TRUE(offMain([&] { return RunnerQuota::refresh(path, home, kUser, kPassword, lookupFor(kPassword)); }));
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).totalMB, 5120.0);
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).usedMB, 0.4);
    // Plenty free: nothing is asked.
    ASSERT_TRUE(RunnerQuota::update(path, 20.0, 0.4, home));
    EXPECT_FALSE(offMain([&] { return RunnerQuota::refresh(path, home, kUser, kPassword, lookupFor(kPassword)); }));
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).totalMB, 20.0);
    // A lookup the service refuses stores nothing.
    ASSERT_TRUE(RunnerQuota::update(path, 10.0, 0.4, home));
    EXPECT_FALSE(offMain([&] { return RunnerQuota::refresh(path, home, kUser, "wrong", lookupFor("wrong")); }));
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).totalMB, 10.0);
}

// A record without a total: the used figure comes from the recalculation
// (kilobytes, the encoded password accepted), the total from the lookup's
// reply even when the lookup with its cache gave nothing.
TEST_F(RunnerQuotaScripts, ARecordWithoutATotalIsRecalculated)
{
    scriptReply("9999:2048");
    ASSERT_TRUE(RunnerQuota::update(path, QVariant(), 7.0, home));
    const RunnerQuota::CredentialLookup replyOnly{[] { return std::optional<QStringList>(); }, lookupFor(kPassword).reply};
    EXPECT_TRUE(offMain([&] { return RunnerQuota::refresh(path, home, kUser, kPassword, replyOnly); }));
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).usedMB, 2.0);
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).totalMB, 5120.0);
    const QString trace = daemonTrace();
    const QStringList order{"Start of recalculateQuota In DaruzuraziVerController",
                            "1. call: solvanee_get_havrel_and_solvane_new",
                            "In recalculateQuota totalQuotaString is (5368709120)",
                            "In recalculateQuota -- total Quota Size is 5120.000000 MB",
                            "End of recalculateQuota In DaruzuraziVerController"};
    qsizetype at = 0;
    for (const QString &line : order) {
        at = trace.indexOf(line, at);
        EXPECT_GE(at, 0) << line.toStdString() << "\n" << trace.toStdString();
    }
    EXPECT_FALSE(trace.contains(kPassword)) << "a password was traced";
}

TEST_F(RunnerQuotaScripts, RepliesThatAreNotFiguresChangeNothing)
{
    // The lookup gives nothing either, so only the recalculation could
    // change the record.
    const RunnerQuota::CredentialLookup none{[] { return std::optional<QStringList>(); },
                                             [](QString *error, HttpError *) {
                                                 *error = QStringLiteral("the service is down");
                                                 return std::optional<QByteArray>();
                                             }};
    ASSERT_TRUE(RunnerQuota::update(path, QVariant(), 3.0, home));
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    struct Case {
        QByteArray reply;
        const char *traced;
    };
    const Case cases[] = {
        {"<HTML><body>5242880:1048576</body></HTML>", "Call to recalculate CGI call Failed either due to values are not proper or  quotaString(<HTML>"},
        {"5242880", "Call to recalculate CGI call Failed either due to values are not proper or  quotaString(5242880)"},
        {"1:2:3", "Call to recalculate CGI call Failed either due to values are not proper or  quotaString(1:2:3)"},
        {"a:b", "Call to recalculate CGI call-- Failed  due invalid Used Quota Value  (nan) -- Quota String (a:b) "},
        {"", "Call to recalculate CGI call Failed due to quotaString() is invalid reason  "},
    };
    for (const Case &c : cases) {
        scriptReply(c.reply);
        EXPECT_FALSE(offMain([&] { return RunnerQuota::refresh(path, home, kUser, kPassword, none); })) << c.reply.constData();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before) << c.reply.constData();
        EXPECT_TRUE(daemonTrace().contains(QLatin1String(c.traced))) << c.traced;
    }
    // The first token is what counts: text after a blank or a tab is not;
    // a used figure below 0 is traced and stored as 0.
    scriptReply("5242880:1048576 trailing words\tmore");
    EXPECT_TRUE(offMain([&] { return RunnerQuota::refresh(path, home, kUser, kPassword, none); }));
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).usedMB, 1024.0);
    scriptReply("5242880:-2048");
    EXPECT_TRUE(offMain([&] { return RunnerQuota::refresh(path, home, kUser, kPassword, none); }));
    EXPECT_DOUBLE_EQ(RunnerQuota::read(path).usedMB, 0.0);
    EXPECT_TRUE(daemonTrace().contains("Failed  due invalid Used Quota Value  (-2.000000) -- Quota String (5242880:-2048)"));
    // The lookup is asked after each recalculation; its failure is traced.
    EXPECT_TRUE(daemonTrace().contains("1. call: solvanee_get_havrel_and_solvane_new"));
    EXPECT_TRUE(daemonTrace().contains("Call to recalculate CGI call Failed due to following reason (the service is down)\n error code:"));
}

#endif

} // namespace
