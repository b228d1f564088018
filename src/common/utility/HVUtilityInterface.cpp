// The display-free interface and desktop helpers.
#include "utility/HVUtility.h"
#include "platform/ProcessStarts.h"

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <sys/stat.h>

namespace {

// A desktop file keeps its mode when rewritten; a new one is 0644 (the
// desktop's own files are not secrets).
AtomicFile::Options modeOf(const QString &path)
{
    AtomicFile::Options options;
    struct stat st {};
    // The mask removes the file-type bits that stat puts in st_mode, so 0100600 becomes 0600. This
    // must run before the write, while the old file can still be asked.
    options.mode = ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    return options;
}

} // namespace

void HVUtility::refreshWindow() {}

void HVUtility::refreshWindow(const QString &) {}

quint32 HVUtility::backgroundColorForButtons()
{
    return 0xff0071bcu;
}

QString HVUtility::buttonTitle(const QString &title, int length)
{
    // A negative length means no limit. The dots come on top of the length, so "abcdef" cut to 4
    // gives "abcd...", seven characters.
    if (length < 0 || title.size() <= length)
        return title;
    return title.left(length) + QStringLiteral("...");
}

QString HVUtility::buttonToolTip(const QString &title)
{
    // The application looks for the title "Change" and other programs for "Move"; a title that
    // does not match is its own tooltip.
    if (Program::isApplication())
        return title == QLatin1String("Change")
                   ? QStringLiteral("Content of the current Cirrane folder will be moved to the new location")
                   : title;
    return title == QLatin1String("Move")
               ? QStringLiteral("Contents of the current Cirrane folder will be moved to the new location ")
               : title;
}

namespace {

const QString kMainWindowFrameKey = QStringLiteral("NSWindow Frame MainWindow");

// The application's preference file, where its main window's frame is
// kept. The daemon's table names the file in a home folder: the console
// user's, whose application saved the frame.
QString applicationPreferencesPath()
{
    // Returns an empty string when no usable path can be built, and both callers then leave the
    // disk alone.
    QString path = HVLocalizedString(QStringLiteral("ApplicationPreferenceFile"));
    if (path.contains(QStringLiteral("%@"))) {
        const QString home = HVUtility::getConsoleUserPathForUser(HVUtility::currentConsoleUserName());
        if (home.isEmpty())
            return QString();
        // The 2 is the length of "%@"; the first occurrence alone is replaced by the home folder.
        path.replace(path.indexOf(QStringLiteral("%@")), 2, home);
    }
    // Text that starts with neither "/" nor "~" is refused, so it cannot be taken as relative to
    // the working directory.
    return path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('~')) ? Paths::standardize(path) : QString();
}

} // namespace

QString HVUtility::savedMainWindowFrame()
{
    const QString prefs = applicationPreferencesPath();
    const QString saved = prefs.isEmpty() ? QString() : PropertyList::readDictionary(prefs).value(kMainWindowFrameKey).toString();
    // The daemon stops here even when the frame is empty; the other programs go on to the older
    // file.
    if (!saved.isEmpty() || Program::isDaemon())
        return saved;
    // Earlier versions of the application kept the frame in a file of its
    // own: it still places the windows until the application saves again.
    const QString older = HVLocalizedString(QStringLiteral("MainWindowFrameFile"));
    if (!older.startsWith(QLatin1Char('/')) && !older.startsWith(QLatin1Char('~')))
        return QString();
    return PropertyList::readDictionary(Paths::standardize(older)).value(kMainWindowFrameKey).toString();
}

bool HVUtility::saveMainWindowFrame(const QString &frame)
{
    const QString prefs = applicationPreferencesPath();
    // The folder may not exist yet on a first save, so it is created before the file is updated.
    if (prefs.isEmpty() || !QDir().mkpath(QFileInfo(prefs).path()))
        return false;
    // The file holds the application's other preferences too: only the
    // frame changes, under the file's lock.
    bool unchanged = false;
    // Returning false from the callback asks for no write. As that makes the update's result false
    // as well, unchanged records that the frame was already right, and the method still reports
    // success.
    const bool written = updatePropertyList(prefs, [&](QVariant &v) {
        // A root that is not a map is replaced by an empty one. toMap gives a copy, so the changed
        // map has to be assigned back to v.
        QVariantMap all = v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
        unchanged = all.value(kMainWindowFrameKey).toString() == frame;
        if (unchanged)
            return false;
        all.insert(kMainWindowFrameKey, frame);
        v = all;
        return true;
    });
    return written || unchanged;
}

QRect HVUtility::centerFrameForWindow(const QSize &windowSize)
{
    // The frame is text of the form "x y width height", and numbers after the fourth are ignored.
    // With fewer than four there is nothing to centre on and a null rectangle is returned.
    const QStringList numbers = savedMainWindowFrame().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (numbers.size() < 4)
        return QRect();
    const double x = numbers.at(0).toDouble(), y = numbers.at(1).toDouble();
    const double w = numbers.at(2).toDouble(), h = numbers.at(3).toDouble();
    // An invalid size, such as a default QSize, becomes 0 by 0, which makes the result the centre
    // point of the saved frame.
    const QSize size = windowSize.isValid() ? windowSize : QSize(0, 0);
    // Worked example: frame "100 200 800 600" and a 400 by 300 window give x = 100 + 400 - 200 =
    // 300 and y = 200 + 300 - 150 = 350.
    return QRect(qRound(x + w / 2 - size.width() / 2.0), qRound(y + h / 2 - size.height() / 2.0), size.width(),
                 size.height());
}

// True means that no matching bookmark is left, which includes the cases where none was there or
// the file does not exist.
bool HVUtility::removeFolderFromSideBar(SideBarEntryTest alsoRemove)
{
    const QString path = Paths::standardize(HVLocalizedString(QStringLiteral("SideBarBookmarksFile")));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return !file.exists();
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    QByteArray kept;
    bool removed = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        // Splitting text that ends in a newline leaves an empty last piece. Keeping it would add a
        // blank line at each rewrite, since every kept line gets its own newline below.
        if (i == lines.size() - 1 && line.isEmpty())
            break;
        // "<uri>" or "<uri> <label>": the label, else the folder's name.
        const qsizetype blank = line.indexOf(' ');
        const QUrl uri(QString::fromUtf8(blank < 0 ? line : line.left(blank)));
        const QString folder = uri.isLocalFile() ? uri.toLocalFile() : uri.path();
        const QString shown = blank < 0 ? QFileInfo(folder).fileName() : QString::fromUtf8(line.mid(blank + 1));
        if (shown == QLatin1String("SolvaneSync") || (alsoRemove && alsoRemove(folder, shown))) {
            removed = true;
            continue;
        }
        kept += line + '\n';
    }
    // The file is rewritten only when a line was dropped, and it keeps its permissions.
    return !removed || AtomicFile::write(path, kept, modeOf(path));
}

void HVUtility::setIcon(const QString &iconPath, const QString &folderPath)
{
    if (!QFileInfo(iconPath).isFile())
        return;
    setAsCustomIconForDirectory(folderPath, iconPath);
}

// Tries two independent ways to set the icon and returns true if at least one worked. A missing or
// failing gio does not stop the desktop entry from being written.
bool HVUtility::setAsCustomIconForDirectory(const QString &folderPath, const QString &iconPath)
{
    const QFileInfo folder(folderPath);
    if (!folder.isDir() || !QFileInfo(iconPath).isFile())
        return false;
    // The path is made absolute because it is stored for other programs, which do not share this
    // one's working directory.
    const QString icon = QFileInfo(iconPath).absoluteFilePath();
    bool shown = false;
    const QString gio = Paths::standardize(HVLocalizedString(QStringLiteral("GioCommand")));
    if (QFileInfo(gio).isExecutable()) {
        QProcess process;
        process.setProgram(gio);
        process.setArguments({QStringLiteral("set"), folder.absoluteFilePath(), QStringLiteral("metadata::custom-icon"),
                              QUrl::fromLocalFile(icon).toString()});
        // Blocks the caller for up to 10 seconds while the command runs.
        shown = ProcessStarts::start(QStringLiteral("folder icon"), process, false) && process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    // The folder's own desktop entry, read by file managers that keep no
    // metadata store: its Icon line is replaced, other lines kept.
    const QString entryPath = folder.absoluteFilePath() + QStringLiteral("/.directory");
    // Stays empty when there is no entry file yet, in which case the steps below build a new one.
    // Blank lines of an existing file are not kept.
    QStringList lines;
    QFile entry(entryPath);
    if (entry.open(QIODevice::ReadOnly))
        lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    entry.close();
    // Old Icon lines go before the section is looked up: removing them later could shift the index
    // found, and leaving them would give two icons.
    lines.removeIf([](const QString &l) { return l.startsWith(QLatin1String("Icon=")); });
    qsizetype section = lines.indexOf(QStringLiteral("[Desktop Entry]"));
    if (section < 0) {
        lines.prepend(QStringLiteral("[Desktop Entry]"));
        section = 0;
    }
    // The line goes directly under the header so that it belongs to [Desktop Entry] and not to a
    // later section.
    lines.insert(section + 1, QStringLiteral("Icon=") + icon);
    // The write stands on the left of || so that it runs even when gio has succeeded; the other
    // way round it would be skipped.
    shown = AtomicFile::write(entryPath, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), modeOf(entryPath)) ||
            shown;
    return shown;
}
