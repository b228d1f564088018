#pragma once
// HVUtility: the class-level helpers every program shares. The methods are
// grouped by concern; each group is implemented in its own HVUtility*.cpp.
#include <QByteArray>
#include <QDateTime>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

// The signed-in account's plan as the tab list lays it out. The number is
// the login reply's; a plan led by sync puts the sync row first and the
// backup row second. Any other number lays the list out as the standard one.
enum class TabViewPlanType : int { Standard = 0, SyncFirst = 1 };

class HVUtility {
public:
    HVUtility() = delete;

    // ---- Account kind (HVUtilityAccount.cpp) ------------------------------
    // The process-wide account kind: 0 not deduplicating, 2 deduplicating.
    static void setUserTypeWithDedupState(bool dedup);
    static bool isDedupServer();
    static int isDedupUser();
    // YES when the file at settings key "RetainDetailsFile" holds
    // "ShouldRetainLogs" = "1": then no log is ever emptied.
    static bool shouldRetainLogs();
    // NO only when the dedup status file holds "EnumerationStatus" = "0".
    static bool checkDedupStatusFromPlist();
    static void setTabViewPlanType(TabViewPlanType planType);
    static TabViewPlanType getTabViewPlanType();
    static bool isThinClient();
    // Storage server and ports, from the signed-in account's login details
    // (the daemon and the monitor read the last-login details instead).
    static bool isPrivateCloud();
    static QString getVornSrvPort();
    static QString getVornWebSrvPort();          // null when absent
    static QString getWebSvrIP(const QString &key);
    static QString portParam();                  // "--port=<port>"
    static void writePort(const QString &port);
    // Per-user switches.
    static bool isSyncActivatedForUser();
    static QVariantMap GetUserDefaultsForRsyncUser(const QString &userName, bool *found = nullptr);
    // Marks the user's entry of the older preference file as fetched, so the
    // older settings stop being handed out; nothing without such an entry.
    // Returns whether it wrote.
    static bool markRsyncSettingsRetrieved(const QString &userName);
    static void SetSnapShotStatusTo(bool show, const QString &userName);
    static bool FetchSnapshotStatusForUser(const QString &userName);
    static bool shouldRunRUZCommand();
    // Whether the local-backup destination is a Wi-Fi storage device.
    static bool isWifiDisk();
    static bool isWifiDiskForUser(const QString &name);
    // Whether a Wi-Fi drives list (the "WifrAruzo" entry: one name or a
    // list of names) names the volume of the drive path.
    static bool wifiListNamesVolume(const QVariant &list, const QString &drive);
    // Whether the profile's Wi-Fi drive is the dedicated storage device:
    // the device address file in the profile's home ("WifiDeviceAddress")
    // holds exactly the device's default address ("WifiDeviceDefaultAddress").
    // The file is read without following a link below the home.
    static bool isSolvaneWifiDiskForProfile(const QString &profile);
    // The last removed-account entry of a profile's remote-management list.
    static QVariantMap isAnyUserDeletedForProfile(const QString &profile);
    // Whether the web console removed this machine for that account and
    // profile (an entry with "cname", "pname" and "mid" = this machine).
    static bool isMachineDeletedForUser(const QString &user, const QString &profile);
    // This machine's identifier for remote management: the stored
    // "machineId", else the hardware serial without "/".
    static QString machineIDForRemoteMange();
    // The storage host a classic account's legacy web host stands for
    // (the pairs of settings key "ClassicWebStorageHosts", "web=store;..."),
    // compared without regard to case; null for any other host.
    static QString getServername1(const QString &webServerHost);
    // Where the account's private key is stored: settings key
    // "StoredPrivateKeyPath" filled with root's install folder
    // ("ApplicationRootFolderPath") and the account, "ENCL" after its name
    // for the encoded form; empty for a name that is no safe file name.
    static QString storedPrivateKeyPath(const QString &user, bool encoded);
    // The account's stored private key, unscrambled: the file above, in the
    // encoded form when the encoded-key marker ("EncKeyPath" + "ENCL", in the
    // profile's home) is there. Believed only when it is root's own regular
    // file that nobody else may write, opened without following a link;
    // none when it cannot be read or is empty. *encoded, when given, says
    // whether the marker exists (set in every case).
    static std::optional<QString> privateKeyEncodedStringForUser(const QString &user, const QString &profile,
                                                                 bool *encoded = nullptr);

    // ---- Files and folders (HVUtilityFiles.cpp) ---------------------------
    // Paths are real absolute paths; an empty path is never an item.
    // Something exists there, following links (a dangling link is missing).
    static bool isFileExists(const QString &path);
    // Exists and is a folder (following links).
    static bool isDirectory(const QString &path);
    // Shown as one item: exists and is not a folder (no bundles on Linux).
    static bool isMacDirectory(const QString &path);
    // NO only when the path is empty or unusable, or stat reports ENOENT or
    // ENOTDIR; a permission error or any other failure answers YES.
    static bool isFileExistsForAutoSync(const QString &path);
    // YES when the folder cannot be listed or holds nothing (hidden items
    // count as contents).
    static bool isEmptyFolder(const QString &path);
    // YES for a missing path or a non-folder; for a folder, YES once its
    // tree holds an item that is not a folder and whose relative path does
    // not contain ".DS_Store".
    static bool doesContainsFile(const QString &path);
    // Both readable and writable by the running user.
    static bool isWritableFileAtPath(const QString &path);
    // NO when one of the path's prefixes "/a/", "/a/b/", ... exists and is
    // not readable; the last component is tested only as a folder.
    static bool hasReadPermissionForFile(const QString &path);
    // Delete a file, link or folder with its tree; failures are ignored.
    // Links are removed as links, never followed; ".", ".." and "/" are
    // never deleted.
    static void removeFile(const QString &path);
    static void removeFolder(const QString &path);
    // Drops, in place and keeping the order, every path containing ";",
    // "=", "..", "./" or "././", so the list can go to deletion.
    static void filterUndeletableFiles(QStringList &paths);
    // At most size bytes from offset (fewer when the file ends first);
    // absent when the file cannot be opened or read.
    static std::optional<QByteArray> dataWithContentsOfFileAtOffsetWithSize(const QString &path, qint64 offset,
                                                                            qint64 size);
    static std::optional<QByteArray> dataWithContentsOfFileWithSize(const QString &path, qint64 size);
    // From offset to the end as the file is now: empty at the end, absent
    // beyond it.
    static std::optional<QByteArray> dataWithContentsOfFileAtOffset(const QString &path, qint64 offset);
    // The user's home folder; null for an empty or unknown name.
    static QString getConsoleUserPathForUser(const QString &userName);
    // The running user's preferences folder ("UserPreferencesFolder"),
    // standardised, ending with "/".
    static QString userPreferencePath();

    // ---- String and file-type predicates (HVUtilityStrings.cpp) -----------
    // The key occurs in the text (both non-empty); canonically equivalent
    // forms match (both are compared composed, NFC).
    static bool isString(const QString &text, const QString &key);
    static bool isStringContainsKeyStringCaseInsesitive(const QString &text, const QString &key);
    // Shell wildcard match ignoring case: "*" also matches "/" and a
    // leading "."; "?", "[...]" classes and "\" quoting as fnmatch(3).
    static bool isStringMatchesPattern(const QString &text, const QString &pattern);
    // Equal lengths and, from the last 16-bit unit to the first, each pair
    // equal or (not case-sensitive) 32 apart.
    static bool CompareString(const QString &a, const QString &b, bool caseSensitive);
    // Index of the first occurrence, or -1.
    static qsizetype LocateCharecter(const QString &text, QChar character);
    // Exactly one "@", and after it a "." with a non-empty first label.
    static bool isEmailID(const QString &text);
    // isEmailID and only A-Z a-z 0-9 @ _ - . throughout.
    static bool isValidEmailID(const QString &text);
    // The lower-cased extension is one of the given texts.
    static bool isSupportedImageFile(const QString &path, const QStringList &extensions);
    // One of the eleven image types, or with isVideoFile the ten video types.
    static bool isSupportedImageFile(const QString &path, bool isVideoFile);
    // One of the fourteen thumbnail source types.
    static bool isSupportedImage(const QString &path);

    // ---- Size texts (HVUtilitySizes.cpp) ----------------------------------
    // A size is a number held in a QVariant (integer, double or a decimal
    // text); an invalid QVariant means no number was passed. Quotients are
    // exact decimals printed shortest ("1.5 KB", "2 GB"). Six forms, each
    // where its texts are read: they differ on purpose and are not merged.
    // General form (progress, restore and listing texts, logs): decimal
    // units; the daemon and the monitor round up, the application plainly.
    static QString formatedFileSizeAsString(const QVariant &size);
    // Backup-set size panel: decimal units, rounded up.
    static QString newFormatedFileSizeAsString(const QVariant &size);
    // Quota and notification texts: binary units, rounded plainly.
    static QString quotaUsedFormatedSizeAsString(const QVariant &size);
    // Compact whole-number form ("5MB"); the daemon's and the monitor's
    // notification form has a blank and one decimal ("1.4 MB").
    static QString formatedFileSizeAsStringWithDecimalTruncated(const QVariant &size);
    // Transfer rates in bits ("7.63 Mb"); a zero rate shows as "50 Kb".
    static QString formatedFileSizeInBits(const QVariant &bytes);
    // Size columns of file trees: "%.0lf bytes" / "%.2lf KB|MB|GB"; "" for
    // no number.
    static QString formatedFileSizeForOutlineView(const QVariant &size);
    // The value as an unsigned 64-bit integer (fraction dropped; 0 for none).
    static quint64 formatedFileSize(const QVariant &size);

    // ---- Dates and time stamps (HVUtilityDates.cpp) -----------------------
    // The current time (Timing::now(), local zone) as "MM-dd-yyyy-HH-mm-ss",
    // "MM-dd-yyyy HH:mm:ss" and "MMM dd, yyyy hh:mm:ss AM".
    static QString getLogTime();
    static QString getSessionLogTime();
    // A date as a trace line writes one: "yyyy-MM-dd HH:mm:ss +0000" in
    // UTC; "(null)" for none.
    static QString dateDescription(const QDateTime &when);
    static QString getSessionLogDisplayTime();
    // A local "MM-dd-yyyy HH:mm:ss" text as decimal digits: microseconds
    // since 1970 in the application, whole seconds (64-bit) in the daemon
    // and the monitor; "0" for a text of another form, null for null.
    static QString convertDateFormatToUnix(const QString &text);
    // Fields read by position (yyyy?MM?dd?HH?mm?ss, separators ignored) in
    // the local zone, or in GMT for server times; absent below 19 characters.
    static std::optional<QDateTime> dateFromString(const QString &text);
    static std::optional<QDateTime> serverDateFromString(const QString &text);
    // 1 when the text's moment is later than the item's modification time,
    // -1 when earlier, 0 when equal or either cannot be read.
    static int compareDate(const QString &text, const QString &path);
    // "HH:MM:SS" (hours may be longer) between two session texts, or
    // "--:--:--" for none, a negative span or an unreadable text.
    static QString getSessionDurationWithStartDate(const QString &startDate, const QString &endDate);
    // "05:07:30": each part below 10 (and not negative) gets a leading "0".
    static QString timeDisplayFormatHour(qint64 hour, qint64 minute, qint64 seconds);
    // Today at 05:00:00 local time, the default time of new schedules.
    static QDateTime getDefault5AMDateValue();
    // YES when the locale's short time shows no AM/PM marker; the first form
    // asks the user's locale (LC_TIME / LANG).
    static bool is24HourTimeFormatEnabled();
    static bool is24HourTimeFormatEnabled(const QLocale &locale);

    // ---- Machine identity, console user, system facts (HVUtilityMachine.cpp)
    // Nothing is cached; every file comes from a settings key (so a test root
    // can fake /sys, /etc and /run). Absent texts are null.
    //
    // The identifier servers know this machine by: "machineId" of the plist
    // at "RootMachineInfoPath", else hardwareSerialNumber(). When neither
    // exists the application answers "null", the daemon and monitor absent.
    static QString machineID();
    // The DMI product serial (placeholder texts such as "To Be Filled By
    // O.E.M." do not count), else the systemd machine id; absent without both.
    static QString hardwareSerialNumber();
    // The computer's name: PRETTY_HOSTNAME of "MachineInfoFile", else the
    // host name. localHostName() is the kernel host name.
    static QString computerName();
    static QString localHostName();
    // The name sent to servers. Application: getMachineName() for a
    // storage-service account, else "". Daemon and monitor: the computer
    // name's letters, marks and digits, else the host name's (remote trace).
    static QString machineName();
    // "/" and the computer's folder name on the server: the stored
    // "MultipleMacFolderName" of the signed-in account when there is one,
    // else machineName(). profile names whose per-user state is meant (the
    // daemon serves several); empty means the user this process runs as.
    static QString mpcName(const QString &profile = QString());
    // getRemoteFolderName() of the computer name; when that or the name is
    // empty, of the host name (application-interface trace).
    static QString getMachineName();
    static QString getValidMachineName();
    // The computer name for display (daemon and monitor: the host name when
    // the computer name has no letter or digit, with a remote trace line).
    static QString currentMachineName();
    static QString remoteManageComputereName();
    // The server-side computer-folder form of a name: the dedup form is
    // validateText(); otherwise a last blank-separated "(...)" piece is
    // dropped, "$%^`~!#&*()[]?;<>’ '" and blanks removed, and non-alphanumeric,
    // symbol and combining characters trimmed from both ends.
    static QString getRemoteFolderName(const QString &name);
    static QString getValidRemoteFolderName(const QString &name);
    // The characters of a computer name that its folder on the server
    // cannot hold ("/" would nest folders; "\\ : * ? \" < > |" no server file
    // system takes), each once in the order typed, control characters as
    // U+XXXX, each in double quotes and joined as a sentence lists them
    // ("\"/\", \":\" and \"*\""); empty when the name can be used.
    static QString unholdableFolderNameCharacters(const QString &name);
    // Keeps letters, marks, digits, "_", "-" and the en dash "–".
    static QString validateText(const QString &text);

    // The user at the console: the active session of seat0 (absent when
    // nobody, or the login screen, holds it). SOLVANE_CONSOLE_USER overrides
    // it; set but empty means nobody.
    static QString currentConsoleUserName();
    // The user this program runs as (its real uid's name; null when the
    // user database has no entry). The application and the monitor are the
    // user's own programs: their profile is this, whoever holds the
    // console and whether or not logind registered the session.
    static QString ownUserName();
    // currentConsoleUserName(), or "loginwindow" when nobody is logged in.
    static QString consoleUserNameOrLoginWindow();
    // The newest user session on seat0 that logind knows, remembered in the
    // file at "LastConsoleUserNameFilePath" for when none is left; "" when
    // neither tells.
    static QString lastConsoleUserName();

    // uname()'s machine field ("x86_64", "aarch64").
    static QString getHardwareType();
    static QString systemArchitecture();
    // YES on x86_64: the default of the CPU-optimisation setting.
    static bool optimizeCpuDefaultValue();
    // The operating system's version (VERSION_ID of "OSReleaseFile", else the
    // kernel release) as "major.minor" and "major.minor.patch"; getOSVersion()
    // gives the text itself.
    static QString MacOSVersion();
    static QString MacOSVersionWithAllDigits();
    static QString getOSVersion();
    // The system's version text in the form the storage service's device
    // records read: "Version <version> (Build <kernel release>)".
    static QString operatingSystemVersionString();
    // The macOS release gates: NO, as on a system without version reporting.
    static bool isMojaveOrLaterOS();
    static bool isVenturaOrLaterOS();

    static QString applicationName();
    static bool isSolvaneApplication();
    // "Solvane Mac:<program version>", the HTTP user agent.
    static QString getUserAgent();
    // The program's version ("CFBundleVersion" of the bundle elsewhere).
    static QString bundleVersion();

    // ---- Processes and commands (HVUtilityProcesses.cpp) -------------------
    // The names of the programs that run (executable file names), in
    // process-table order; kernel threads are left out.
    static QStringList getBSDProcessList();
    // "pid", "name", "path", "arguments", "uid", "user" of a process; empty
    // when there is no such process.
    static QVariantMap infoForPID(qint64 pid);
    // 0 without doing anything for an identifier of 0 or less; otherwise
    // the result of sending SIGKILL (0 or -1).
    static int killProcess(qint64 pid);
    // The same, but only when the process runs expectedExecutable (a path,
    // or a file name): a recycled identifier is never killed.
    static int killProcess(qint64 pid, const QString &expectedExecutable);
    // Whether a program of that name (executable file name) runs for the user.
    static bool isApplicationRunningForUser(const QString &applicationName, const QString &userName);
    // Fixed command lines of the caller only (see ShellTask).
    static bool executeShellCommandAsynchronously(const QString &command);
    // Runs a fixed command through the shell, then returns the UTF-8 text of
    // outputPath, which the command writes; "" for no command, null when the
    // file cannot be read.
    static QString executCommand(const QString &outputPath, const QString &command);
    // Desktop scripts cannot run here: always false.
    static bool runEmbeddedScriptSource(const QString &source);

    // ---- Network probe and TLS tunnel (rsync/HVUtilityTunnel.cpp) ---------
    // Whether the Internet answers: a fetch of the public web site
    // ("PublicWebSiteAddress") that returns an ASCII text. In the daemon and
    // the monitor a "ProxySetting" list whose "ProxyEnable" is a non-zero
    // integer hands the answer to isActiveInternetAvailableProxyCheck.
    // Every failure answers NO; nothing is logged.
    static bool isActiveInternetAvailable();
    // The probe through the proxy: one attempt (no retries) at the public web
    // site, with the list's user name and unscrambled password when it asks
    // for credentials; YES exactly when the reply's status is 200, whatever
    // its body.
    static bool isActiveInternetAvailableProxyCheck();
    // Stops a tunnel left running, writes the tunnel configuration for the
    // account's storage server and starts the tunnel (StunnelLauncher.h).
    // False, with *error, when the tunnel did not come up or is not ours
    // alone on its port (StunnelLauncher::launchHoldingItsPort).
    static bool launchStunnel(const class User &user, QString *error = nullptr);
    // Stops the tunnel started by launchStunnel (by its PID file).
    static bool stopStunnel(QString *error = nullptr);

    // ---- Device-trust record (HVUtilityTrust.cpp) --------------------------
    // The two-step-verification state the account server granted this
    // machine, per account user, in a password-protected zip in the folder
    // of "macInfoPath" (user, file name): "<user>_sec", one entry named after
    // the encoded machine identifier ("/" of the encoding as "_"). The
    // password is the encoded user name and the suffix setting
    // "DeviceTrustPasswordSuffix"; it is never stored. The application
    // stores the dictionary (entry ".plist", JSON); the daemon and the
    // monitor store an integer (entry ".txt", older form). Every failure
    // reads as 0; a read leaves no unpacked folder behind.
    static void updateTrustInfoForUser(const QString &user, const QVariantMap &value);
    static void updateTrustInfoForUser(const QString &user, int value);
    // Application: "twofaType" of the current entry, else 1 when the older
    // entry says "1", else 0. Daemon and monitor: 1 when the older entry
    // says "1", else 0.
    static int readTrustInfoForUser(const QString &user);

    // ---- Interface and desktop helpers ------------------------------------
    // Display-free parts (HVUtilityInterface.cpp). The desktop's file manager
    // has no scriptable front window here: refreshWindow does nothing.
    static void refreshWindow();
    static void refreshWindow(const QString &folderPath);
    // The fixed button background: sRGB 0, 113/255, 188/255, opaque (ARGB).
    static quint32 backgroundColorForButtons();
    // A title longer than length: its first length characters and "...".
    static QString buttonTitle(const QString &title, int length);
    // A push button's tooltip: the folder-move notice for "Change" (the
    // daemon's and the monitor's "Move"), else the title.
    static QString buttonToolTip(const QString &title);
    // The application's main-window frame as it saved it ("x y width
    // height ...", "NSWindow Frame MainWindow" of its preference file
    // "ApplicationPreferenceFile"; a frame kept by earlier versions in
    // "MainWindowFrameFile" while none is saved there); "" without one.
    static QString savedMainWindowFrame();
    // Saves the frame text there, leaving the file's other keys as they are.
    static bool saveMainWindowFrame(const QString &frame);
    // A rectangle of the window's size centred on the saved main-window
    // frame; the zero rectangle without one.
    static QRect centerFrameForWindow(const QSize &windowSize);
    // Removes from the desktop's bookmarks file ("SideBarBookmarksFile")
    // every bookmark shown as "SolvaneSync" (its label, else its folder's
    // name) and every one for which alsoRemove(folder, shown name) answers
    // true; the other lines stay as they are. False when the file could
    // not be read or written back.
    using SideBarEntryTest = bool (*)(const QString &folder, const QString &shown);
    static bool removeFolderFromSideBar(SideBarEntryTest alsoRemove = nullptr);
    // The icon file as the folder's custom icon, through the desktop's file
    // metadata (gio "metadata::custom-icon") and the folder's ".directory"
    // entry; a second call replaces the first. NO when the folder is not
    // one, the icon file does not exist, or neither could be set. Icons in
    // resource forks have no counterpart here.
    static void setIcon(const QString &iconPath, const QString &folderPath);
    static bool setAsCustomIconForDirectory(const QString &folderPath, const QString &iconPath);
    // Widget parts (src/interface, linked by the programs with windows):
    // NO always; the application is switched to the light look.
    static bool systemAppearanceIsDarkMode();
    static void setSwitchButtonState(bool on, class QAbstractButton *button);
    static void setButton(class QAbstractButton *button, const QString &title, quint32 argbColor,
                          const QString &fontName, double size, Qt::Alignment alignment, int length);
    static bool isFrontWindow(const class QWidget *window);
    // A padlock drawn for a button whose option an administrator locked (the
    // button's title is emptied then); side in pixels.
    static class QIcon lockIcon(int side = 16);

    // ---- Digests, key-file checksums, AES (HVUtilityCrypto.cpp) -----------
    // (std::optional comes in with every Qt header through qtypeinfo.h.)
    // MD5 of a file's whole content as 32 lower-case hex characters; the
    // empty text when nothing exists at the path; a folder or an unreadable
    // file gives the digest of no bytes.
    static QString md5HashOfFilePath(const QString &path);
    // MD5 of the text's UTF-8 bytes, up to a first zero byte.
    static QString md5HashOfString(const QString &text);
    // Before a run of a private-key account: writes the temporary checksums
    // of the key file (K + "TEMP.chk") and of the user name
    // (R + "/" + user + "temp.chk"), atomically, mode 0600, owned by the
    // caller. K is the key file (EncKeyPath + "ENCL"), R the root user
    // folder. Failures are ignored.
    //
    // Both lie in a user's home, which the daemon reaches as root: every
    // step walks from trustedBase (the home from the user database) without
    // following a link (SafeFs). A link on the way to a file, or in place of
    // a checksum file, means that file is neither written nor read; a key
    // file that is a link (or no regular file) is not hashed and counts as
    // missing, so its temporary checksum is empty and never matches.
    // createTempCheckSums and validateCheckSums take the running user's
    // home as the base.
    static void createTempCheckSums(const QString &user);
    static void createTempCheckSumsAt(const QString &keyFilePath, const QString &rootUserFolder,
                                      const QString &user, const QString &trustedBase);
    // True when the stored (K + ".chk", R/user.chk) and temporary checksums
    // are all present, well formed, and pairwise equal.
    static bool validateCheckSums(const QString &user);
    static bool validateCheckSumsAt(const QString &keyFilePath, const QString &rootUserFolder,
                                    const QString &user, const QString &trustedBase);
    // Standard Base64 of the text's UTF-8 bytes, no line breaks.
    static QString getBase64EncodedStringFromString(const QString &text);
    // count bytes from the secure generator; absent when it fails (the
    // failure goes to stderr as "Unable to generate random bytes: <error>",
    // nothing is thrown) or when count is negative or above INT_MAX.
    static std::optional<QByteArray> randomDataOfLength(qint64 count);
    // AES-128-CBC with PKCS#7 padding. operation 0 encrypts, 1 decrypts.
    // Key and IV are the texts' UTF-8 bytes in a zero-padded 16-byte block
    // (longer texts are cut at 16 bytes); a null iv means 16 zero bytes.
    // Absent when the operation fails (bad padding, unknown operation).
    static std::optional<QByteArray> AES128Operation(int operation, const QByteArray &data,
                                                     const QString &key, const QString &iv = QString());
    // A request field sealed for the account servers: Base64 (a CR LF after
    // every 64 characters) of AES-128 of the random block followed by the
    // text's UTF-8, the initialisation vector taken from the block's Base64;
    // "" when sealing fails.
    static QString encryptURLComponent(const QByteArray &randomBlock, const QString &text, const QString &key);

    // ---- Server listings (HVUtilityListings.cpp) --------------------------
    // Entry records: "filePath", "fileSize", "fileModificationDate" and, for
    // the storage-service form, "Version". The process-wide folder flags
    // and sizes (by server path) are kept under a lock; both stay absent
    // until a collecting method has run, and the setters change nothing
    // before that.
    // The classic reply (records joined by "||", fields "name|size|time|mode"
    // between "//"); hidden and system entries are dropped.
    static void collectServerFiles(const QString &reply, const QString &userName);
    static QVariantList parseOutput(const QString &reply);
    // rsync-style lines, read from a property list holding a list of texts.
    static void collectServerFiles(const QString &parent, const QString &listFile, bool isSnapshotEnabled);
    // The storage-service utility's bracketed lines.
    static QVariantList collectVornServerFiles(const QString &parent, const QString &output);
    static void setDirNode(const QString &mode, const QString &size, const QString &name, const QString &parent);
    static void parsedEntriesForInfo(const QString &line, QString *size, QString *path);
    static bool isRemoteDirectory(const QString &path);
    static QString remoteFileSize(const QString &path);
    static void setRemoteSize(const QString &size, const QString &path);
    static void setRemoteDirectoryState(const QString &state, const QString &path);
    static void resetRemoteFileSize() {}
    static void printRemoteDirectoryCheckList() {}
    static QVariantList serverFiles() { return {}; }
    // The entries of the last classic collection.
    static QVariantList collectedServerFiles();
    // Forgets the process-wide state (tests).
    static void resetServerListingState();
    static QString snapshotVersion(const QString &text);
    static QStringList parentFolderAndFilePath(const QString &path);
    static void moveSnapshotFoldersToTop(QVariantList &records);
    static QVariantList sortMacFoldersInSnapshots(QVariantList &records);

    // ---- Utility output-line fields (HVUtilityListings.cpp) ---------------
    // Out-parameters stay unchanged when the line lacks the field.
    static void parsedEntriesForOutputInfoSearch(const QString &line, QString *size, QString *path, QString *date);
    static void parsedEntriesForOutputInfoSearch(const QString &line, QString *size, QString *path, QString *date,
                                                 QString *version1, QString *permission, QString *version2,
                                                 bool forVornUser);
    static void parsedEntriesForOutputInfoSearch1(const QString &line, QString *size, QString *path, QString *date,
                                                  QString *version);
    static void parseErrorForVerificationFailedFile(const QString &line, QString *path);
    // The file an error line names: the daemon's and the monitor's form is
    // the bracketed part (brackets included), else the quoted part; the
    // application's a slash-separated path.
    static QString getVornOutFileName(const QString &line);
    // The first case-insensitive match of a pattern, or "".
    static QString trimPath(const QString &text, const QString &pattern);
    static QString trimSpecialPath(const QString &text, const QString &pattern);
    static QString getFileName(const QString &text);
    // ---- Volumes, drives and devices (HVUtilityVolumes.cpp) ---------------
    // Mounts come from the mount table and sysfs (platform/Volumes.h); the
    // volume roots are the setting "VolumeRoots" (HavrelExtension.h).
    // "/" first, then the mount points of the volumes mounted directly under
    // a volume root ("/media/alice/My Stick"), in mount-table order.
    static QStringList listMountedVolumesPaths();
    // The same without "/" and without network shares.
    static QStringList getListOfVolume();
    // The mount points of the local (not network) volumes under the volume
    // roots, one per volume.
    static QStringList getLocalDrive();
    // YES when a file system is mounted exactly at that path.
    static bool isVolume(const QString &path);
    static bool isNetworkVolume(const QString &path);
    static bool isConnectedViaUSB(const QString &path);
    // NO when the path's volume is unknown, or is an internal disk; YES for
    // the rest (network shares, removable and external drives).
    static bool isConnectedViaNetworkOrUSB(const QString &path);
    // For a path below a volume root: whether its volume is mounted now (a
    // leftover empty mount folder does not count). YES for other paths.
    static bool isParentVolumeExistsForPath(const QString &path);
    static bool isFATFileSystem(const QString &path);
    // The process-wide set of network shares and external drives.
    static void updateListOfNetworkDevices();
    static void listOfNetworkDevices();
    // Adds the external drives of the mounted volumes ("/" included) to the
    // set and logs their description once per process.
    static void getUsbDeviceList();
    // That description: a "Disk: <name>" block for every mounted volume
    // with a bus; the external drives join the set when asked.
    static QString usbDeviceDescription(bool addExternalDrives = false);
    static bool AnyNetworkDevices();
    // YES when the path is a member of the set or lies below one (by folder
    // boundary: "/media/a/My Sticker" is not on "/media/a/My Stick").
    static bool IsNetworkDrive(const QString &path);
    static QStringList networkDeviceList();
    // "<volume>/Backups.backupdb" of every mounted volume holding that folder.
    static QStringList timeMachineFolders();
    static bool isTimeMachineFolderPresent();
    static bool isTimeMachineFolderPresentLocallyAndInBackupSet(const QStringList &backupSet);
    // The mount points of the mounted disk partitions (block devices),
    // written as a property-list array to "systemDiskPartitionDetails".
    static QStringList diskPartitionMountPoints();
    static bool writeAppleFileSystemPartionDetails();

    // ---- Sizes of files, folders and exclusions (HVUtilityFolderSizes.cpp)
    // Logical sizes of the regular files of a folder's tree (statx, links
    // not followed); 0 when the folder cannot be opened.
    static quint64 fastFolderSizeAtFSRef(const QString &folder);
    // "/" and mounted volumes: the volume's used space; other paths
    // fastFolderSizeAtFSRef; nullopt when nothing is there.
    static std::optional<quint64> getFolderSize(const QString &path);
    static quint64 calculateTotalSizeInArray(const QStringList &paths);
    // Every entry of the tree (folders included), 10 ms pause per entry.
    static quint64 calculateSizeOfFile(const QString &path);
    static QString calculateSizeOfFile(const QString &path, const QString &user, const QVariantMap &exclusions);
    static quint64 totalSizeOfDefaultExclusionForUser(const QString &user, const QVariantMap &exclusions);
    static quint64 totalSizeOfUserExclusionForUser(const QString &user, const QVariantMap &exclusions);
    // By folder boundary: an active "/a/b" excludes "/a/b" and "/a/b/c",
    // never "/a/bc".
    static bool shouldExcludeUserFile(const QString &path, const QVariantMap &userDictionary);
    static bool shouldExcludeHiddenFile(const QString &path, const QVariantMap &dictionary);
    static QStringList getUserProfileSpecificDefaultExclude();
    static bool ShowHiddenFilesKey();
    static bool EnableExcludeHiddenFiles();
    static bool shouldExcludeSystemFiles();
};
