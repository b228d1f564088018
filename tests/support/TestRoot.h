#pragma once
// A private SOLVANE_ROOT for one test: a temporary folder that the test's
// absolute paths are re-rooted into, removed when the test ends.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TestRoot {
public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot &) = delete;
    TestRoot &operator=(const TestRoot &) = delete;

    // The root folder itself.
    QString path() const { return mDir.path(); }
    // An absolute path as it lies under the root ("/var/x" -> "<root>/var/x").
    QString file(const QString &absolute) const;
    // Creates the folder (and parents) of an absolute path under the root.
    QString makeDir(const QString &absolute) const;
    // Writes a file under the root, creating its folder; returns its real path.
    QString writeFile(const QString &absolute, const QByteArray &content) const;

private:
    QTemporaryDir mDir;
    QByteArray mPrevious;
    bool mHadPrevious = false;
};

// The source tree (for fixtures and resources).
QString sourceDir();
