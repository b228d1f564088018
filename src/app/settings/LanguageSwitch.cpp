/*
 * Switches the application's language by storing an ordered list of language codes in a
 * preferences file and then relaunching. A title from the pop-up leads through the table to its
 * list; changeLocalizedLanguageTo() writes it, posts the change through the hooks and relaunches
 * after a delay. The check for accounts without localization uses the same path to go back to
 * English.
 */
#include "settings/LanguageSwitch.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFileInfo>

namespace {

struct Row {
    const char *title, *code;
    // The order of preference stored for this language: its own code first, then the others as
    // fallbacks.
    const char *order[4];
};
// A row's position is the index stored as "defaultLanguage", so moving rows changes what stored
// indexes mean. English must stay first, because indexForCode returns 0 for an unknown code.
const Row kRows[] = {
    {"English", "en", {"en", "fr", "de", "es"}},
    {"French", "fr", {"fr", "en", "de", "es"}},
    {"German", "de", {"de", "en", "fr", "es"}},
    {"Spanish", "es", {"es", "en", "fr", "de"}},
};
constexpr int kRelaunchDelayMs = 2000;

} // namespace

LanguageSwitch::LanguageSwitch(QObject *parent) : QObject(parent)
{
    // A missing file, an empty list or a code outside the table all give an empty title, and
    // English is taken.
    mPreferenceLanguage = titleForCode(currentCode());
    if (mPreferenceLanguage.isEmpty())
        mPreferenceLanguage = QStringLiteral("English");
}

int LanguageSwitch::indexForCode(const QString &code)
{
    for (int i = 0; i < int(std::size(kRows)); ++i)
        if (code == QLatin1String(kRows[i].code))
            return i;
    return 0;
}

QString LanguageSwitch::titleForCode(const QString &code)
{
    for (const Row &row : kRows)
        if (code == QLatin1String(row.code))
            return QLatin1String(row.title);
    return QString();
}

// The title must match the table exactly; another one gives an empty list, which removes the
// stored preference in changeLocalizedLanguageTo().
QStringList LanguageSwitch::listForTitle(const QString &title)
{
    for (const Row &row : kRows)
        if (title == QLatin1String(row.title)) {
            QStringList list;
            for (const char *code : row.order)
                list << QLatin1String(code);
            return list;
        }
    return {};
}

QString LanguageSwitch::preferencesPath()
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("LanguagePreferencesFile")));
}

QString LanguageSwitch::currentCode()
{
    return PropertyList::readDictionary(preferencesPath()).value(QStringLiteral("AppleLanguages")).toStringList().value(0);
}

void LanguageSwitch::changeLocalizedLanguageTo(const QString &title)
{
    const QStringList list = listForTitle(title);
    const QString path = preferencesPath();
    // The whole dictionary is read, changed and written back, so that other keys in the file are
    // kept.
    QVariantMap prefs = PropertyList::readDictionary(path);
    if (list.isEmpty())
        prefs.remove(QStringLiteral("AppleLanguages"));
    else
        prefs.insert(QStringLiteral("AppleLanguages"), list);
    mPreferenceLanguage = titleForCode(list.value(0));
    // The pop-up is hidden; its index follows the new language.
    prefs.insert(QStringLiteral("defaultLanguage"), indexForCode(list.value(0)));
    if (!path.isEmpty()) {
        // The folder may not exist yet, and the file could not be created without it.
        QDir().mkpath(QFileInfo(path).path());
        PropertyList::writeFile(path, prefs);
    }
    QVariantMap info{{QStringLiteral("userName"), mHooks.userName ? mHooks.userName() : QString()},
                     {QStringLiteral("profileName"), mHooks.profileName ? mHooks.profileName() : QString()}};
    if (!list.isEmpty())
        info.insert(QStringLiteral("language"), list.first());
    if (mHooks.post)
        mHooks.post(QStringLiteral("changeLanguage"), info);
    // The signal comes before the hook, so that its receivers are told while the application is
    // still running.
    Timing::singleShot(kRelaunchDelayMs, this, [this] {
        emit relaunching();
        if (mHooks.relaunch)
            mHooks.relaunch();
    });
}

void LanguageSwitch::checkLocalizedLanguageForRSyncAccount()
{
    const QString code = currentCode();
    // No stored language and "en" both need no switch. After the switch to English the stored code
    // is "en", so the next start does not ask and relaunch again.
    if (code.isEmpty() || code == QLatin1String("en"))
        return;
    AlertAsker *asker = AlertAsker::installed();
    if (!asker)
        return;
    asker->ask(QStringLiteral("Relaunching the application as localization is not supported for this account."),
               HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"), QString(), QString(),
               [this](int answer) {
                   if (answer == 1)
                       changeLocalizedLanguageTo(QStringLiteral("English"));
               });
}
