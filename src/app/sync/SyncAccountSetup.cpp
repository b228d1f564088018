/*
 * Drives the set-up of a sync account as a chain of server requests whose answers come back
 * through the delegate callbacks. performSyncLogin asks for the sync credentials,
 * credentialsAnswered uses them to ask for the account's servers, and detailsAnswered writes the
 * files and tells the view. createSyncUser enters the same chain: once its answer says the account
 * is configured, performSyncLogin runs. The steps share mDetails, which grows from request to
 * request, and the flags mFromLogin and mHandleSyncEnable, which decide what the view is told at
 * the end.
 */
#include "SyncAccountSetup.h"

#include "SyncFiles.h"

#include "signin/LoginFiles.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "user/User.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

void trace(const QString &line)
{
    LoginFiles::trace(line);
}

// The key argument of both account requests. A user with the default key sends the literal word
// "default" instead of a key of their own.
QString keyOf()
{
    User *user = User::sharedUser();
    return user->isDefaultKey() ? QStringLiteral("default") : user->PrivateKey();
}

const QString kTryLater = QStringLiteral("Try again later.");
// What the activation says when the sync account could not be set up; the
// cause goes to the trace.
const QString kEnableFailed = QStringLiteral("Failed to enable sync. Try again.");
// For refusals where repeating the same request cannot help, because it would send the same stored
// password again.
const QString kSignInAgain =
    QStringLiteral("Sign out, sign in again with your account's current password, then enable sync.");

bool containsText(const QVariant &value, const char *text)
{
    return value.toString().contains(QLatin1String(text), Qt::CaseInsensitive);
}

} // namespace

// Both values go into one arg call, which fills the places in a single pass. A "%2" inside an
// error text from the network is therefore left as it is and not replaced by whatToDo.
QString SyncAccountSetup::failureText(const QString &cause, const QString &whatToDo)
{
    return QStringLiteral("Failed to enable sync: %1. %2").arg(cause, whatToDo);
}

QString SyncAccountSetup::unreachableText(const QString &error)
{
    return failureText(QStringLiteral("the sync server could not be reached (%1)").arg(error.trimmed()),
                       QStringLiteral("Check your internet connection and proxy settings, then try again."));
}

QString SyncAccountSetup::unreadableText(const QString &error)
{
    return failureText(QStringLiteral("the sync server's answer could not be read (%1)").arg(error.trimmed()), kTryLater);
}

// Maps the server's reason to a cause and an advice. The reason is trimmed and then compared as a
// whole, ignoring case: " Invalid Password " gives the password text, while "INVALID PASSWORD
// LENGTH" falls through to the last return and is quoted in brackets.
QString SyncAccountSetup::refusedText(const QString &desc)
{
    const QString why = desc.trimmed();
    if (why.compare(QLatin1String("INVALID PASSWORD"), Qt::CaseInsensitive) == 0
        || why.compare(QLatin1String("INVALID PARAMETERS"), Qt::CaseInsensitive) == 0
        || why.compare(QLatin1String("passwords do not match"), Qt::CaseInsensitive) == 0)
        return failureText(QStringLiteral("the sync server refused the account's password"), kSignInAgain);
    if (why.compare(QLatin1String("INVALID USER"), Qt::CaseInsensitive) == 0)
        return failureText(QStringLiteral("the sync server does not know this account"), kSignInAgain);
    // An empty reason gets its own wording, so that the user does not see an empty pair of
    // brackets.
    return failureText(why.isEmpty() ? QStringLiteral("the sync server refused it without a reason")
                                     : QStringLiteral("the sync server refused it (%1)").arg(why),
                       kTryLater);
}

SyncAccountSetup::SyncAccountSetup(QObject *parent) : QObject(parent) {}

SyncAccountSetup::~SyncAccountSetup() = default;

// For example "ann><br>" becomes "ann", and "a<b" stays whole because the two characters must be
// adjacent. A value that begins with "><" becomes empty.
QString SyncAccountSetup::cut(const QString &value)
{
    const qsizetype at = value.indexOf(QLatin1String("><"));
    return at < 0 ? value : value.left(at);
}

void SyncAccountSetup::startAfterSignIn()
{
    mCalledOnce = false;
    mFromLogin = true;
    // Cleared so that a failure in the sign-in's own request is not shown as an error of enabling
    // sync, which an earlier request may have asked for.
    mHandleSyncEnable = false;
    performSyncLogin();
}

// Starts the chain at most once until mCalledOnce is cleared again. Callers that need a fresh run,
// such as startAfterSignIn and createAnswered, clear the flag first; without that the call returns
// at once.
void SyncAccountSetup::performSyncLogin()
{
    if (mCalledOnce)
        return;
    // Set before the unlink check, so a call that stops there counts as the one call too.
    mCalledOnce = true;
    // A sign-in of the account lifts an unlink made on this computer
    // before it (the account's password was just given again).
    if (SyncFiles::flag(AppFileCode::SyncUnlinkFilePath).value_or(false)
        && !SyncFiles::setFlag(AppFileCode::SyncUnlinkFilePath, false))
        trace(QStringLiteral("The sync unlink mark could not be cleared"));
    // The flag is read again from the file, so if clearing it failed, the user still counts as
    // unlinked and no request is sent. A user without an entry counts as linked.
    if (SyncFiles::flag(AppFileCode::SyncUnlinkFilePath).value_or(false)) {
        trace(QStringLiteral("Sync is unlinked for this user: no sync login"));
        return;
    }
    User *user = User::sharedUser();
    // Answers are matched to requests by controller pointer, so each login gets new controllers.
    // The creation controller is left alone here, because createAnswered calls this method while
    // that controller's callback is still running.
    delete mSyncUserPassword;
    delete mSyncDetails;
    mSyncUserPassword = new ScriptController(this);
    mSyncUserPassword->setDelegate(this);
    // Made now although it is first used in credentialsAnswered, which sends the second request on
    // it.
    mSyncDetails = new ScriptController(this);
    mSyncDetails->setDelegate(this);
    // Assigning a new map drops what an earlier login collected, so values of another user cannot
    // be mixed into this one's details. Password and private key are stored here in encrypted
    // form, while the request below takes them as User returns them.
    mDetails = QVariantMap{
        {QStringLiteral("Solvane username"), user->UserName().toLower()},
        {QStringLiteral("Solvane password"), HavrelExtension::encryptedString(user->Password())},
        {QStringLiteral("isDefaultKey"), user->isDefaultKey()},
        {QStringLiteral("Solvane privateKey"), HavrelExtension::encryptedString(user->PrivateKey())},
    };
    mSyncUserPassword->GetSolvanesyncAccountUsernameAndPassword(user->UserName(), user->Password(), keyOf());
}

// The answer arrives in createAnswered, which goes on to performSyncLogin when the account is
// configured. User name, password and key are the same three values the login sends.
void SyncAccountSetup::createSyncUser()
{
    User *user = User::sharedUser();
    delete mCreateSyncAccount;
    mCreateSyncAccount = new ScriptController(this);
    mCreateSyncAccount->setDelegate(this);
    mCreateSyncAccount->CreateSolvaneSyncAccount(user->UserName(), user->Password(), keyOf());
}

// Picks the path without creating or recording anything; handleSyncContainerPath does both. For
// example, with no location and home "/home/ann", a reference map that lists "/home/ann/Cirrane"
// for bob gives ann "/home/ann/Cirrane_ann", since the plain folder is taken.
QString SyncAccountSetup::syncContainerPathForUser(const QString &user, const QString &location,
                                                   const QVariantMap &references, const QString &home)
{
    const QString u = user.toLower();
    QString fallback;
    if (!location.isEmpty()) {
        fallback = QDir(location).filePath(QStringLiteral("Cirrane"));
    } else {
        fallback = QDir(home).filePath(QStringLiteral("Cirrane"));
        // With no references left to consult, an existing "Cirrane_<user>" folder in the home
        // folder is the remaining sign that this user had one, so it is preferred to the plain
        // name. This look at the disk is done only for the home folder, not for a given location.
        if (references.isEmpty() && QFileInfo::exists(fallback + u'_' + u))
            fallback += u'_' + u;
    }
    if (references.isEmpty())
        return fallback;
    const QString entry = references.value(u).toString();
    if (!entry.isEmpty()) {
        if (location.isEmpty())
            return entry;
        // A recorded folder counts for a requested location only if it lies directly in it. Both
        // sides are cleaned first, so an entry "/data/Cirrane" matches the location "/data/".
        if (QDir::cleanPath(QFileInfo(entry).path()) == QDir::cleanPath(location))
            return entry;
    }
    QStringList taken;
    for (const QVariant &value : references)
        taken.append(value.toString());
    // The plain name is refused both when a user has it on record, even if the folder is gone, and
    // when something of that name is on disk without a record.
    if (taken.contains(fallback) || QFileInfo::exists(fallback))
        return fallback + u'_' + u;
    return fallback;
}

QString SyncAccountSetup::syncContainerPath(const QString &location) const
{
    return syncContainerPathForUser(SyncFiles::userKey(), location, SyncFiles::read(AppFileCode::SyncFolderReference),
                                    Paths::homeFolder(Paths::currentUserName()));
}

// Fixes the folder for this user: it is chosen, created and then recorded. The record matters for
// the next call: with other users in the map and no entry for this one, syncContainerPathForUser
// would find the new "Cirrane" on disk and answer "Cirrane_<user>" instead.
void SyncAccountSetup::handleSyncContainerPath()
{
    const QString container = syncContainerPath();
    // Only a folder made here gets the 0700 mode; one that already exists keeps its permissions.
    if (!QFileInfo(container).isDir()) {
        QDir().mkpath(container);
        ::chmod(QFile::encodeName(container).constData(), 0700);
    }
    const QString user = mDetails.value(QStringLiteral("Solvane username")).toString().toLower();
    LoginFiles::updatePrivatePlist(SyncFiles::path(AppFileCode::SyncFolderReference), [&](QVariantMap &map) {
        map.insert(user, container);
        return true;
    });
    // Set here as well as in setSolvaneSyncAccountDetails, because that method is skipped when the
    // details reply is not a map, and writeSyncPlist needs the path in either case.
    mDetails.insert(QStringLiteral("Sync container path"), container);
}

// Works from the container path in mDetails, so it does nothing until a login has got as far as
// setting that path and the folder exists.
void SyncAccountSetup::copySyncHelpFile()
{
    const QString container = mDetails.value(QStringLiteral("Sync container path")).toString();
    if (container.isEmpty() || !QFileInfo(container).isDir())
        return;
    const QString target = container + QStringLiteral("/ReadMe.txt");
    if (QFileInfo::exists(target))
        return;
    QFile f(target);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral("Files you put in this folder are kept in step with your %1 sync storage and every "
                               "computer you link to it.\n")
                    .arg(HVLocalizedString(QStringLiteral("ApplicationFullName")))
                    .toUtf8());
}

// Takes the first reply into mDetails. It has to run before setSolvaneSyncAccountDetails, which
// builds "UserAtServer" from the sync user name stored here. The password is cut first and
// encrypted afterwards, since a tail could no longer be found in the encrypted text.
void SyncAccountSetup::setplistEntries(const QVariantMap &reply)
{
    mDetails.insert(QStringLiteral("SolvaneSync username"), cut(reply.value(QStringLiteral("username_sync")).toString()));
    mDetails.insert(QStringLiteral("SolvaneSync password"),
                    HavrelExtension::encryptedString(cut(reply.value(QStringLiteral("password_sync")).toString())));
    mDetails.insert(QStringLiteral("Account plan"), reply.value(QStringLiteral("plan")).toString());
    mDetails.insert(QStringLiteral("Pnsserver"), reply.value(QStringLiteral("pns_sync")).toString());
}

// Takes the second reply into mDetails. With the sync user "ann" and the server "s1",
// "UserAtServer" becomes "ann@s1::havrel".
void SyncAccountSetup::setSolvaneSyncAccountDetails(const QVariantMap &reply)
{
    const QString server = reply.value(QStringLiteral("vornsrvr")).toString();
    mDetails.insert(QStringLiteral("IP"), reply.value(QStringLiteral("vornsrvrip")).toString());
    mDetails.insert(QStringLiteral("vornwebsrvrip"), cut(reply.value(QStringLiteral("vornwebsrvrip")).toString()));
    mDetails.insert(QStringLiteral("vornwebserver"), cut(reply.value(QStringLiteral("vornwebsrvr")).toString()));
    mDetails.insert(QStringLiteral("UserAtServer"),
                    QStringLiteral("%1@%2::havrel").arg(mDetails.value(QStringLiteral("SolvaneSync username")).toString(), server));
    mDetails.insert(QStringLiteral("Unlink status"), QStringLiteral("0"));
    mDetails.insert(QStringLiteral("vornserver"), server);
    // Starting values for a details file that does not exist yet. They are not among the keys
    // writeSyncPlist copies into an existing file, so a running pause or move is not reset by a
    // new login.
    for (const char *key : {"Pause", "Re-initialize", "Move in progress"})
        mDetails.insert(QLatin1String(key), QStringLiteral("0"));
    mDetails.insert(QStringLiteral("Sync container path"), syncContainerPath());
}

// Brings the files on disk in line with mDetails. The order counts: the container path must be
// settled before the details are written, and the details must be written before they are copied
// for an enabled user further down.
void SyncAccountSetup::writeSyncPlist()
{
    handleSyncContainerPath();
    // Keys of file 38 that the helper itself writes (quota, pause, ...)
    // stay as they are.
    static const char *const kOwn[] = {"Solvane username", "Solvane password", "SolvaneSync username",
                                       "SolvaneSync password", "Account plan", "isDefaultKey",
                                       "Solvane privateKey", "Sync container path", "IP", "Pnsserver",
                                       "UserAtServer", "vornwebsrvrip", "vornwebserver"};
    const QString detailsPath = SyncFiles::path(AppFileCode::SyncDetailsFilePath);
    // An existing file is merged key by key, while a missing one is written from the whole of
    // mDetails, including the starting values that are not in kOwn.
    if (QFileInfo::exists(detailsPath)) {
        LoginFiles::updatePrivatePlist(detailsPath, [&](QVariantMap &file) {
            for (const char *key : kOwn)
                file.insert(QLatin1String(key), mDetails.value(QLatin1String(key)));
            return true;
        });
    } else {
        SyncFiles::write(AppFileCode::SyncDetailsFilePath, mDetails);
    }
    trace(QStringLiteral("containerPath:%1").arg(mDetails.value(QStringLiteral("Sync container path")).toString()));

    const QString user = SyncFiles::userKey();
    bool enabled = false;
    // Settles in one update whether sync is on for this user: a user without an entry starts as
    // off, and a pending password-change mark turns it on. The result leaves the lambda through
    // enabled, which stays false if the lambda does not run.
    LoginFiles::updatePrivatePlist(SyncFiles::path(AppFileCode::SyncEnableStateFilePath), [&](QVariantMap &map) {
        if (!map.contains(user))
            map.insert(user, false);
        // A password change disabled sync: it comes back on by itself.
        const QString changed = Paths::standardize(HVLocalizedString(QStringLiteral("SVSyncPassowordChangeFilePath")));
        if (!changed.isEmpty() && QFileInfo::exists(changed)) {
            bool had = false;
            LoginFiles::updatePrivatePlist(changed, [&](QVariantMap &users) {
                // Removing the user's mark uses it up, so one password change switches sync back
                // on once and a later choice to disable it is kept.
                had = users.remove(user) > 0;
                return had;
            }, true);
            if (had) {
                map.insert(user, true);
                emit notice(QStringLiteral("EnableDisableSync"), {{QStringLiteral("Operation"), QStringLiteral("EnableSync")}});
            }
        }
        enabled = map.value(user).toBool();
        return true;
    });

    // The old copy may belong to the user who was signed in before, so it goes first, together
    // with the sidebar folder. Both come back below only if sync is enabled for the present user;
    // for a disabled one no copy remains.
    if (SyncFiles::exists(AppFileCode::LastSyncUserLoginDetailsFilePath)) {
        SyncFiles::remove(AppFileCode::LastSyncUserLoginDetailsFilePath);
        if (mView)
            mView->removeFolderFromSideBar();
    }
    if (enabled) {
        if (!SyncFiles::write(AppFileCode::LastSyncUserLoginDetailsFilePath, SyncFiles::read(AppFileCode::SyncDetailsFilePath)))
            trace(QStringLiteral("Sync copy to general location failed due to %1")
                      .arg(QStringLiteral("a failed write of ") + SyncFiles::path(AppFileCode::LastSyncUserLoginDetailsFilePath)));
        if (mView)
            mView->displayFolderOnSidebar();
    }
    trace(QStringLiteral("Sync plist, sync folder reference information are written successfully"));
    // "USEDQUOTASIZE" is not a key this class sets, so a details file just created from mDetails
    // lacks it and the recalculation is requested. A merged file that already has it causes no
    // notice.
    if (!SyncFiles::read(AppFileCode::SyncDetailsFilePath).contains(QStringLiteral("USEDQUOTASIZE"))) {
        emit notice(QStringLiteral("RecalQuotaForSync"), {});
        trace(QStringLiteral("RecalQuotaForSync Notification send"));
    }
    emit syncDetailsWritten();
}

// The sender's pointer tells which step was answered, and a controller that is none of the three
// is ignored. The details answer is passed on as a QVariant because detailsAnswered has to see its
// type.
void SyncAccountSetup::didScriptControllerFinishedSuccessfully(const QVariant &result, ScriptController *controller)
{
    if (controller == mCreateSyncAccount)
        createAnswered(result.toMap());
    else if (controller == mSyncUserPassword)
        credentialsAnswered(result.toMap());
    else if (controller == mSyncDetails)
        detailsAnswered(result);
}

// Two answers lead on to the login: a success whose desc contains "CONFIGURED SUCCESSFULLY", and
// an error whose desc contains "ALREADY CONFIGURED", since the account exists in both cases. The
// others end by stopping the view's activation animation with an error.
void SyncAccountSetup::createAnswered(const QVariantMap &reply)
{
    const QString desc = reply.value(QStringLiteral("desc")).toString();
    if (reply.value(QStringLiteral("res")).toString().compare(QLatin1String("SUCCESS"), Qt::CaseInsensitive) == 0) {
        if (desc.contains(QLatin1String("CONFIGURED SUCCESSFULLY"), Qt::CaseInsensitive)) {
            trace(QStringLiteral("Sync account configuration completed"));
            // An earlier login that found no sync account has left this flag set, and
            // performSyncLogin would return without asking for the new account's credentials.
            mCalledOnce = false;
            performSyncLogin();
            return;
        }
        // A success that names no configuration changed nothing: the tab
        // must not keep waiting for it.
        if (mView)
            mView->stopSyncActivateAnimationWithError(
                failureText(QStringLiteral("the sync server did not confirm the sync account (%1)").arg(desc), kTryLater));
        return;
    }
    if (reply.value(QStringLiteral("message")).toString().compare(QLatin1String("ERROR"), Qt::CaseInsensitive) == 0
        || reply.value(QStringLiteral("res")).toString().compare(QLatin1String("FAILURE"), Qt::CaseInsensitive) == 0) {
        if (desc.compare(QLatin1String("INVALID USER"), Qt::CaseInsensitive) == 0)
            trace(QStringLiteral("Sync configuration failed due to Invalid Solvane username"));
        else if (desc.compare(QLatin1String("INVALID PASSWORD"), Qt::CaseInsensitive) == 0)
            trace(QStringLiteral("Sync configuration failed due to Invalid Solvane password"));
        else if (desc.compare(QLatin1String("INVALID PARAMETERS"), Qt::CaseInsensitive) == 0)
            trace(QStringLiteral("Sync configuration failed due to Invalid email address or password"));
        else if (desc.contains(QLatin1String("ALREADY CONFIGURED"), Qt::CaseInsensitive)) {
            trace(QStringLiteral("Sync user account is already configured"));
            mCalledOnce = false;
            performSyncLogin();
            return;
        } else {
            trace(QStringLiteral("Login failed. Error: %1").arg(desc));
        }
    }
    if (mView)
        mView->stopSyncActivateAnimationWithError(kEnableFailed);
}

// Handles the first answer, which has three outcomes: a refusal, an account without sync, or
// credentials. syncLoginAnswered is emitted just for the last two, as a refusal does not tell
// whether a sync account exists.
void SyncAccountSetup::credentialsAnswered(const QVariantMap &reply)
{
    if (reply.isEmpty())
        return;
    if (containsText(reply.value(QStringLiteral("message")), "FAILURE")) {
        trace(QStringLiteral("syncUserPassword failed. Error: %1").arg(reply.value(QStringLiteral("desc")).toString()));
        mFromLogin = false;
        // The error is shown only if enabling sync was what started the request. The flag is read
        // here and cleared afterwards, so it cannot colour a later request.
        if (mHandleSyncEnable && mView)
            mView->showSyncEnableError(refusedText(reply.value(QStringLiteral("desc")).toString()));
        mHandleSyncEnable = false;
        return;
    }
    // No "username_sync" in a reply that is not a failure means that there is no sync account yet,
    // so the view is told to offer activation.
    if (!reply.contains(QStringLiteral("username_sync"))) {
        mFromLogin = false;
        if (mView)
            mView->loadSyncWindowWithButtonOption(QStringLiteral("Activate"));
        emit syncLoginAnswered(false);
        return;
    }
    setplistEntries(reply);
    // Adds a disabled entry only for a user who has none; an existing choice, on or off, is left
    // as it is.
    LoginFiles::updatePrivatePlist(SyncFiles::path(AppFileCode::SyncEnableStateFilePath), [](QVariantMap &map) {
        const QString user = SyncFiles::userKey();
        if (map.contains(user))
            return false;
        map.insert(user, false);
        return true;
    });
    if (mView && HVUtility::getTabViewPlanType() == TabViewPlanType::SyncFirst)
        mView->displaySyncView();
    // Has to be checked before the details request is answered, because writeSyncPlist then
    // creates the details file and a first use could no longer be recognised.
    if (!SyncFiles::exists(AppFileCode::SyncDetailsFilePath))
        LoginFiles::writePrivateText(SyncFiles::path(AppFileCode::SyncFirstTimeUsageDetails), QString());
    const QString syncUser = cut(reply.value(QStringLiteral("username_sync")).toString());
    const QString syncPassword = cut(reply.value(QStringLiteral("password_sync")).toString());
    trace(QStringLiteral("Sync account details requested for %1").arg(syncUser));
    // mFromLogin and mHandleSyncEnable are deliberately still set on this path: detailsAnswered
    // needs them to decide what to tell the view, and clears them itself.
    mSyncDetails->getAccountDetails(syncUser, syncPassword);
    trace(QStringLiteral("refresh Sync view with new state"));
    emit syncLoginAnswered(true);
}

// Handles the last answer. The files are written before the view is called, so the view finds the
// new details on disk. After a sign-in the view is not told to enable anything; otherwise
// mHandleSyncEnable chooses between its two enable calls.
void SyncAccountSetup::detailsAnswered(const QVariant &reply)
{
    const QVariantMap map = reply.toMap();
    if (reply.typeId() == QMetaType::QVariantMap && containsText(map.value(QStringLiteral("message")), "FAILURE")) {
        trace(QStringLiteral("Sync enable Failed %1").arg(map.value(QStringLiteral("desc")).toString()));
        if (!mFromLogin && mHandleSyncEnable && mView)
            mView->showSyncEnableError(refusedText(map.value(QStringLiteral("desc")).toString()));
        // Gets mFromLogin as it was during the request, so the reset has to stay below this call.
        if (mView)
            mView->disableSyncInCaseOfLoginFail(mFromLogin);
        mFromLogin = false;
        mHandleSyncEnable = false;
        return;
    }
    if (reply.typeId() == QMetaType::QVariantMap)
        setSolvaneSyncAccountDetails(map);
    writeSyncPlist();
    if (!mFromLogin && mView) {
        if (mHandleSyncEnable)
            mView->handleSyncEnable();
        else
            mView->enableSync();
    }
    mFromLogin = false;
    mHandleSyncEnable = false;
}

// Common end of connection and parsing errors. A failed login step clears the request flags, and a
// failure during account creation also has to stop the view's animation.
void SyncAccountSetup::failed(const QString &line, const QString &shown, ScriptController *controller)
{
    if (controller == mSyncUserPassword || controller == mSyncDetails) {
        mFromLogin = false;
        if (mHandleSyncEnable && mView)
            mView->showSyncEnableError(shown);
        mHandleSyncEnable = false;
    }
    // The second condition covers a login that follows a creation: the failing controller is then
    // a login one, but the view may still be showing the creation as in progress.
    if (controller == mCreateSyncAccount || (mView && mView->isSyncUserCreationInProcess())) {
        if (mView)
            mView->stopSyncActivateAnimationWithError(kEnableFailed);
    }
    trace(line);
}

void SyncAccountSetup::connectionError(const QString &text, ScriptController *controller)
{
    failed(QStringLiteral("Sync, connectionError %1").arg(text), unreachableText(text), controller);
}

void SyncAccountSetup::parsingFailedWithError(const QString &text, ScriptController *controller)
{
    failed(QStringLiteral("Sync, parsingFailedWithError %1").arg(text), unreadableText(text), controller);
}
