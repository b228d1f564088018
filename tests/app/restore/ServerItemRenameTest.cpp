// The name check and the renamed path of an account item's rename: the
// utility reads one path a line, so a line break must never reach it.
#include "ServerItemRename.h"

#include <gtest/gtest.h>

TEST(ServerItemRename, NamesWithBreaksControlsOrSlashesAreRefused)
{
    const struct {
        QString name;
        bool ok;
    } cases[] = {
        {"report.txt", true},    {"a b", true},         {"é.txt", true},  {"", false},
        {"   ", false},          {"x\ny", false},       {"x\ry", false},  {"x\ty", false},
        {QString::fromUtf16(u"x\u2028y"), false}, {"a/b", false},  {".", false},     {"..", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ServerItemRename::nameError(c.name).isEmpty(), c.ok) << c.name.toStdString();
}

TEST(ServerItemRename, TheNewNameReplacesOnlyTheLastComponent)
{
    EXPECT_EQ(ServerItemRename::renamedPath("/A/B", "C"), "/A/C");
    EXPECT_EQ(ServerItemRename::renamedPath("/A/B/", "C"), "/A/C/");
    EXPECT_EQ(ServerItemRename::renamedPath("/a.txt", "b.txt"), "/b.txt");
    ServerItemRename rename;
    // A refused name runs nothing.
    EXPECT_FALSE(rename.start("/A/B", "x\ny"));
    EXPECT_FALSE(rename.isRunning());
}

// A run that fails on the account's key ends with the rename's failure and
// then asks for the key; any other failure does not.
TEST(ServerItemRename, AKeyFailureAsksForTheKeyOnceTheRunHasEnded)
{
    const struct {
        QString error;
        bool asks;
    } cases[] = {{"svvorn error: Encryption verification failed", true}, {"svvorn error: connection refused", false}};
    for (const auto &c : cases) {
        ServerItemRename rename;
        QStringList seen;
        QObject::connect(&rename, &ServerItemRename::finished, &rename,
                         [&](bool renamed, const QString &, const QString &, const QString &message) {
                             seen << (renamed ? QStringLiteral("renamed") : message);
                         });
        QObject::connect(&rename, &ServerItemRename::encryptionVerificationFailed, &rename, [&] { seen << "key"; });
        rename.renameDidFailWithError(c.error, nullptr, "--O=/A/B");
        rename.renameDiDFinish(nullptr);
        EXPECT_EQ(seen, c.asks ? QStringList({"Unable to rename. Try later.", "key"}) : QStringList({"Unable to rename. Try later."}))
            << c.error.toStdString();
    }
}
