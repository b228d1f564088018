/*
 * Keeps the proxy settings in mFields and moves them to and from two property lists.
 * loadProxySettings fills the fields from the settings list and lines the choice list up with
 * them. EnableProxy and EnableProxyAuth change the fields, note the choice in mChoice and call
 * saveAtChoice, which writes the choice list first and then runs SaveSetting. That order matters:
 * SaveSetting reads the choice list back from disk and lets it override the fields' two switches,
 * so a choice not yet written would lose to the old one.
 */
#include "settings/SVProxyController.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HavrelExtension.h"
#include "usersettings/SettingsFiles.h"

#include <QFileInfo>
#include <QUrl>

QString SVProxyController::settingsPath()
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("ProxySetting")));
}

QString SVProxyController::choicePath()
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("ProxyEnableCheck")));
}

void SVProxyController::loadProxySettings()
{
    const QVariantMap p = PropertyList::readDictionary(settingsPath());
    Fields f;
    // A number outside 0 to 2 becomes NoProxy: a stored 7 loads as 0.
    f.enable = int(SettingsFiles::intValue(p.value(QStringLiteral("ProxyEnable")), NoProxy));
    if (f.enable < NoProxy || f.enable > SystemProxy)
        f.enable = NoProxy;
    f.authEnable = SettingsFiles::intValue(p.value(QStringLiteral("ProxyAuthEnable")), 0) != 0;
    // Address and port count only as a pair, as do user name and password below; with one key
    // absent, both stay empty.
    if (p.contains(QStringLiteral("ProxyAddress")) && p.contains(QStringLiteral("ProxyPort"))) {
        f.address = p.value(QStringLiteral("ProxyAddress")).toString();
        f.port = p.value(QStringLiteral("ProxyPort")).toString();
    }
    if (p.contains(QStringLiteral("ProxyUserName")) && p.contains(QStringLiteral("ProxyPassword"))) {
        f.userName = p.value(QStringLiteral("ProxyUserName")).toString();
        f.password = HavrelExtension::decryptedString(p.value(QStringLiteral("ProxyPassword")).toString());
    }
    mFields = f;
    // The choice list starts as what is shown, so a list left by an earlier
    // click that was never saved cannot make the tab's save store a choice
    // the panel does not show.
    mChoice = QVariantMap{{QStringLiteral("ProxyEnable"), QString::number(f.enable)},
                          {QStringLiteral("ProxyAuthEnable"), QString::number(f.authEnable ? 1 : 0)}};
    // Only an existing list is brought into line; without one, SaveSetting goes by the fields.
    if (QFileInfo::exists(choicePath()))
        PropertyList::writeFile(choicePath(), mChoice, PropertyList::Format::Xml, 0600);
}

void SVProxyController::EnableProxy(int choice)
{
    if (choice == SystemProxy) {
        mFields.enable = SystemProxy;
        // Without a system proxy this has already gone back to "no proxy"
        // and recorded that.
        if (!GetProxySetting())
            return;
    } else {
        mFields.enable = choice == ManualProxy ? ManualProxy : NoProxy;
        if (mFields.enable == NoProxy)
            mFields = Fields{};
    }
    recordChoice(QStringLiteral("ProxyEnable"), mFields.enable);
    if (mFields.enable == NoProxy)
        recordChoice(QStringLiteral("ProxyAuthEnable"), 0);
    saveAtChoice();
}

void SVProxyController::EnableProxyAuth(bool on)
{
    mFields.authEnable = on;
    recordChoice(QStringLiteral("ProxyAuthEnable"), on ? 1 : 0);
    saveAtChoice();
}

// Expects mFields to hold the new state already, since a missing partner key is filled from it:
// with a manual proxy in the fields and an empty mChoice, EnableProxyAuth(true) gives
// "ProxyEnable" "1" and "ProxyAuthEnable" "1".
void SVProxyController::recordChoice(const QString &key, int value)
{
    // The list carries both choices; the one not being changed keeps its
    // current value.
    if (!mChoice.contains(QStringLiteral("ProxyEnable")))
        mChoice.insert(QStringLiteral("ProxyEnable"), QString::number(mFields.enable));
    if (!mChoice.contains(QStringLiteral("ProxyAuthEnable")))
        mChoice.insert(QStringLiteral("ProxyAuthEnable"), QString::number(mFields.authEnable ? 1 : 0));
    mChoice.insert(key, QString::number(value));
}

void SVProxyController::saveAtChoice()
{
    const bool written = PropertyList::writeFile(choicePath(), mChoice, PropertyList::Format::Xml, 0600);
    // A manual proxy without its address yet, or credentials not typed yet,
    // is saved by the tab's save once they are; only a failed write is told.
    const QString result = written ? SaveSetting() : writeFailedText();
    // The failure is recognised by its text, so SaveSetting must return exactly writeFailedText()
    // for it; its other messages are dropped here.
    if (result == writeFailedText() && mAsker)
        mAsker->ask(result, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
}

bool SVProxyController::GetProxySetting()
{
    // The first variable that yields a host wins; empty ones and those without a host are passed
    // over.
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
        QString text = qEnvironmentVariable(name).trimmed();
        if (text.isEmpty())
            continue;
        // Without a scheme QUrl would take "proxy.local:3128" as scheme "proxy.local" and find no
        // host; with the prefix it gives host "proxy.local" and port 3128.
        if (!text.contains(QLatin1String("://")))
            text.prepend(QLatin1String("http://"));
        const QUrl url(text);
        if (url.host().isEmpty())
            continue;
        mFields.address = url.host();
        // QUrl::port() is -1 when the URL names no port; the field then stays empty, which
        // SaveSetting does not accept.
        mFields.port = url.port() > 0 ? QString::number(url.port()) : QString();
        return true;
    }
    mFields.address.clear();
    mFields.port.clear();
    if (mAsker)
        mAsker->ask(disabledText(), HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
    // This call takes the other branch of EnableProxy, so the two methods do not call each other
    // again.
    EnableProxy(NoProxy);
    return false;
}

QString SVProxyController::SaveSetting()
{
    // Works on a copy, so the choices read here do not change mFields.
    Fields f = mFields;
    const QVariantMap choice = PropertyList::readDictionary(choicePath());
    if (choice.contains(QStringLiteral("ProxyEnable"))) {
        const int enable = int(SettingsFiles::intValue(choice.value(QStringLiteral("ProxyEnable")), NoProxy));
        f.enable = enable >= NoProxy && enable <= SystemProxy ? enable : NoProxy;
    }
    if (choice.contains(QStringLiteral("ProxyAuthEnable")))
        f.authEnable = SettingsFiles::intValue(choice.value(QStringLiteral("ProxyAuthEnable")), 0) != 0;
    if (f.enable != NoProxy) {
        if (f.address.trimmed().isEmpty() || f.port.trimmed().isEmpty())
            return QStringLiteral("Please enter the proxy address and port.");
        bool ok = false;
        const int port = f.port.trimmed().toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return QStringLiteral("Please enter a proxy port between 1 and 65535.");
        if (f.authEnable && (f.userName.isEmpty() || f.password.isEmpty()))
            return QStringLiteral("Please enter the proxy user name and password.");
    }
    // The list is built anew: with no proxy it holds just the two switches, both 0, and
    // credentials go in only while they are in use.
    QVariantMap list{{QStringLiteral("ProxyEnable"), qint64(f.enable)},
                     {QStringLiteral("ProxyAuthEnable"), qint64(f.enable != NoProxy && f.authEnable ? 1 : 0)}};
    if (f.enable != NoProxy) {
        list.insert(QStringLiteral("ProxyAddress"), f.address.trimmed());
        list.insert(QStringLiteral("ProxyPort"), f.port.trimmed());
        if (f.authEnable) {
            list.insert(QStringLiteral("ProxyUserName"), f.userName);
            list.insert(QStringLiteral("ProxyPassword"), HavrelExtension::encryptedString(f.password));
        }
    }
    if (!PropertyList::writeFile(settingsPath(), list, PropertyList::Format::Xml, 0600))
        return writeFailedText();
    return QString();
}
