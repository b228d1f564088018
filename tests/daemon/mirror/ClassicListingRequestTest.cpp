// The listing request and presence probe of a classic account against the
// account-service stand-in over HTTPS on 127.0.0.1: the old lists asked
// away first, the password only in form bodies, the probe's passes.
#include "mirror/ClassicListingRequest.h"

#include "ChannelTestSupport.h"
#include "ConsoleStandinSupport.h"

#include "settingskeys/HVLocalizedString.h"

#include "TestRoot.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using namespace ClassicListingRequest;

TEST(ClassicListingRequest, ProbeRepliesAndHosts)
{
    const QList<std::pair<QByteArray, bool>> replies{
        {"a:yes", true}, {"ready:yes:more", true}, {" a:yes\n", true}, {"yes", false}, {"a:no", false}, {"", false}, {"a:yess", false}};
    for (const auto &[reply, ready] : replies)
        EXPECT_EQ(isReady(reply), ready) << reply.toStdString();
    EXPECT_EQ(probeHost("web12.example.com"), "app12.example.com");
    EXPECT_EQ(probeHost("store.web.example"), "store.web.example");
}

#if defined(ACCOUNTSVC_STANDIN)

class ClassicListingAgainstStandin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(writeStandinAccount(root.path(), "nobody", "store1.example", kUser, "pa&ss+word").isEmpty());
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        ASSERT_TRUE(console.writeDeploymentSettings());
        SettingsKeyTable::reset();
    }
    void TearDown() override { SettingsKeyTable::reset(); }
    void setDelay(int ms) const
    {
        QFile f(store() + "/listing-delay-ms");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(ms));
    }
    QString store() const { return root.file("/var/lib/solvane-standin/store"); }
    // "METHOD path query-keys | field-names" of each request.
    QStringList requests() const
    {
        QStringList out;
        QFile f(store() + "/listing-requests.jsonl");
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            QStringList query, fields;
            for (const auto &v : o.value("query").toArray())
                query << v.toString();
            for (const auto &v : o.value("fields").toArray())
                fields << v.toString();
            out << o.value("method").toString() + ' ' + o.value("path").toString().section('/', -1) + ' ' + query.join(',')
                       + " | " + fields.join(',');
        }
        return out;
    }
    static Waits quick()
    {
        Waits w;
        w.requestRetries = 0;
        w.passWaitMs = 300;
        w.requestTimeoutMs = w.probeTimeoutMs = 20000;
        return w;
    }
    const QString kUser = QStringLiteral("c.l@example.com");
    TestRoot root;
    ConsoleStandin console;
};

TEST_F(ClassicListingAgainstStandin, TheListIsReadyOnceTheServerSaysSo)
{
    EXPECT_EQ(requestListing({console.host(), kUser, "pa&ss+word"}, quick()), Result::Ready);
    EXPECT_EQ(requests(), (QStringList{"POST delete_mac_long_1206.cgi  | password,path1,path2,user",
                                       "POST localdb_list_files_server_long.cgi  | passwd,user",
                                       "GET ldb_file_present.cgi user,num | "}))
        << "the first yes ends the probe; no password in a query";

    // A list that takes a while: later passes find it.
    QFile::remove(store() + "/listing-requests.jsonl");
    setDelay(400);
    EXPECT_EQ(requestListing({console.host(), kUser, "pa&ss+word"}, quick()), Result::Ready);
    EXPECT_GT(requests().filter("GET").size(), 2);
}

TEST_F(ClassicListingAgainstStandin, ARejectedAccountOrAListNeverReadyEndsWithoutIt)
{
    EXPECT_EQ(requestListing({console.host(), kUser, "wrong"}, quick()), Result::Invalid);
    EXPECT_TRUE(requests().filter("GET").isEmpty()) << "a rejected account is not probed";

    setDelay(60000);
    EXPECT_EQ(requestListing({console.host(), kUser, "pa&ss+word"}, quick()), Result::NotReady);
    EXPECT_EQ(requests().filter("GET").size(), 6) << "three passes of num=1 and num=2";
}

// The final list is waited for with num=2 alone, on the account's own web
// server, before it is fetched; a list that never becomes final is not.
TEST_F(ClassicListingAgainstStandin, TheFinalListIsWaitedForBeforeItIsFetched)
{
    Waits w = quick();
    w.probePasses = 0;
    w.finalProbes = 4;
    w.finalWaitMs = 300;
    setDelay(500);
    EXPECT_EQ(requestListing({console.host(), kUser, "pa&ss+word"}, w), Result::NotReady) << "no pass: asks the list only";
    QFile::remove(store() + "/listing-requests.jsonl");
    EXPECT_TRUE(waitForFinalList({console.host(), kUser, "pa&ss+word"}, w));
    const QStringList probes = requests();
    EXPECT_EQ(probes.filter("GET ldb_file_present.cgi user,num").size(), probes.size()) << probes.join('\n').toStdString();

    setDelay(60000);
    EXPECT_EQ(requestListing({console.host(), kUser, "pa&ss+word"}, w), Result::NotReady);
    QFile::remove(store() + "/listing-requests.jsonl");
    EXPECT_FALSE(waitForFinalList({console.host(), kUser, "pa&ss+word"}, w));
    EXPECT_EQ(requests().size(), 4);
}

#endif

} // namespace
