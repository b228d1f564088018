/*
 * Decides which paths a backup or a size calculation leaves out. initializeExcludeDictionary reads
 * the account's entry in the profile's settings, fills in defaults for what the entry lacks and
 * derives the look-up tables that the path tests use, so it has to run before them and again when
 * the settings change. isPathExcluded, isSetAside and getBackupSetAfterFiltration judge a path by
 * its text and a stat of it, while the two isWalked tests take the stat from the walk that met the
 * entry. The file test also keeps its folder's answers in mWalkFolder, which it changes without a
 * lock, so one thread at a time may use it.
 */
#include "enumeration/SolvaneOperationFileExcludeController.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/SchedulerFiles.h"
#include "utility/DefaultExclusions.h"
#include "enumeration/FolderEnumerator.h"

#include "utility/HavrelExtension.h"
#include "platform/BeneathWalk.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Processes.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <QVarLengthArray>

#include <cctype>
#include <cstring>
#include <cwctype>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keys inside the account's entry. For the default and profile lists a missing key differs from an
// empty list: a missing one brings in the built-in paths, an empty one leaves that list empty.
const QString kDefaultKey = QStringLiteral("Default Exclusion");
const QString kUserKey = QStringLiteral("User specified Exclusion");
const QString kProfileKey = QStringLiteral("User Profile Default Exclusion");
const QString kPartialKey = QStringLiteral("Partial File Exclusion");
const QString kHiddenKey = QStringLiteral("enableExcludeHiddenFilesKey");

// Drops the entries that are switched off, so that later code can take a key's presence as its
// selection. Numbers are evened out as well: a stored 1 comes back as true, a stored 0 is gone.
QVariantMap selectedOnly(const QVariantMap &map)
{
    QVariantMap out;
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().toBool())
            out.insert(it.key(), true);
    return out;
}

// Asked as root of a user's path: from the anchored top, no link followed.
bool isExistingFolder(const QString &path)
{
    // A failed stat counts as "no folder", so prepare and keyCovers treat a missing path and an
    // unreachable one alike.
    struct statx stx {};
    return BeneathWalk::statPath(path, &stx, STATX_TYPE) && S_ISDIR(stx.stx_mode);
}

QString parentOf(const QString &path)
{
    // "/a/b" gives "/a". Both "/a" and a text without a slash give "/", so the result is never
    // empty.
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString lastComponent(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// The volume-roots folders themselves ("/mnt", "/media/<name>"), with or
// without a trailing "/".
bool isVolumeRootFolder(const QString &path, const QStringList &roots)
{
    // Compares name by name and asks for equal counts, "%@" standing for any one name: with the
    // root "/media/%@", "/media/x" matches, but "/media" and "/media/x/disk" do not.
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    const QStringList names = p.split(u'/', Qt::SkipEmptyParts);
    for (const QString &root : roots) {
        const QStringList pattern = root.split(u'/', Qt::SkipEmptyParts);
        if (pattern.size() != names.size())
            continue;
        bool match = true;
        for (qsizetype i = 0; i < pattern.size() && match; ++i)
            match = pattern[i] == QLatin1String("%@") || pattern[i] == names[i];
        if (match)
            return true;
    }
    return false;
}

// The text a partial pattern looks for, when it is "*text*" with no other
// wildcard or set in it (escapes undone); empty otherwise.
QByteArray plainPartialText(const QByteArray &pattern)
{
    // The shortest pattern that qualifies is "*x*", three bytes long.
    if (pattern.size() < 3 || pattern.front() != '*')
        return {};
    QByteArray text;
    for (qsizetype i = 1; i < pattern.size(); ++i) {
        const char c = pattern.at(i);
        // Only a "*" in the last place closes the text. In "*ab*c*" the star at index 3 comes
        // before the end, so the result is empty and the pattern is left to fnmatch.
        if (c == '*')
            return i == pattern.size() - 1 ? text : QByteArray();
        if (c == '?' || c == '[')
            return {};
        if (c == '\\') {
            // An escape makes the next byte literal, so "*a\*b*" yields "a*b". A backslash with
            // nothing after it disqualifies the pattern.
            if (++i == pattern.size())
                return {};
            text += pattern.at(i);
        } else {
            text += c;
        }
    }
    return {};   // no closing "*"
}

// "/" stays "/" instead of becoming "//", which no path would begin with.
QString withSlash(const QString &folder) { return folder.endsWith(u'/') ? folder : folder + u'/'; }

bool isAscii(const QByteArray &text)
{
    // The cast matters where char is signed: a byte of 0x80 or more would compare as negative and
    // pass for ASCII.
    for (const char c : text)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// Whether fnmatch's case folding, in the current locale, is ASCII's for
// ASCII texts.
bool localeFoldsAsAscii()
{
    // fnmatch may compare bytes or wide characters depending on the locale, so both kinds of
    // folding have to agree with asciiLower. A Turkish locale, where "I" folds to a dotless i,
    // fails here, and matchesPartial then leaves every pattern to fnmatch.
    for (int c = 0; c < 0x80; ++c) {
        const int lower = asciiLower(char(c));
        if (std::tolower(c) != lower || int(std::towlower(wint_t(c))) != lower)
            return false;
        if (c >= 'a' && c <= 'z' && (std::isupper(c) || std::iswupper(wint_t(c))))
            return false;
    }
    return true;
}

} // namespace

// Only records the variant; the rules come with initializeExcludeDictionary. Enumerator also
// leaves out the volume-roots folders themselves, and tests the profile list by path prefix alone.
SolvaneOperationFileExcludeController::SolvaneOperationFileExcludeController(Variant variant) : mVariant(variant) {}

QStringList SolvaneOperationFileExcludeController::linuxDefaultExclusionPaths()
{
    return DefaultExclusions::systemPaths();
}

QStringList SolvaneOperationFileExcludeController::linuxProfileDefaultExclusionPaths()
{
    return DefaultExclusions::profilePaths();
}

bool SolvaneOperationFileExcludeController::isOnVolume(const QString &path)
{
    return isOnVolume(path, HavrelExtension::volumeRoots());
}

bool SolvaneOperationFileExcludeController::isOnVolume(const QString &path, const QStringList &volumeRoots)
{
    // The answer hangs on null, not on empty: a null mount point means that the path lies on no
    // volume.
    return !HavrelExtension::volumeMountPoint(path, volumeRoots).isNull();
}

QString SolvaneOperationFileExcludeController::settingsPath() const
{
    const QString home = Paths::homeFolder(profileName);
    if (home.isEmpty())
        return QString();
    // The template comes in two forms: a leading "~" is replaced by the home folder, otherwise
    // each "%@" is. Without a home the path is empty, getExcludeInfo then returns an empty map,
    // and the defaults apply.
    QString templ = HVLocalizedString(QStringLiteral("ApplicationUserDefault"));
    if (templ.startsWith(QLatin1String("~")))
        templ = home + templ.mid(1);
    else
        templ.replace(QStringLiteral("%@"), home);
    return Paths::standardize(templ);
}

QVariantMap SolvaneOperationFileExcludeController::getExcludeInfo() const
{
    const QString path = settingsPath();
    return path.isEmpty() ? QVariantMap() : ProfileFileReads::readDictionaryAt(path);
}

QVariantMap SolvaneOperationFileExcludeController::getExcludeUserInfo() const
{
    // One settings dictionary holds an entry for each account. An account without one gets an
    // empty map, which reads as "nothing stored" everywhere below.
    return getExcludeInfo().value(userName).toMap();
}

bool SolvaneOperationFileExcludeController::EnableExcludeHiddenFiles() const
{
    // Asks the settings anew, so the answer can differ from mShouldExcludeHiddenFile, which the
    // path tests use and which dates from the last load. A missing key means on.
    const QVariantMap entry = getExcludeUserInfo();
    return entry.contains(kHiddenKey) ? entry.value(kHiddenKey).toBool() : true;
}

QList<SolvaneOperationFileExcludeController::Key> SolvaneOperationFileExcludeController::prepare(const QVariantMap &list)
{
    QList<Key> keys;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it.key().isEmpty())
            continue;
        // A key that names a folder now is its own folder; any other key gets its parent. For a
        // file "/home/x/a.txt" the folder is "/home/x", and keyCovers tells the two cases apart by
        // comparing folder and key.
        const QString folder = isExistingFolder(it.key()) ? it.key() : parentOf(it.key());
        // The forms with a slash are built once here, because keyCovers needs them for each path
        // it tests. For the folder "/" this gives "//", which is why keyCovers handles that folder
        // separately.
        keys << Key{it.key(), folder, it.key() + u'/', folder + u'/'};
    }
    return keys;
}

void SolvaneOperationFileExcludeController::createInteractiveBackupFolder(const QString &profile, const QString &user)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty() || user.isEmpty())
        return;
    const QString path = HVFillFormat(HVLocalizedString(QStringLiteral("InteractiveBackupFolderPath")), {home, user});
    // The slash in the comparison keeps a sibling out: with the home "/home/a", a path under
    // "/home/ab" is refused.
    if (!path.startsWith(home + u'/'))
        return;
    // The folder lies in the user's home. Root makes it (and any missing
    // folder above it) by descriptors from the home down, following no
    // link, and hands what it made to the user: made with the user's own
    // rights it could not be made where an account folder is still root's.
    // A failure is no reason to stop loading the rules.
    if (::geteuid() == 0) {
        const std::optional<Processes::Identity> owner = Processes::identityOfUser(profile);
        // When the owner cannot be determined, root makes nothing. It must not fall through to
        // mkpath, which would follow links and leave the folder owned by root.
        if (owner)
            SchedulerFiles::makeUserFolder(path, owner->uid);
        return;
    }
    QDir().mkpath(path);
}

void SolvaneOperationFileExcludeController::initializeExcludeDictionary()
{
    mVolumeRoots = HavrelExtension::volumeRoots();
    // Split once for onVolume, which runs for very many paths. The patterns have to be rebuilt
    // whenever mVolumeRoots is.
    mVolumePatterns.clear();
    for (const QString &root : std::as_const(mVolumeRoots))
        mVolumePatterns << root.split(u'/', Qt::SkipEmptyParts);
    const QVariantMap entry = getExcludeUserInfo();
    // The stored default list keeps its switched-off entries, unlike the other lists, so code that
    // reads it has to look at each value and not just at the key.
    if (entry.contains(kDefaultKey)) {
        mDefaultDict = entry.value(kDefaultKey).toMap();
    } else {
        mDefaultDict.clear();
        // System folders as this installation sees them (under
        // SOLVANE_ROOT when it is set), as the application stores them.
        for (const QString &p : DefaultExclusions::rootedSystemPaths())
            mDefaultDict.insert(p, true);
    }
    mUserDict = entry.value(kUserKey).toMap();

    if (entry.contains(kProfileKey)) {
        mprofileUserDefaultDict = entry.value(kProfileKey).toMap();
    } else {
        const QString home = Paths::homeFolder(profileName);
        mprofileUserDefaultDict.clear();
        for (const QString &p : DefaultExclusions::rootedProfilePathsFor(home))
            mprofileUserDefaultDict.insert(p, true);
        // A user entry that names one of the profile defaults moves to the profile list and brings
        // its value along: one stored as false replaces the true set above, and selectedOnly later
        // drops it, which switches that default off. keys() returns a copy, so taking entries out
        // does not disturb the loop.
        for (const QString &key : mUserDict.keys()) {
            if (mprofileUserDefaultDict.contains(key))
                mprofileUserDefaultDict.insert(key, mUserDict.take(key));
        }
    }

    mUserPartialFilenameDict = entry.value(kPartialKey).toMap();
    // Both built-in fragments are added only when the key is missing. One that the account stored
    // as false is therefore left alone here and dropped by selectedOnly, so it can be switched
    // off.
    if (!mUserPartialFilenameDict.contains(QStringLiteral(".previous")))
        mUserPartialFilenameDict.insert(QStringLiteral(".previous"), 1);
    if (!mUserPartialFilenameDict.contains(QStringLiteral("Cirrane")))
        mUserPartialFilenameDict.insert(QStringLiteral("Cirrane"), 1);
    mUserPartialFilenameDict = selectedOnly(mUserPartialFilenameDict);
    mUserPartialFilenameDictEscaped.clear();
    for (const QString &fragment : mUserPartialFilenameDict.keys()) {
        const QString pattern = HavrelExtension::escapedPattern(fragment);
        if (!pattern.isEmpty())
            mUserPartialFilenameDictEscaped << pattern;
    }
    mShouldExcludeHiddenFile = entry.contains(kHiddenKey) ? entry.value(kHiddenKey).toBool() : true;
    // The switched-off entries go only now, since the move above still needed their false values.
    // What follows, from hasRootStarInExcludeList on, counts on lists that hold selected keys
    // alone.
    mUserDict = selectedOnly(mUserDict);
    mprofileUserDefaultDict = selectedOnly(mprofileUserDefaultDict);
    createInteractiveBackupFolder(profileName, userName);

    isRootStarInExcludeList = hasRootStarInExcludeList();
    allDictExcludeRecords.clear();
    mDefaultEntries.clear();
    mAnyDefaultSelected = false;
    for (auto it = mDefaultDict.begin(); it != mDefaultDict.end(); ++it) {
        const bool on = it.value().toBool();
        mDefaultEntries << qMakePair(it.key(), on);
        if (on) {
            allDictExcludeRecords.insert(it.key(), true);
            mAnyDefaultSelected = true;
        }
    }
    for (const QVariantMap *list : {&mprofileUserDefaultDict, &mUserDict, &mUserPartialFilenameDict})
        for (const QString &key : list->keys())
            allDictExcludeRecords.insert(key, true);
    // A flag in spite of its name: true when the default, user and partial lists are all empty.
    // The tests that decide on a path then return at once and leave out nothing, hidden files
    // included. The two built-in fragments keep it false unless the account has switched both off.
    allExcludeCount = mDefaultDict.isEmpty() && mUserDict.isEmpty() && mUserPartialFilenameDict.isEmpty();
    mUserKeys = prepare(mUserDict);
    mProfileKeys = prepare(mprofileUserDefaultDict);
    mPartials.clear();
    mAnyPlainPartial = false;
    mAsciiFolding = localeFoldsAsAscii();
    for (const QString &pattern : mUserPartialFilenameDictEscaped) {
        Partial partial{pattern.toUtf8(), {}};
        const QByteArray text = plainPartialText(partial.pattern);
        // Only a plain ASCII text gets a folded form: "*Cirrane*" is kept as "cirrane" for a
        // substring search. An empty folded text marks a pattern that still needs fnmatch.
        if (!text.isEmpty() && isAscii(text)) {
            for (const char c : text)
                partial.folded += asciiLower(c);
            mAnyPlainPartial = true;
        }
        mPartials << partial;
    }
    mRecordPaths.clear();
    for (auto it = allDictExcludeRecords.begin(); it != allDictExcludeRecords.end(); ++it)
        mRecordPaths.insert(it.key());
    mDefaultPaths.clear();
    // Evens out a trailing slash, so that "/proc" and "/proc/" are both stored as "/proc", the
    // form in which a walk gives its paths.
    for (const auto &[key, on] : mDefaultEntries)
        if (on && !key.isEmpty())
            mDefaultPaths.insert(withSlash(key).chopped(1));
    mProfileKeyPaths.clear();
    for (const Key &k : mProfileKeys)
        mProfileKeyPaths.insert(k.key);
    // The folders that hold a path one of the exact-path rules names: the
    // files of any other folder need none of those look-ups.
    mExactPathFolders.clear();
    auto addFolderOf = [this](const QString &key) {
        // Has to cut a path just as walkFolderOf does: "/a/b" gives "/a", and "/a" gives an empty
        // text for the top folder. If the two differed, isWalkedFileSetAside would skip exact-path
        // rules that apply.
        mExactPathFolders.insert(key.left(std::max<qsizetype>(key.lastIndexOf(u'/'), 0)));
    };
    for (const QSet<QString> *paths : {&mRecordPaths, &mDefaultPaths, &mProfileKeyPaths})
        for (const QString &key : *paths)
            addFolderOf(key);
    for (auto it = mUserDict.cbegin(); it != mUserDict.cend(); ++it)
        addFolderOf(it.key());
    // The remembered folder was judged by the old rules; kept, it would go on answering for the
    // files of that folder.
    mWalkFolder = WalkFolder();
}

bool SolvaneOperationFileExcludeController::hasRootStarInExcludeList() const
{
    // A match here leaves out everything, mounted volumes included. A "/" in the default list is
    // not looked at, because keyTestsExclude handles it and spares the volumes.
    for (const char *k : {"/", "*", "*.*"}) {
        if (mUserPartialFilenameDict.contains(QLatin1String(k)) || mprofileUserDefaultDict.contains(QLatin1String(k)))
            return true;
    }
    return mUserDict.contains(QStringLiteral("/")) || mUserDict.contains(QStringLiteral("*"));
}

bool SolvaneOperationFileExcludeController::matchesPartial(const QString &path) const
{
    if (mUserPartialFilenameDictEscaped.isEmpty())
        return false;
    // The patterns are matched against the whole path, and without FNM_PATHNAME a "*" runs across
    // slashes. "*cirrane*" thus matches "/home/x/Cirrane/a.txt": a fragment in a folder's name
    // leaves out all that lies below it.
    const QByteArray text = QFile::encodeName(path);
    // The prepared patterns serve only while they are in step with the escaped list; otherwise the
    // loop at the end converts each pattern as it goes.
    if (mPartials.size() == mUserPartialFilenameDictEscaped.size()) {
        // The path folded once for all the plain patterns (an ASCII path,
        // where the folding is ASCII's; fnmatch folds any other).
        const bool foldHere = mAnyPlainPartial && mAsciiFolding && isAscii(text);
        QVarLengthArray<char, 512> folded;
        if (foldHere) {
            folded.resize(text.size());
            for (qsizetype i = 0; i < text.size(); ++i)
                folded[i] = asciiLower(text.at(i));
        }
        for (const Partial &partial : mPartials) {
            if (foldHere && !partial.folded.isEmpty()) {
                // "*text*" matches exactly when the text occurs somewhere, so a substring search
                // gives fnmatch's answer at less cost.
                if (::memmem(folded.constData(), size_t(folded.size()), partial.folded.constData(), size_t(partial.folded.size())))
                    return true;
            } else if (::fnmatch(partial.pattern.constData(), text.constData(), FNM_CASEFOLD) == 0) {
                return true;
            }
        }
        return false;
    }
    for (const QString &pattern : mUserPartialFilenameDictEscaped)
        if (::fnmatch(pattern.toUtf8().constData(), text.constData(), FNM_CASEFOLD) == 0)
            return true;
    return false;
}

bool SolvaneOperationFileExcludeController::excludedByList(const QString &path, const QVariantMap &list,
                                                           const QList<Key> &keys) const
{
    if (path.isNull())
        return false;
    // The partial patterns apply whichever list is asked. The path itself is then looked up as a
    // key, since keyCovers answers only for what lies below one.
    if (matchesPartial(path))
        return true;
    if (list.value(path).toBool())
        return true;
    for (const Key &k : keys)
        if (keyCovers(k, list, path))
            return true;
    return false;
}

// For a key that is a folder, "/home/x/d", the path "/home/x/d/f" is covered because folder and
// key are the same. For a file key "/home/x/a.txt" the folder is "/home/x"; it differs from the
// key, so "/home/x/b.txt" stays in unless the list also selects "/home/x".
bool SolvaneOperationFileExcludeController::keyCovers(const Key &k, const QVariantMap &list, const QString &path)
{
    // The folder key excludes what lies inside it, never a sibling whose
    // name merely begins with it.
    if (k.folder == QLatin1String("/") ? path.size() > 1 : path.startsWith(k.folderSlash))
        if (list.contains(k.folder) ? list.value(k.folder).toBool() : k.folder == k.key)
            return true;
    // A key that named no folder when the rules were loaded may name one
    // made since: what is made inside it is excluded as well, without a
    // reload. Only paths below the key pay for the look.
    return k.folder != k.key && path.startsWith(k.keySlash) && isExistingFolder(k.key);
}

bool SolvaneOperationFileExcludeController::shouldExcludeUserFile(const QString &path) const
{
    return excludedByList(path, mUserDict, mUserKeys);
}

bool SolvaneOperationFileExcludeController::shouldExcludeProfileUserDefaultFile(const QString &path) const
{
    // The prepared keys come from selected entries alone, so a match by prefix is enough and no
    // value is looked up. The partial patterns are not asked here, unlike in the other variant.
    if (mVariant == Variant::Enumerator) {
        for (const Key &k : mProfileKeys)
            if (path == k.key || path.startsWith(k.keySlash))
                return true;
        return false;
    }
    return excludedByList(path, mprofileUserDefaultDict, mProfileKeys);
}

bool SolvaneOperationFileExcludeController::shouldExcludeDefaultFile(const QString &path) const
{
    // Asked before the volume test, which spares what is mounted below such a folder: with the
    // root "/mnt", "/mnt" itself is left out while "/mnt/disk" is on a volume and stays in.
    if (mVariant == Variant::Enumerator && mAnyDefaultSelected && isVolumeRootFolder(path, mVolumeRoots))
        return true;
    if (onVolume(path))
        return false;   // a default entry never excludes anything on another volume
    // An entry names a folder (or file): it covers itself and what lies
    // inside it, never a sibling whose name merely begins with it ("/dev"
    // leaves "/development" alone).
    for (const auto &[key, on] : mDefaultEntries)
        if (on && HavrelExtension::isSubFolderOfFolder(path, key))
            return true;
    return false;
}

bool SolvaneOperationFileExcludeController::shouldExcludeHiddenFile(const QString &path) const
{
    // Looks at the whole path, so a file with an ordinary name inside a hidden folder, such as
    // "/home/x/.cache/a", counts as hidden too.
    return mShouldExcludeHiddenFile && path.contains(QStringLiteral("/."));
}

bool SolvaneOperationFileExcludeController::shouldExcludeSymbolicLink(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    // A path with a link on its way is left out as a link is.
    struct statx st;
    if (!BeneathWalk::statPath(path, &st, STATX_TYPE))
        return errno == ELOOP;
    return S_ISLNK(st.stx_mode) || S_ISSOCK(st.stx_mode) || WalkedFile::isPlaceholderMarked(p);
}

bool SolvaneOperationFileExcludeController::fileIsInvisible(const QString &) { return false; }
bool SolvaneOperationFileExcludeController::isAlias(const QString &) { return false; }

bool SolvaneOperationFileExcludeController::shouldExcludeFile(const QString &path) const
{
    const QString last = lastComponent(path);
    // With the hidden-file rule off, some dot names still go: ".~lock" is left out while
    // ".profile" stays.
    if (mShouldExcludeHiddenFile) {
        if (last.startsWith(u'.'))
            return true;
    } else {
        if (last.startsWith(QLatin1String(".~")) || path.endsWith(QLatin1String(".DS_Store"))
            || path.endsWith(QLatin1String("..namedfork/rsrc")))
            return true;
    }
    return last.contains(QLatin1String(".sb-")) || path.endsWith(QStringLiteral("Icon\r")) || fileIsInvisible(path)
           || path.endsWith(QLatin1String("Spotlight"));
}

// The answer has the opposite sense of the other tests: true means the path is backed up. The link
// test comes last because it always needs a stat. A link is kept only under "Backups.backupdb",
// and a path with a carriage return is never kept.
bool SolvaneOperationFileExcludeController::shouldConsiderForBackup(const QString &path) const
{
    const bool hasCR = path.contains(u'\r');
    if (shouldExcludeUserFile(path) || shouldExcludeHiddenFile(path) || shouldExcludeDefaultFile(path)
        || shouldExcludeProfileUserDefaultFile(path))
        return false;
    if (shouldExcludeSymbolicLink(path))
        return !hasCR && path.contains(QLatin1String("Backups.backupdb"));
    return !hasCR;
}

bool SolvaneOperationFileExcludeController::keyTestsExclude(const QString &path) const
{
    // A selected "/" or "*" covers the system's own tree but not the mounted volumes; these are
    // still judged by the remaining rules.
    if ((allDictExcludeRecords.contains(QStringLiteral("/")) || allDictExcludeRecords.contains(QStringLiteral("*")))
        && !onVolume(path))
        return true;
    return allDictExcludeRecords.contains(path);
}

// Gives isSetAside's answer and also counts each excluded path in totalFilesExcluded, so asking
// twice about one path counts it twice.
bool SolvaneOperationFileExcludeController::isPathExcluded(const QString &path)
{
    if (allExcludeCount)
        return false;
    const bool excluded = isRootStarInExcludeList || keyTestsExclude(path) || !shouldConsiderForBackup(path);
    if (excluded)
        ++totalFilesExcluded;
    return excluded;
}

bool SolvaneOperationFileExcludeController::isSetAside(const QString &path) const
{
    if (allExcludeCount)
        return false;
    return isRootStarInExcludeList || keyTestsExclude(path) || !shouldConsiderForBackup(path);
}

// isSetAside without the link, socket and placeholder test: a link that no rule names passes here
// although isSetAside would leave it out.
bool SolvaneOperationFileExcludeController::isSetAsideByPath(const QString &path) const
{
    if (allExcludeCount)
        return false;
    if (isRootStarInExcludeList || keyTestsExclude(path))
        return true;
    return shouldExcludeUserFile(path) || shouldExcludeHiddenFile(path) || shouldExcludeDefaultFile(path)
           || shouldExcludeProfileUserDefaultFile(path) || path.contains(u'\r');
}

bool SolvaneOperationFileExcludeController::onVolume(const QString &path) const
{
    // isOnVolume(path, mVolumeRoots) without a list of the path's names:
    // the path has a name more than a root, and the root's names match
    // the path's first ones ("%@" any one).
    if (!path.startsWith(u'/') || mVolumePatterns.isEmpty())
        return false;
    // The names are views into the path, so splitting copies no text, and up to 16 names need no
    // allocation.
    QVarLengthArray<QStringView, 16> names;
    for (const QStringView name : QStringView(path).tokenize(u'/', Qt::SkipEmptyParts))
        names.append(name);
    for (const QStringList &pattern : mVolumePatterns) {
        // The root itself is not on a volume: for "/media/%@", "/media/x" has two names against
        // two and is skipped, while "/media/x/disk" has three and matches.
        if (names.size() <= pattern.size())
            continue;
        bool match = true;
        for (qsizetype i = 0; i < pattern.size() && match; ++i)
            match = pattern[i] == QLatin1String("%@") || pattern[i] == names[i];
        if (match)
            return true;
    }
    return false;
}

bool SolvaneOperationFileExcludeController::isWalkedFolderSetAside(const QString &path, const WalkedFile &folder) const
{
    // isSetAside, with the link, socket and placeholder tests taken from
    // the walk's statx and mark read.
    if (allExcludeCount)
        return false;
    if (isRootStarInExcludeList || keyTestsExclude(path))
        return true;
    const bool hasCR = path.contains(u'\r');
    if (shouldExcludeUserFile(path) || shouldExcludeHiddenFile(path) || shouldExcludeDefaultFile(path)
        || shouldExcludeProfileUserDefaultFile(path))
        return true;
    // When the walk did not learn the mode, the path is examined again. From here on the result is
    // the reverse of shouldConsiderForBackup's and has to stay so, or a folder's measured size
    // would differ from what its backup sends.
    const bool linkLike = folder.known ? S_ISLNK(folder.mode) || S_ISSOCK(folder.mode) || folder.hasPlaceholderMark(path)
                                       : shouldExcludeSymbolicLink(path);
    if (linkLike)
        return hasCR || !path.contains(QLatin1String("Backups.backupdb"));
    return hasCR;
}

// Works out once per folder what holds for all files directly in it. There is a single slot, and
// the reference returned points into it, so a call for a file of another folder overwrites what
// the caller holds.
const SolvaneOperationFileExcludeController::WalkFolder &
SolvaneOperationFileExcludeController::walkFolderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView folder = QStringView(path).left(std::max<qsizetype>(slash, 0));
    // The comparison uses a view, so a run of files from one folder copies no text; the string is
    // made only when the folder changes.
    if (mWalkFolder.valid && folder == mWalkFolder.folder)
        return mWalkFolder;
    mWalkFolder.folder = folder.toString();
    mWalkFolder.valid = true;
    // Any name in place of the file's gives the same answer.
    const QString child = mWalkFolder.folder + QStringLiteral("/x");
    mWalkFolder.filesOnVolume = onVolume(child);
    // A file can be a volume-roots folder only if it has as many names as a root: with "/mnt"
    // alone that means entries of the top folder, and the name comparison is spared everywhere
    // else.
    const qsizetype depth = child.split(u'/', Qt::SkipEmptyParts).size();
    mWalkFolder.fileMayBeVolumeRootFolder = false;
    for (const QString &root : mVolumeRoots)
        if (root.split(u'/', Qt::SkipEmptyParts).size() == depth)
            mWalkFolder.fileMayBeVolumeRootFolder = true;
    // What lies directly in the folder begins with this.
    const QString inside = mWalkFolder.folder + u'/';
    // keyCovers may have to stat a key that was no folder at load time. Asked here, that happens
    // once for the folder and not for each of its files.
    mWalkFolder.userKeyCovers = false;
    for (const Key &k : mUserKeys)
        if (keyCovers(k, mUserDict, inside))
            mWalkFolder.userKeyCovers = true;
    mWalkFolder.defaultKeyCovers = false;
    for (const auto &[key, on] : mDefaultEntries)
        if (on && !key.isEmpty() && inside.startsWith(withSlash(key)))
            mWalkFolder.defaultKeyCovers = true;
    mWalkFolder.profileKeyCovers = false;
    for (const Key &k : mProfileKeys)
        if (inside.startsWith(k.keySlash))
            mWalkFolder.profileKeyCovers = true;
    // Covers a dot name anywhere from the top down to this folder; the file's own leading dot is
    // left to the caller.
    mWalkFolder.hidden = inside.contains(QLatin1String("/."));
    mWalkFolder.namesExactPaths = mExactPathFolders.contains(mWalkFolder.folder);
    mWalkFolder.hasCR = mWalkFolder.folder.contains(u'\r');
    return mWalkFolder;
}

// Follows keyTestsExclude and shouldConsiderForBackup step by step, with the folder part of each
// rule taken from walkFolderOf. A rule changed in those methods has to be changed here and in
// walkFolderOf too, or a walked file and a listed one would be judged differently.
bool SolvaneOperationFileExcludeController::isWalkedFileSetAside(const QString &path, const WalkedFile &file)
{
    if (allExcludeCount)
        return false;
    if (isRootStarInExcludeList)
        return true;
    const qsizetype slash = path.lastIndexOf(u'/');
    // Past this point the path has at least one character after its last slash, which the look at
    // the file's first character below relies on.
    if (slash < 0 || slash == path.size() - 1)
        return isSetAside(path);   // not a file of a walk
    const WalkFolder &folder = walkFolderOf(path);
    // keyTestsExclude
    if ((allDictExcludeRecords.contains(QStringLiteral("/")) || allDictExcludeRecords.contains(QStringLiteral("*")))
        && !folder.filesOnVolume)
        return true;
    // The rules that name exact paths, only for a folder where one does.
    const bool exact = folder.namesExactPaths;
    if (exact && mRecordPaths.contains(path))
        return true;
    // shouldConsiderForBackup, the list tests by folder boundary taken from
    // the folder
    const bool hasCR = folder.hasCR || QStringView(path).mid(slash + 1).contains(u'\r');
    // excludedByList in three parts: the keys that cover the whole folder, the partial patterns on
    // the full path, and the path as a key of its own.
    if (folder.userKeyCovers || matchesPartial(path) || (exact && mUserDict.value(path).toBool()))
        return true;
    if (mShouldExcludeHiddenFile && (folder.hidden || path.at(slash + 1) == u'.'))
        return true;
    if (mVariant == Variant::Enumerator && mAnyDefaultSelected && folder.fileMayBeVolumeRootFolder
        && isVolumeRootFolder(path, mVolumeRoots))
        return true;
    // The folder's answer covers files below a default entry; the set covers an entry that names
    // this very file. Neither applies on a volume, as in shouldExcludeDefaultFile.
    if (!folder.filesOnVolume && (folder.defaultKeyCovers || (exact && mDefaultPaths.contains(path))))
        return true;
    if (mVariant == Variant::Enumerator ? folder.profileKeyCovers || (exact && mProfileKeyPaths.contains(path))
                                        : shouldExcludeProfileUserDefaultFile(path))
        return true;
    // With an unknown mode the file is not taken for a link and no stat is made, unlike in the
    // folder test.
    const bool linkLike = file.known && (S_ISLNK(file.mode) || S_ISSOCK(file.mode) || file.hasPlaceholderMark(path));
    if (linkLike)
        return hasCR || !path.contains(QLatin1String("Backups.backupdb"));
    return hasCR;
}

QStringList SolvaneOperationFileExcludeController::getBackupSetAfterFiltration(const QStringList &paths)
{
    // Without rules the list goes back as it came, repeated paths included.
    if (allExcludeCount)
        return paths;
    QStringList result;
    QSet<QString> seen;
    quint64 setAside = 0;
    if (isRootStarInExcludeList) {
        setAside = quint64(paths.size());
    } else {
        for (const QString &path : paths) {
            // A stop returns what was accepted so far; the paths not reached are neither in the
            // result nor counted.
            if (stopFlag && *stopFlag)
                break;
            // A repeated path counts as set aside: for a, b, a, with no rule against them, the
            // result is a, b and the count grows by 1. The cheap look-ups come before the test
            // that may need a stat.
            if (keyTestsExclude(path) || seen.contains(path) || !shouldConsiderForBackup(path)) {
                ++setAside;
                continue;
            }
            seen.insert(path);
            result << path;
        }
    }
    mExcludedFilesCount += setAside;
    return result;
}
