// A snapshot restore of a deduplicating account through the real daemon and
// the utility stand-in: each file comes back as the snapshot held it, and
// its version is asked for by its snapshot name.
#include "DedupBackupFixture.h"

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

class DedupSnapshotRestoreEndToEnd : public DedupBackupEndToEnd {};

TEST_F(DedupSnapshotRestoreEndToEnd, AFileOfTwelveVersionsComesBackAsItsTwelfth)
{
    // Twelve backups: the daemon's waits made shorter.
    ASSERT_NO_FATAL_FAILURE((restartDaemon({{"SOLVANE_TIME_SCALE", "10"}})));
    const QString file = "top/f1.txt";
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    QByteArray last;
    for (int v = 2; v <= 12; ++v) {
        last = "the content of version " + QByteArray::number(v);
        write(file, last);
        ASSERT_EQ(backup().value("completionStatus").toInt(), 0) << v;
    }
    // The run's lists are kept, so the line the utility was given can be
    // read back.
    const QString retain = root.file("/var/lib/solvane/RetainDetails.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(retain).path()));
    ASSERT_TRUE(PropertyList::writeFile(retain, QVariantMap{{"ShouldRetainCoreOperationFiles", "1"}}));
    ASSERT_EQ(::chmod(QFile::encodeName(retain).constData(), 0644), 0);

    // The restore's utility runs as the profile's user and reads the store
    // so.
    ASSERT_TRUE(RestoreTestSupport::handStoreTo(store.section('/', 0, -3), kOwner));

    const QString target = home + "/Snap";
    const QString end = QString::number((QDateTime::currentSecsSinceEpoch() + 86400) * 1000 * 1000);
    frames.clear();
    send("clientCoreOperation",
         QVariantMap{{"userName", kUser},
                     {"profileName", kProfile},
                     {"operationType", 2},
                     {"operationDetailedType", 5},
                     {"operationStartType", 0},
                     {"actionType", 0},
                     {"serverType", 1},
                     {"operationData", QVariantMap{{"restoreLocation", target},
                                                   {"snapShotEndDate", end},
                                                   {"deviceID", "dev-dd"},
                                                   {"restoreSetDictionary", QVariantMap()},
                                                   {"restoreSetSize", QVariantList{QVariantMap{{"FileName", docs + "/top"},
                                                                                               {"FileType", "Folder"},
                                                                                               {"fileSize", 0}}}}}}});
    const QVariantMap done = completion();
    EXPECT_EQ(done.value("completionStatus").toInt(), 0) << QJsonDocument::fromVariant(done).toJson().toStdString();

    QString restored;
    QDirIterator found(target, {"f1.txt"}, QDir::Files, QDirIterator::Subdirectories);
    if (found.hasNext())
        restored = found.next();
    ASSERT_FALSE(restored.isEmpty());
    QFile back(restored);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), last);

    // The restore list asked for "f1.txt_HVVER0012", the snapshot form of
    // version 12 (the service reads the digits as the number).
    static const QRegularExpression named(QStringLiteral("f1\\.txt_HVVER\\d+$"));
    QStringList lines;
    QDirIterator kept(root.path(), {"File_*"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (kept.hasNext()) {
        QFile f(kept.next());
        if (f.open(QIODevice::ReadOnly))
            for (const QString &line : QString::fromUtf8(f.readAll()).split('\n'))
                if (named.match(line).hasMatch())
                    lines << line;
    }
    ASSERT_FALSE(lines.isEmpty());
    for (const QString &line : std::as_const(lines))
        EXPECT_TRUE(line.endsWith("/f1.txt_HVVER0012")) << line.toStdString();
}

#endif

} // namespace
