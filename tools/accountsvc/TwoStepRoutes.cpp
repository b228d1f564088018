#include "TwoStepRoutes.h"

#include "ServiceRoutes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <memory>

namespace TwoStepRoutes {

namespace {

ServiceReply json(const QJsonObject &object)
{
    ServiceReply reply = ServiceReply::text(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return reply;
}

bool appendLine(const QString &store, const QString &file, const QJsonObject &line)
{
    QFile out(store + u'/' + file);
    if (!QDir().mkpath(store) || !out.open(QIODevice::Append))
        return false;
    return out.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n') > 0;
}

QString newCode()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
}

} // namespace

void addRoutes(RouteTable &table, const ServiceOptions &options)
{
    const QString store = options.storePath;
    const QString loginKey = options.loginKey;
    auto codes = std::make_shared<QHash<QString, QString>>();   // user -> the valid code

    auto account = [store, loginKey](const QHash<QString, QString> &form) -> std::optional<StandinAccount> {
        const std::optional<QString> user = openSealedField(form.value(QStringLiteral("username")), loginKey);
        const std::optional<QString> password = openSealedField(form.value(QStringLiteral("password")), loginKey);
        if (!user || !password)
            return std::nullopt;
        return standinAccount(store, *user, *password);
    };

    table.add("POST", QStringLiteral("/solvane/twofa/v1/sendOTP"), [store, account, codes](const ServiceRequest &r) {
        const QHash<QString, QString> form = standinFormFields(r.body);
        const std::optional<StandinAccount> found = account(form);
        if (!found)
            return json({{QStringLiteral("error"), 1}, {QStringLiteral("message"), QStringLiteral("Invalid username or password")}});
        const QVariantMap &record = found->record;
        if (!record.value(QStringLiteral("twofa")).toBool())
            return json({{QStringLiteral("enabled"), false}, {QStringLiteral("error"), 0}});
        const QString user = QFileInfo(found->folder).fileName();
        const int type = record.value(QStringLiteral("twofatype"), 1).toInt();
        const bool byEmail = form.value(QStringLiteral("twofatype")) == QLatin1String("email");
        QJsonObject reply{{QStringLiteral("enabled"), true}, {QStringLiteral("error"), 0}};
        if (type == 2) {
            codes->insert(user, record.value(QStringLiteral("otp")).toString());
            reply.insert(QStringLiteral("status"), 2);
            return json(reply);
        }
        if (type == 0) {
            reply.insert(QStringLiteral("status"), 0);
            return json(reply);
        }
        const QString code = newCode();
        codes->insert(user, code);
        const QString email = record.value(QStringLiteral("email")).toString();
        const QJsonObject mail{{QStringLiteral("EMAIL"), type == 3 && !byEmail ? record.value(QStringLiteral("phono")).toString() : email},
                               {QStringLiteral("SUBJECT"), QStringLiteral("Verification code")},
                               {QStringLiteral("CONTENT"), QStringLiteral("Your verification code is %1").arg(code)},
                               {QStringLiteral("user"), user},
                               {QStringLiteral("code"), code}};
        if (!appendLine(store, QStringLiteral("mail-outbox.jsonl"), mail))
            return ServiceReply::text(500, "cannot store the mail");
        if (type == 3 && !byEmail) {
            reply.insert(QStringLiteral("status"), 3);
            reply.insert(QStringLiteral("phono"), record.value(QStringLiteral("phono")).toString());
        } else {
            reply.insert(QStringLiteral("status"), 1);
            reply.insert(QStringLiteral("email"), email);
        }
        return json(reply);
    });

    table.add("POST", QStringLiteral("/solvane/twofa/v1/verifyOTP"), [account, codes](const ServiceRequest &r) {
        const QHash<QString, QString> form = standinFormFields(r.body);
        const std::optional<StandinAccount> found = account(form);
        const QJsonObject invalid{{QStringLiteral("error"), 1},
                                  {QStringLiteral("message"), QStringLiteral("Entered verification code is invalid")}};
        if (!found)
            return json(invalid);
        const QString user = QFileInfo(found->folder).fileName();
        const QString given = form.value(QStringLiteral("otp"));
        if (given.isEmpty() || !codes->contains(user) || codes->value(user) != given)
            return json(invalid);
        codes->remove(user);
        return json({{QStringLiteral("error"), 0}});
    });

    table.add("POST", QStringLiteral("/sc/vorn/configureAccount"), [store](const ServiceRequest &r) {
        const QHash<QString, QString> form = standinFormFields(r.body);
        QJsonObject logged;
        for (auto it = form.constBegin(); it != form.constEnd(); ++it)
            if (it.key() != QLatin1String("pwd") && it.key() != QLatin1String("pvtkey"))
                logged.insert(it.key(), it.value());
        logged.insert(QStringLiteral("hasKey"), form.contains(QStringLiteral("pvtkey")));
        appendLine(store, QStringLiteral("configure-requests.jsonl"), logged);
        const std::optional<StandinAccount> found =
            standinAccount(store, form.value(QStringLiteral("uid")), form.value(QStringLiteral("pwd")));
        if (!found)
            return ServiceReply::text(200, "ERROR");
        QVariantMap record = found->record;
        if (record.value(QStringLiteral("cnfgstat"), QStringLiteral("SET")).toString() == QLatin1String("SET"))
            return ServiceReply::text(200, "YOUR ACCOUNT IS ALREADY CONFIGURED");
        record.insert(QStringLiteral("cnfgstat"), QStringLiteral("SET"));
        if (form.value(QStringLiteral("enctype")) == QLatin1String("private"))
            record.insert(QStringLiteral("pvtkey"), form.value(QStringLiteral("pvtkey")));
        if (!standinWriteRecord(found->folder + QStringLiteral("/account.plist"), record))
            return ServiceReply::text(500, "cannot store the account");
        return ServiceReply::text(200, "YOUR ACCOUNT IS CONFIGURED SUCCESSFULLY");
    });
}

} // namespace TwoStepRoutes
