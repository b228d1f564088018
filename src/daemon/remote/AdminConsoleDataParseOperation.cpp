#include "remote/AdminConsoleDataParseOperation.h"

#include <QXmlStreamReader>

AdminConsoleDataParseOperation::AdminConsoleDataParseOperation(const QByteArray &xml)
{
    if (xml.size() > kMaxBytes) {
        mError = true;
        return;
    }
    QXmlStreamReader reader(xml);
    QString user;
    QVariantMap settings;
    bool inUser = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            mError = true;
            break;
        }
        if (token == QXmlStreamReader::StartElement) {
            const QString name = reader.name().toString();
            QVariantMap attributes;
            for (const QXmlStreamAttribute &a : reader.attributes())
                attributes.insert(a.name().toString(), a.value().toString());
            if (name == QLatin1String("Admin"))
                continue;
            if (name == QLatin1String("User")) {
                inUser = true;
                user = attributes.value(QStringLiteral("id")).toString();
                settings.clear();
            } else if (!inUser) {
                continue;
            } else if (name == QLatin1String("nxttrftime") || name == QLatin1String("email") || name == QLatin1String("mailnoti")
                       || name == QLatin1String("freq")) {
                settings.insert(name + u'_' + attributes.value(QStringLiteral("bksetname")).toString(), attributes);
            } else if ((name == QLatin1String("DefaultBackupSet") || name == QLatin1String("LocalBackupSet"))
                       && attributes.value(QStringLiteral("type")).toString() == QLatin1String("bkpset")) {
                continue;
            } else {
                settings.insert(name, attributes);
            }
        } else if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("User")) {
            mParsed.insert(user, settings);
            mUsers << user;
            inUser = false;
            settings.clear();
        }
    }
    if (reader.hasError())
        mError = true;
    if (mError)
        mUsers.clear();
}
