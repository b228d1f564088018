// The quota line's answers to its requesters: the storage utility (live
// and stored figures), the classic quota script and the private cloud,
// each on success and failure.
#include "QuotaCallbacks.h"
#include "QuotaRecord.h"
#include "model/QuotaFiguresRecord.h"
#include "utility/HavrelExtension.h"

#include <gtest/gtest.h>

using namespace QuotaCallbacks;

namespace {

constexpr double kGB = 1073741824.0;

QString recordText(const Answer &a, const QString &key)
{
    return a.record ? a.record->value(key).toString() : QStringLiteral("<none>");
}

} // namespace

TEST(QuotaCallbacksTest, TheUtilitysAnswersByPlan)
{
    const Account personal{QStringLiteral("Personal")};
    const Account unlimited{QStringLiteral("Unlimited")};
    const Account sub{QStringLiteral("Personal"), true};
    const Account business{QStringLiteral("Personal"), false, true, true};

    struct Case {
        const char *what;
        Account account;
        QVariantMap reply;
        bool fromFile;
        QString label, tooltip;
        int percent;
        bool exceeded;
    };
    const QList<Case> cases{
        {"used of total", personal, {{"usedquota", "1610612736"}, {"totalquota", "53687091200"}}, false,
         "1.5 GB of 50 GB used", "1.5 GB of 50 GB used", 3, false},
        {"nothing used yet", personal, {{"usedquota", 0}, {"totalquota", 10 * kGB}}, false, "Quota: 10 GB", "Quota: 10 GB", 0, false},
        {"a used-space plan before any use", unlimited, {{"usedquota", 0}, {"totalquota", 10 * kGB}}, false,
         "Calculating Quota...", "Used space: 0 bytes", 0, false},
        {"a used-space plan", sub, {{"usedquota", 1048576}, {"totalquota", 10 * kGB}}, false, "Used space: 1 MB",
         "Used space: 1 MB", 0, false},
        {"full: the notice", personal, {{"usedquota", 10 * kGB}, {"totalquota", 10 * kGB}}, false, "10 GB of 10 GB used",
         "10 GB of 10 GB used", 100, true},
        {"full sub-account: no notice", sub, {{"usedquota", 10 * kGB}, {"totalquota", 10 * kGB}}, false, "Used space: 10 GB",
         "Used space: 10 GB", 100, false},
        {"full business account: no notice", business, {{"usedquota", 10 * kGB}, {"totalquota", 10 * kGB}}, false,
         "10 GB of 10 GB used", "10 GB of 10 GB used", 100, false},
        {"used with no total: the notice", personal, {{"usedquota", 1048576}, {"totalquota", 0}}, false, "1 MB of 0 bytes used",
         "1 MB of 0 bytes used", 100, true},
        // No total given at all: what is used, no bar, no notice.
        {"used, no total given", personal, {{"usedquota", 1048576}}, false, "Used space: 1 MB", "Used space: 1 MB", -1,
         false},
        {"nothing used, no total given", personal, {{"usedquota", 0}, {"totalquota", ""}}, false, "Calculating Quota...",
         "Used space: 0 bytes", -1, false},
        {"stored figures, no total ever known", personal, {{"usedquota", 1048576}}, true, "Used space: 1 MB",
         "Used space: 1 MB", -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Figures figures;
        const Answer a = utilitySucceeded(figures, c.reply, c.fromFile, c.account);
        EXPECT_TRUE(a.changesLine);
        EXPECT_EQ(a.label, c.label);
        EXPECT_EQ(a.tooltip, c.tooltip);
        EXPECT_EQ(a.percent, c.percent);
        EXPECT_EQ(a.quotaExceeded, c.exceeded);
        EXPECT_FALSE(a.link);
        EXPECT_TRUE(a.record.has_value());
    }
}

TEST(QuotaCallbacksTest, StoredFiguresKeepTheLastTotal)
{
    const Account personal{QStringLiteral("Personal")};
    Figures figures;
    utilitySucceeded(figures, {{"usedquota", "0"}, {"totalquota", "10737418240"}}, false, personal);
    EXPECT_EQ(figures.totalText, QStringLiteral("10737418240"));
    // The stored figures' own total is not taken.
    const Answer a = utilitySucceeded(figures, {{"usedquota", "1048576"}, {"totalquota", "1"}}, true, personal);
    EXPECT_EQ(a.label, QStringLiteral("1 MB of 10 GB used"));
    EXPECT_EQ(recordText(a, QuotaRecord::kUsed), QStringLiteral("1.000000"));
    EXPECT_EQ(recordText(a, QuotaRecord::kTotal), QStringLiteral("10240.000000"));
    // Without a total text (a number came), the last figure serves.
    Figures numeric{{.totalMB = 2048, .usedMB = 0}, QString()};
    EXPECT_EQ(utilitySucceeded(numeric, {{"usedquota", 1048576}}, true, personal).label, QStringLiteral("1 MB of 2 GB used"));
}

TEST(QuotaCallbacksTest, FailuresAndTheOtherRequesters)
{
    const Account personal{QStringLiteral("Personal")};
    const Account mobile{QStringLiteral("MobileOnly")};
    // The utility failed: the link that asks again.
    const Answer link = utilityFailed();
    EXPECT_TRUE(link.link);
    EXPECT_EQ(link.label, QStringLiteral("Click to calculate used quota"));
    EXPECT_EQ(link.tooltip, link.label);
    EXPECT_FALSE(link.record);

    // The classic script: its figures always, then the last ones again.
    Figures figures{{.totalMB = 100, .usedMB = 5}, QStringLiteral("1")};
    const Answer ok = classicSucceeded(figures, {{"usedquota", 2 * kGB}, {"totalquota", 20 * kGB}}, personal);
    EXPECT_EQ(ok.label, QStringLiteral("2 GB of 20 GB used"));
    EXPECT_EQ(ok.percent, 10);
    EXPECT_EQ(figures.totalMB, 20480);
    const Answer again = classicFailed(figures, personal);
    EXPECT_EQ(again.label, QStringLiteral("2 GB of 20 GB used"));
    EXPECT_EQ(again.percent, 10);
    EXPECT_EQ(recordText(again, QuotaRecord::kTotal), QStringLiteral("20480.000000"));
    const Answer nothingUsed = classicFailed(Figures{{.totalMB = 20480, .usedMB = 0}, {}}, personal);
    EXPECT_EQ(nothingUsed.label, QStringLiteral("Quota: 20 GB"));
    EXPECT_EQ(nothingUsed.tooltip, QStringLiteral("0 bytes of 20 GB used"));
    // The trace tells what the line shows, not only its tooltip.
    EXPECT_EQ(nothingUsed.trace, QStringLiteral("Quota Details : Quota: 20 GB, tooltip 0 bytes of 20 GB used "
                                                "(the last figures, the quota call failed)"));
    EXPECT_EQ(again.trace, QStringLiteral("Quota Details : 2 GB of 20 GB used (the last figures, the quota call failed)"));
    EXPECT_EQ(classicFailed(Figures{{.totalMB = 20480, .usedMB = 0}, {}}, mobile).label, QStringLiteral("Calculating Quota..."));
    // No figures known: the line stays as it is.
    const Answer none = classicFailed(Figures{}, personal);
    EXPECT_FALSE(none.changesLine);
    EXPECT_FALSE(none.record);

    // The private cloud: the used amount only, the stored one when it
    // answers 0 or fails.
    const Answer cloud = privateCloudSucceeded(Figures{{.totalMB = 0, .usedMB = 3}, {}}, {{"usedquota", 0}, {"totalquota", 10 * kGB}});
    EXPECT_EQ(cloud.label, QStringLiteral("Used space: 3 MB"));
    EXPECT_EQ(cloud.percent, -1);
    EXPECT_EQ(recordText(cloud, QuotaRecord::kTotal), QStringLiteral("10240.000000"));
    const QVariantMap stored{{QuotaRecord::kUsed, HavrelExtension::encryptedString(QStringLiteral("-5.000000"))}};
    EXPECT_EQ(privateCloudFailed(stored).label, QStringLiteral("Used space: 0 bytes"));
    EXPECT_EQ(privateCloudFailed(QVariantMap{{QuotaRecord::kUsed, QStringLiteral("2048.000000")}}).label,
              QStringLiteral("Used space: 2 GB"));
    EXPECT_FALSE(privateCloudFailed(std::nullopt).changesLine);
}

// The stored record's figures, the sign-in line's and the quota line's are
// one record: what the stored record holds reaches the quota line as it is.
TEST(QuotaCallbacksTest, TheStoredFiguresAreTheQuotaLinesFigures)
{
    const QuotaFiguresRecord stored = QuotaRecord::figures({{QuotaRecord::kTotal, 20480.0}, {QuotaRecord::kUsed, 2048.0}});
    const QuotaCallbacks::Figures shown{stored, QString()};
    EXPECT_EQ(shown.totalMB, 20480);
    EXPECT_EQ(shown.usedMB, 2048);
    const QuotaCallbacks::Answer again = QuotaCallbacks::classicFailed(shown, QuotaCallbacks::Account{QStringLiteral("Personal")});
    EXPECT_EQ(again.label, QStringLiteral("2 GB of 20 GB used"));
    EXPECT_EQ(again.percent, 10);
    EXPECT_EQ(QuotaRecord::signInLine(stored, {true, false, false}).percent, 10);
}
