#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TestRoot::TestRoot()
{
    mHadPrevious = qEnvironmentVariableIsSet("SOLVANE_ROOT");
    mPrevious = qgetenv("SOLVANE_ROOT");
    qputenv("SOLVANE_ROOT", mDir.path().toLocal8Bit());
}

TestRoot::~TestRoot()
{
    if (mHadPrevious)
        qputenv("SOLVANE_ROOT", mPrevious);
    else
        qunsetenv("SOLVANE_ROOT");
}

QString TestRoot::file(const QString &absolute) const
{
    return mDir.path() + absolute;
}

QString TestRoot::makeDir(const QString &absolute) const
{
    const QString p = file(absolute);
    QDir().mkpath(p);
    return p;
}

QString TestRoot::writeFile(const QString &absolute, const QByteArray &content) const
{
    const QString p = file(absolute);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
    return p;
}

QString sourceDir()
{
    const QString s = qEnvironmentVariable("SOLVANE_SOURCE_DIR");
    return s.isEmpty() ? QStringLiteral(SOLVANE_SOURCE_DIR_FALLBACK) : s;
}
