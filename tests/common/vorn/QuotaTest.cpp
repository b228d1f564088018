// The quota controllers against the stand-ins: the utility's quota command
// (tools/svvorn) with its retries on a fake clock, and the two web
// interfaces of the account service stand-in (tools/accountsvc) over HTTPS.
// All three read the same account record of the stand-ins' shared store.
#include "HttpStandInTest.h"
#include "SvvornRuns.h"

#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/QuotaControllers.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kUser = QStringLiteral("alice");
const QString kServer = QStringLiteral("vorn1.example");
// Characters that a form value must carry escaped: unescaped, they would
// cut the body into other fields.
const QString kPassword = QStringLiteral("pw&uid=x+1 %2");
const QString kPrivateKey = QStringLiteral("alice-key");
const qint64 kTotal = 10737418240;

QString svvornPath()
{
#ifdef SVVORN_STANDIN
    return QStringLiteral(SVVORN_STANDIN);
#else
    return QString();
#endif
}

// Records every callback of the three controllers.
struct Recorder : QuotaControllerDelegate {
    int calls = 0;
    bool succeeded = false;
    QVariantMap output;
    QString error;

    void VornQuotaCalculationDidFinishSuccessfully(VornQuotaController *, const QVariantMap &o) override { done(true, o); }
    void VornQuotaCalculationDidFailWithError(const QString &e, VornQuotaController *) override { done(false, {}, e); }
    void VornRestQuotaCalculationDidFinishSuccessfully(const QVariantMap &o) override { done(true, o); }
    void VornRestQuotaCalculationDidFailWithError(const QString &e, VornQuotaCalculation *) override { done(false, {}, e); }
    void CGIQuotaCalculationDidFinishSuccessfully(const QVariantMap &o) override { done(true, o); }
    void CGIQuotaCalculationDidFailWithError(const QString &e, CGIQuotaController *) override { done(false, {}, e); }

    void done(bool ok, const QVariantMap &o, const QString &e = QString())
    {
        ++calls;
        succeeded = ok;
        output = o;
        error = e;
    }
};

// Runs the thread's event loop (real time) until done() holds.
bool waitUntil(const std::function<bool()> &done, int ms = 20000)
{
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + ms;
    while (!done()) {
        if (QDateTime::currentMSecsSinceEpoch() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The same on a fake clock: between turns of the event loop the fake time
// moves on by step, so that the timing layer's timers fire.
bool pumpUntil(Timing::FakeClock &clock, const std::function<bool()> &done, qint64 step = 20, int ms = 20000)
{
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + ms;
    while (!done()) {
        if (QDateTime::currentMSecsSinceEpoch() > deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
        clock.advance(step);
    }
    return true;
}

class QuotaTest : public HttpFixture {
protected:
    void SetUp() override
    {
        HttpFixture::SetUp();
        Program::setKind(ProgramKind::Application);
        mTable.insert(QStringLiteral("ProxySetting"), QStringLiteral("/etc/solvane/ProxySettings.plist"));
        setSetting(QStringLiteral("AccountScriptHost"), QStringLiteral("127.0.0.1:1"));

        User *user = User::sharedUser();
        user->resetToDefaults();
        user->setUserName(QStringLiteral("Alice"));
        user->setPassword(kPassword);
        user->setEncodedPwd(kPassword);
        user->setEncodedPvtKey(kPrivateKey);
        user->setPort(QStringLiteral("--port=443"));
        user->setVornServerIP(kServer);

        // The account: two current files, one earlier version and one file
        // in the trash; the record gives the total only, so the used figure
        // and the file count are measured by both stand-ins.
        QDir().mkpath(account() + QStringLiteral("/files/docs"));
        writeAccount({});
        mRoot->writeFile(Paths::unrooted(account()) + QStringLiteral("/files/docs/a.txt"), QByteArray(1000, 'a'));
        mRoot->writeFile(Paths::unrooted(account()) + QStringLiteral("/files/b.txt"), QByteArray(234, 'b'));
        mRoot->writeFile(Paths::unrooted(account()) + QStringLiteral("/versions/0123/1"), QByteArray(500, 'c'));
        mRoot->writeFile(Paths::unrooted(account()) + QStringLiteral("/trash/files/old.txt"), QByteArray(66, 'd'));
    }
    void TearDown() override
    {
        Timing::setClock(nullptr);
        User::sharedUser()->resetToDefaults();
        HttpFixture::TearDown();
    }

    QString store() const { return mRoot->file(QStringLiteral("/var/lib/solvane-standin/store")); }
    QString account() const { return store() + u'/' + kServer + u'/' + kUser; }
    // The measured figures of the fixture's account.
    static QString usedBytes() { return QStringLiteral("1800"); }

    void writeAccount(const QVariantMap &extra)
    {
        QVariantMap record{{QStringLiteral("password"), kPassword}, {QStringLiteral("quota_total"), kTotal}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            record.insert(it.key(), it.value());
        ASSERT_TRUE(PropertyList::writeFile(account() + QStringLiteral("/account.plist"), record));
    }
    void writeFaults(const QJsonArray &faults)
    {
        mRoot->writeFile(Paths::unrooted(store()) + QStringLiteral("/faults.json"), QJsonDocument(faults).toJson());
    }
    // The arguments of each utility run.
    QList<QStringList> runs() const { return svvornRuns(store()); }
    std::unique_ptr<VornQuotaController> utilityController(Recorder &recorder, const QString &type)
    {
        auto controller = std::make_unique<VornQuotaController>();
        controller->setExecutorPath(svvornPath());
        controller->setDelegate(&recorder);
        controller->setCommandType(type);
        controller->setQuotaRetryCount(0);
        return controller;
    }
    std::unique_ptr<StandIn> startAccountService()
    {
        auto service = startService(false, {QStringLiteral("--store"), store()});
        if (service) {
            User::sharedUser()->setWebServerAddress(QStringLiteral("127.0.0.1:%1").arg(service->port()));
            setSetting(QStringLiteral("AccountScriptHost"), QStringLiteral("127.0.0.1:%1").arg(service->port()));
        }
        return service;
    }
    QVariantMap readThroughUtility(const QString &type)
    {
        Recorder recorder;
        auto controller = utilityController(recorder, type);
        controller->runCalQuota();
        EXPECT_TRUE(waitUntil([&] { return recorder.calls > 0; }));
        EXPECT_TRUE(recorder.succeeded) << recorder.error.toStdString();
        return recorder.output;
    }
    QVariantMap readOverRest(Recorder &recorder)
    {
        VornQuotaCalculation controller;
        controller.setDelegate(&recorder);
        controller.calculateQuota();
        EXPECT_TRUE(controller.isRunning());
        EXPECT_TRUE(waitUntil([&] { return recorder.calls > 0; }));
        EXPECT_FALSE(controller.isRunning());
        return recorder.output;
    }
    QVariantMap readThroughScript(Recorder &recorder)
    {
        CGIQuotaController controller;
        controller.setDelegate(&recorder);
        controller.runCalQuota();
        EXPECT_TRUE(controller.isRunning());
        EXPECT_TRUE(waitUntil([&] { return recorder.calls > 0; }));
        EXPECT_FALSE(controller.isRunning());
        return recorder.output;
    }
};

} // namespace

// One account record, three ways of reading it: the utility's live quota
// and its quota file, the storage web interface and the account-details
// script all report the same figures.
TEST_F(QuotaTest, EveryWayReadsTheSameAccount)
{
    if (svvornPath().isEmpty())
        GTEST_SKIP() << "the svvorn stand-in is not built";
    const QString total = QString::number(kTotal);

    const QVariantMap live = readThroughUtility(QStringLiteral("Live"));
    EXPECT_EQ(live, (QVariantMap{{"usedquota", usedBytes()}, {"totalquota", total}, {"filecount", "2"}}));
    // The quota file's used figure carries the time it was taken; only the
    // figure is reported.
    const QVariantMap fromFile = readThroughUtility(QStringLiteral("FromFile"));
    EXPECT_EQ(fromFile, live);

    const QList<QStringList> args = runs();
    ASSERT_EQ(args.size(), 2);
    EXPECT_TRUE(args[0].contains("--get-quota"));
    EXPECT_TRUE(args[1].contains("--quota-fromfile"));
    for (const QStringList &run : args) {
        EXPECT_TRUE(run.contains("--xml-output"));
        EXPECT_EQ(run.last(), kUser + u'@' + kServer + QStringLiteral("::home/"));
        for (const QString &a : run)
            EXPECT_FALSE(a.contains(kPassword) || a.contains(kPrivateKey)) << a.toStdString();
    }

    auto service = startAccountService();
    ASSERT_TRUE(service);
    Recorder rest;
    EXPECT_EQ(readOverRest(rest), (QVariantMap{{"totalquota", total}, {"usedquota", usedBytes()}}));
    EXPECT_TRUE(rest.succeeded) << rest.error.toStdString();
    Recorder script;
    EXPECT_EQ(readThroughScript(script), (QVariantMap{{"totalquota", total}, {"usedquota", usedBytes()}}));
    EXPECT_TRUE(script.succeeded) << script.error.toStdString();
    EXPECT_EQ(service->count(QStringLiteral("POST /vorn/getAccountQuota")), 1);
    EXPECT_EQ(service->count(QStringLiteral("POST /cgi-bin/v1/user-details.cgi")), 1);

    // The figures follow the record: the stand-ins read the same file.
    writeAccount({{QStringLiteral("quota_used"), QStringLiteral("4242")}, {QStringLiteral("quota_files"), 7}});
    EXPECT_EQ(readThroughUtility(QStringLiteral("Live")).value("usedquota"), QStringLiteral("4242"));
    Recorder again;
    EXPECT_EQ(readOverRest(again).value("usedquota"), QStringLiteral("4242"));
    EXPECT_FALSE(trace().contains(kPassword));
}

// Failed runs are retried with the live command, after 30 s when asked; the
// fourth failure is reported with the run's output, without a fifth run.
TEST_F(QuotaTest, FailedRunsAreRetriedThreeTimes)
{
    if (svvornPath().isEmpty())
        GTEST_SKIP() << "the svvorn stand-in is not built";
    struct Case {
        const char *name;
        QJsonObject fault;
        bool wait;
        QString type;
        QString reported;
    };
    const QList<Case> cases = {
        {"connection only, with the wait",
         {{"text", "connection established"}, {"stream", "output"}, {"fail", true}, {"exit", 0}, {"count", 9}},
         true, QStringLiteral("Live"), QStringLiteral("connection established\n")},
        {"ERROR output, at once",
         {{"text", "svvorn ERROR: quota service unavailable"}, {"stream", "output"}, {"fail", true}, {"count", 9}},
         false, QStringLiteral("FromFile"), QStringLiteral("svvorn ERROR: quota service unavailable\n")},
    };
    setSetting(QStringLiteral("account is under maintenance"), QStringLiteral("Your account is under maintenance. Try later."));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(store() + QStringLiteral("/runs.jsonl"));
        writeFaults({c.fault});
        Timing::FakeClock clock;
        Timing::setClock(&clock);

        Recorder recorder;
        auto controller = utilityController(recorder, c.type);
        controller->setShouldWaitForRetry(c.wait);
        controller->runCalQuota();
        for (int failure = 1; failure <= 3; ++failure) {
            ASSERT_TRUE(pumpUntil(clock, [&] { return controller->quotaRetryCount() == failure; }));
            // Without the wait the next run may already have started by the
            // time the count is seen; it is never further ahead than that.
            if (c.wait) {
                EXPECT_EQ(runs().size(), failure);
            } else {
                EXPECT_GE(runs().size(), failure);
                EXPECT_LE(runs().size(), failure + 1);
            }
            if (c.wait) {
                // Not a moment before the 30 s are up.
                clock.advance(29900);
                waitUntil([] { return false; }, 300);
                EXPECT_EQ(runs().size(), failure);
            }
        }
        ASSERT_TRUE(pumpUntil(clock, [&] { return recorder.calls > 0; }));
        EXPECT_FALSE(recorder.succeeded);
        EXPECT_EQ(recorder.error, c.reported);
        EXPECT_EQ(controller->quotaRetryCount(), 4);
        // Nothing more runs afterwards.
        clock.advance(60000);
        waitUntil([] { return false; }, 300);
        const QList<QStringList> args = runs();
        ASSERT_EQ(args.size(), 4);
        // Every retry is the live command.
        EXPECT_EQ(args[0].contains("--quota-fromfile"), c.type == QLatin1String("FromFile"));
        for (int i = 1; i < 4; ++i)
            EXPECT_TRUE(args[i].contains("--get-quota"));
        EXPECT_EQ(recorder.calls, 1);
        Timing::setClock(nullptr);
    }
    EXPECT_TRUE(trace().contains(QStringLiteral("Quota failed ...Quota retry count limit exceeded:4")));
}

// A failure followed by a good run reports the good run's figures; an
// element the utility broke over two lines is put together first.
TEST_F(QuotaTest, RetryThatSucceedsAndSplitRecords)
{
    if (svvornPath().isEmpty())
        GTEST_SKIP() << "the svvorn stand-in is not built";
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    writeFaults({QJsonObject{{"text", "connection established"}, {"stream", "output"}, {"fail", true}, {"exit", 0}},
                 QJsonObject{{"text", "<item totalquota=\"5000\"\nquota_used=\"3000 2026/01/01 12:00:00\" files_count=\"9\" />"},
                             {"stream", "output"}, {"fail", true}, {"exit", 0}}});
    Recorder recorder;
    auto controller = utilityController(recorder, QStringLiteral("FromFile"));
    controller->runCalQuota();
    ASSERT_TRUE(pumpUntil(clock, [&] { return recorder.calls > 0; }));
    EXPECT_TRUE(recorder.succeeded) << recorder.error.toStdString();
    // The good run was a live one: its used figure is kept whole.
    EXPECT_EQ(recorder.output, (QVariantMap{{"usedquota", "3000 2026/01/01 12:00:00"}, {"totalquota", "5000"},
                                            {"filecount", "9"}}));
    EXPECT_EQ(controller->quotaRetryCount(), 0);
    EXPECT_EQ(runs().size(), 2);
}

// Refusals without output are reported at once: the two phrases worth
// showing with their text, anything else without one.
TEST_F(QuotaTest, RefusalsAreNotRetried)
{
    if (svvornPath().isEmpty())
        GTEST_SKIP() << "the svvorn stand-in is not built";
    struct Case {
        const char *name;
        QVariantMap record;
        QJsonArray faults;
        QString reported;
    };
    const QList<Case> cases = {
        {"private key does not match", {{QStringLiteral("pvtkey"), QStringLiteral("another-key")}}, {},
         QStringLiteral("encryption verification failed")},
        // The phrase is shown as the application's table words it.
        {"maintenance", {}, {QJsonObject{{"text", "account is under maintenance"}, {"fail", true}, {"exit", 5}}},
         QStringLiteral("Your account is under maintenance. Try later.")},
        {"wrong password", {{QStringLiteral("password"), QStringLiteral("other")}}, {}, QString()},
    };
    setSetting(QStringLiteral("account is under maintenance"), QStringLiteral("Your account is under maintenance. Try later."));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(store() + QStringLiteral("/runs.jsonl"));
        writeAccount(c.record);
        if (!c.faults.isEmpty())
            writeFaults(c.faults);
        Recorder recorder;
        auto controller = utilityController(recorder, QStringLiteral("Live"));
        controller->runCalQuota();
        ASSERT_TRUE(waitUntil([&] { return recorder.calls > 0; }));
        EXPECT_FALSE(recorder.succeeded);
        EXPECT_EQ(recorder.error, c.reported);
        EXPECT_EQ(recorder.error.isNull(), c.reported.isNull());
        EXPECT_EQ(runs().size(), 1);
    }
}

// The proxy's password reaches the utility in a secret file, never on its
// command line; the run's secret files are gone once it has ended.
TEST_F(QuotaTest, SecretsStayOffTheCommandLine)
{
    if (svvornPath().isEmpty())
        GTEST_SKIP() << "the svvorn stand-in is not built";
    writeProxyList(1, 1, 3128, QStringLiteral("proxyuser"), QStringLiteral("proxy-secret"));
    Recorder recorder;
    auto controller = utilityController(recorder, QStringLiteral("Live"));
    controller->runCalQuota();
    ASSERT_TRUE(waitUntil([&] { return recorder.calls > 0; }));
    EXPECT_TRUE(recorder.succeeded) << recorder.error.toStdString();
    EXPECT_EQ(controller->proxyArgument(), QStringLiteral("--proxy=proxyuser:proxy-secret@127.0.0.1:3128"));

    const QList<QStringList> args = runs();
    ASSERT_EQ(args.size(), 1);
    EXPECT_TRUE(args[0].contains(QStringLiteral("--proxy=proxyuser:@127.0.0.1:3128")));
    int secretFiles = 0;
    for (const QString &a : args[0]) {
        EXPECT_FALSE(a.contains(QStringLiteral("proxy-secret"))) << a.toStdString();
        const qsizetype eq = a.indexOf(u'=');
        if (a.startsWith(QLatin1String("--password-file=")) || a.startsWith(QLatin1String("--pvt-key="))
            || a.startsWith(QLatin1String("--proxy-password-file="))) {
            ++secretFiles;
            EXPECT_FALSE(QFileInfo::exists(a.mid(eq + 1))) << a.toStdString();
        }
    }
    EXPECT_EQ(secretFiles, 3);

    // The proxy argument's other forms: no credentials, and a list whose
    // proxy is not on.
    writeProxyList(1, 0, 3128);
    controller->setProxyObjectWithSettingsFile(proxyListPath());
    EXPECT_EQ(controller->proxyArgument(), QStringLiteral("--proxy=:@127.0.0.1:3128"));
    writeProxyList(0, 1, 3128, QStringLiteral("u"), QStringLiteral("p"));
    controller->setProxyObjectWithSettingsFile(proxyListPath());
    EXPECT_EQ(controller->proxyArgument(), QStringLiteral("--proxy="));
    // The system's proxy choice gives the utility the proxy too.
    writeProxyList(2, 0, 3128);
    controller->setProxyObjectWithSettingsFile(proxyListPath());
    EXPECT_EQ(controller->proxyArgument(), QStringLiteral("--proxy=:@127.0.0.1:3128"));
}

// Refusals, broken connections and replies without a quota all end in
// "EmailValidationFailure", and every request really goes out and ends.
TEST_F(QuotaTest, WebQuotaFailures)
{
    auto service = startAccountService();
    ASSERT_TRUE(service);

    // A wrong password: the service refuses (no quota in its answer).
    User::sharedUser()->setPassword(QStringLiteral("wrong"));
    {
        Recorder rest;
        readOverRest(rest);
        EXPECT_EQ(rest.calls, 1);
        EXPECT_FALSE(rest.succeeded);
        EXPECT_EQ(rest.error, QStringLiteral("EmailValidationFailure"));
        Recorder script;
        readThroughScript(script);
        EXPECT_EQ(script.calls, 1);
        EXPECT_FALSE(script.succeeded);
        EXPECT_EQ(script.error, QStringLiteral("EmailValidationFailure"));
    }
    EXPECT_EQ(service->count(QStringLiteral("POST /cgi-bin/v1/user-details.cgi")), 1);

    // The service is gone: the connection's attempts fail.
    User::sharedUser()->setPassword(kPassword);
    service->stop();
    {
        Recorder rest;
        readOverRest(rest);
        EXPECT_EQ(rest.error, QStringLiteral("EmailValidationFailure"));
        Recorder script;
        readThroughScript(script);
        EXPECT_EQ(script.error, QStringLiteral("EmailValidationFailure"));
    }

    // A host that would add a path or user information is not asked at all.
    User::sharedUser()->setWebServerAddress(QStringLiteral("127.0.0.1:1/evil?x="));
    EXPECT_FALSE(VornQuotaCalculation::quotaAddress().isValid());
    setSetting(QStringLiteral("AccountScriptHost"), QStringLiteral("user@127.0.0.1"));
    EXPECT_FALSE(CGIQuotaController::scriptAddress().isValid());
    Recorder script;
    CGIQuotaController controller;
    controller.setDelegate(&script);
    controller.runCalQuota();
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(script.error, QStringLiteral("EmailValidationFailure"));
    EXPECT_FALSE(controller.isRunning());
}

// The replies' forms, item by item.
TEST_F(QuotaTest, WebReplyForms)
{
    struct Case {
        const char *name;
        QByteArray body;
        bool ok;
        QVariantMap rest;    // VornQuotaCalculation's result
        QVariantMap script;  // CGIQuotaController's result
    };
    const QList<Case> cases = {
        {"no item", "<?xml version=\"1.0\"?><tree></tree>", false, {}, {}},
        {"not XML", "Internal error", false, {}, {}},
        // Each interface has its own keys: the item lacks the REST total and
        // the script's used figure.
        {"one figure missing", "<root><x usedquota=\"5\" quota=\"9\"/></root>", true, {{"usedquota", "5"}},
         {{"totalquota", "9"}, {"usedquota", "(null)"}}},
        {"first item wins", "<r><a totalquota=\"1\" usedquota=\"2\" quota=\"1\" quota_used=\"2\"/><b totalquota=\"7\"/></r>",
         true, {{"totalquota", "1"}, {"usedquota", "2"}}, {{"totalquota", "1"}, {"usedquota", "2"}}},
        {"refusal", "<root><login message=\"FAILURE\" desc=\"passwords do not match\"/></root>", false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rest;
        VornQuotaCalculation calculation;
        calculation.setDelegate(&rest);
        calculation.setIsRunning(true);
        calculation.parseValidationOutput(c.body);
        EXPECT_FALSE(calculation.isRunning());
        Recorder script;
        CGIQuotaController controller;
        controller.setDelegate(&script);
        controller.parseValidationOutput(c.body);
        ASSERT_EQ(rest.calls, 1);
        ASSERT_EQ(script.calls, 1);
        EXPECT_EQ(rest.succeeded, c.ok);
        EXPECT_EQ(script.succeeded, c.ok);
        if (c.ok) {
            EXPECT_EQ(rest.output, c.rest);
            EXPECT_EQ(script.output, c.script);
        } else {
            EXPECT_EQ(rest.error, QStringLiteral("EmailValidationFailure"));
            EXPECT_EQ(script.error, QStringLiteral("EmailValidationFailure"));
        }
    }
}

// A proxy that fails the domain check stops the script request before it
// is made.
TEST_F(QuotaTest, ScriptRequestStopsAtAFailedProxyCheck)
{
    writeProxyList(1, 0, 1);
    Recorder recorder;
    CGIQuotaController controller;
    controller.setDelegate(&recorder);
    controller.runCalQuota();
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_EQ(recorder.error, QStringLiteral("EmailValidationFailure"));
    EXPECT_FALSE(controller.isRunning());
    EXPECT_EQ(traceCount(QStringLiteral("Proxy Failure:quota calculation failed")), 1);
}
