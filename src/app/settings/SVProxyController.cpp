#include "settings/SVProxyController.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HavrelExtension.h"
#include "usersettings/SettingsFiles.h"

#include <QUrl>

QString SVProxyController::settingsPath()
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("ProxySetting")));
}

void SVProxyController::loadProxySettings()
{
    const QVariantMap p = PropertyList::readDictionary(settingsPath());
    Fields f;
    f.enable = int(SettingsFiles::intValue(p.value(QStringLiteral("ProxyEnable")), NoProxy));
    if (f.enable < NoProxy || f.enable > SystemProxy)
        f.enable = NoProxy;
    f.authEnable = SettingsFiles::intValue(p.value(QStringLiteral("ProxyAuthEnable")), 0) != 0;
    if (p.contains(QStringLiteral("ProxyAddress")) && p.contains(QStringLiteral("ProxyPort"))) {
        f.address = p.value(QStringLiteral("ProxyAddress")).toString();
        f.port = p.value(QStringLiteral("ProxyPort")).toString();
    }
    if (p.contains(QStringLiteral("ProxyUserName")) && p.contains(QStringLiteral("ProxyPassword"))) {
        f.userName = p.value(QStringLiteral("ProxyUserName")).toString();
        f.password = HavrelExtension::decryptedString(p.value(QStringLiteral("ProxyPassword")).toString());
    }
    mFields = f;
}

void SVProxyController::EnableProxy(int choice)
{
    if (choice == SystemProxy) {
        mFields.enable = SystemProxy;
        GetProxySetting();
        return;
    }
    mFields.enable = choice == ManualProxy ? ManualProxy : NoProxy;
    if (mFields.enable == NoProxy)
        mFields = Fields{};
}

bool SVProxyController::GetProxySetting()
{
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
        QString text = qEnvironmentVariable(name).trimmed();
        if (text.isEmpty())
            continue;
        if (!text.contains(QLatin1String("://")))
            text.prepend(QLatin1String("http://"));
        const QUrl url(text);
        if (url.host().isEmpty())
            continue;
        mFields.address = url.host();
        mFields.port = url.port() > 0 ? QString::number(url.port()) : QString();
        return true;
    }
    mFields.address.clear();
    mFields.port.clear();
    if (mAsker)
        mAsker->ask(disabledText(), HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
    EnableProxy(NoProxy);
    return false;
}

QString SVProxyController::SaveSetting()
{
    const Fields &f = mFields;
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
        return QStringLiteral("The proxy settings could not be saved.");
    return QString();
}
