#pragma once
// The interface language switch. The application speaks English only and
// its language pop-up stays hidden, so the switch is reached when a
// classic account signs in while the preferred language is another: the
// notice "Relaunching the application as localization is not supported
// for this account." and, on "OK", the switch back to English.
//
// A switch writes the language order (and the pop-up's index) to the
// language preferences file, tells the daemon and the monitor through the
// notification bus ("changeLanguage" with "userName", "profileName" and,
// for a known title, "language"), and after 2 s restarts the application
// by its own path, without a shell.
#include <QObject>
#include <QStringList>

#include <functional>

class LanguageSwitch : public QObject {
    Q_OBJECT
public:
    explicit LanguageSwitch(QObject *parent = nullptr);

    struct Language {
        const char *title, *code;
    };
    // Pop-up index of a code (0 for any other), the title of a code ("" for
    // none), the order a title writes (empty for an unknown title).
    static int indexForCode(const QString &code);
    static QString titleForCode(const QString &code);
    static QStringList listForTitle(const QString &title);

    // The first entry of the stored language order ("" when none).
    static QString currentCode();
    static QString preferencesPath();

    struct Hooks {
        std::function<QString()> userName;
        std::function<QString()> profileName;
        std::function<void(const QString &, const QVariantMap &)> post;
        // Starts the program again and ends this one.
        std::function<void()> relaunch;
    };
    void setHooks(Hooks hooks) { mHooks = std::move(hooks); }
    const Hooks &hooks() const { return mHooks; }

    QString preferenceLanguage() const { return mPreferenceLanguage; }

    // Performs the switch to a title ("English", "French", ...).
    void changeLocalizedLanguageTo(const QString &title);
    // For a classic account whose language is not English: the notice,
    // then the switch to English on "OK".
    void checkLocalizedLanguageForRSyncAccount();

signals:
    void relaunching();

private:
    Hooks mHooks;
    QString mPreferenceLanguage;
};
