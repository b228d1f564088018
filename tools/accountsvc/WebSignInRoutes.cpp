#include "WebSignInRoutes.h"

#include "ServiceRoutes.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

#include <openssl/evp.h>

#include <memory>
#include <optional>

namespace WebSignInRoutes {

namespace {

// A text key or IV as the clients use it: its UTF-8 in a zero-filled
// 16-byte block (an empty IV: all zero).
QByteArray block16(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > 16)
        bytes.clear();
    bytes.resize(16, '\0');
    return bytes;
}

std::optional<QByteArray> aes(bool encrypt, const QByteArray &data, const QString &keyText, const QString &ivText)
{
    const QByteArray key = block16(keyText);
    const QByteArray iv = block16(ivText);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(data.size() + 32, '\0');
    int written = 0;
    int tail = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1
        || EVP_CipherUpdate(ctx.get(), o, &written, in, int(data.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), o + written, &tail) != 1)
        return std::nullopt;
    out.resize(written + tail);
    return out;
}

QString randomToken()
{
    QByteArray bytes(24, '\0');
    for (char &c : bytes)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

ServiceReply json(const QJsonObject &object)
{
    ServiceReply reply = ServiceReply::text(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return reply;
}

// A sign-in in the browser: the ticket's account and how far it got.
struct Ticket {
    enum class Stage { Pending, Completed, Refused };
    QString user;
    QString machineId;
    QString auth;
    Stage stage = Stage::Pending;
};

struct State {
    QHash<QString, Ticket> tickets;   // ticket -> its sign-in
};

QString hostOf(const ServiceRequest &r)
{
    const QByteArray host = r.header("host");
    return host.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(r.localPort) : QString::fromLatin1(host);
}

// The browser's page of either provider: the user signs in there (at once
// here), or the provider refuses.
ServiceReply authorizePage(State &state, const ServiceRequest &r, const char *refuseKey, const QString &store)
{
    const QString ticketId = r.query.queryItemValue(QStringLiteral("ticket"));
    if (!state.tickets.contains(ticketId))
        return ServiceReply::text(400, "<html><body><p>This sign-in has ended.</p></body></html>");
    Ticket &ticket = state.tickets[ticketId];
    const std::optional<StandinAccount> account = standinAccountNamed(store, ticket.user);
    if (!account || (refuseKey && account->record.value(QLatin1String(refuseKey)).toBool())) {
        ticket.stage = Ticket::Stage::Refused;
        return ServiceReply::text(200, "<html><body><p>The identity provider refused the sign-in.</p></body></html>");
    }
    ticket.stage = Ticket::Stage::Completed;
    return ServiceReply::text(200, "<html><body><p>You are signed in. You can close this window and return to the "
                                   "application.</p></body></html>");
}

} // namespace

void addRoutes(RouteTable &table, const ServiceOptions &options)
{
    const QString store = options.storePath;
    const QString loginKey = options.loginKey;
    const QString ssoKey = options.ssoKey;
    const QString ssoIv = options.ssoIv;
    auto state = std::make_shared<State>();

    table.add("GET", QStringLiteral("/sso/token"), [store, ssoKey, ssoIv, state](const ServiceRequest &r) {
        const QString user = r.query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded);
        const QString auth = r.query.queryItemValue(QStringLiteral("auth"), QUrl::FullyDecoded);
        const std::optional<QByteArray> name = aes(false, QByteArray::fromBase64(auth.toLatin1()), ssoKey, ssoIv);
        if (!name || QString::fromUtf8(*name) != user)
            return json({{QStringLiteral("code"), 401}, {QStringLiteral("message"), QStringLiteral("Invalid request")}});
        const std::optional<StandinAccount> account = standinAccountNamed(store, user);
        if (!account || !account->record.value(QStringLiteral("sso")).toBool())
            return json({{QStringLiteral("code"), 401},
                         {QStringLiteral("message"), QStringLiteral("Single sign-on is not enabled for this account")}});
        const QString ticket = randomToken();
        state->tickets.insert(ticket, Ticket{user, QString(), QString()});
        return json({{QStringLiteral("code"), 200},
                     {QStringLiteral("result"),
                      QJsonObject{{QStringLiteral("token_url"),
                                   QStringLiteral("https://%1/sso/authorize?ticket=%2").arg(hostOf(r), ticket)}}}});
    });
    table.add("GET", QStringLiteral("/sso/authorize"),
              [store, state](const ServiceRequest &r) { return authorizePage(*state, r, "sso_refuse", store); });
    table.add("POST", QStringLiteral("/sso/authorize"), [store, state](const ServiceRequest &r) {
        const QString ticketId = r.query.queryItemValue(QStringLiteral("ticket"));
        auto final = [](const QString &message) {
            return json({{QStringLiteral("message"), message}, {QStringLiteral("code"), 400}, {QStringLiteral("error_code"), 400}});
        };
        if (!state->tickets.contains(ticketId))
            return final(QStringLiteral("The sign-in has ended"));
        const Ticket ticket = state->tickets.value(ticketId);
        if (ticket.stage == Ticket::Stage::Pending)
            return json({{QStringLiteral("message"), QStringLiteral("Waiting for the sign-in in the web browser")},
                         {QStringLiteral("code"), 401},
                         {QStringLiteral("error_code"), 401}});
        state->tickets.remove(ticketId);
        if (ticket.stage == Ticket::Stage::Refused)
            return final(QStringLiteral("The identity provider refused the sign-in."));
        const std::optional<StandinAccount> account = standinAccountNamed(store, ticket.user);
        const QString secret = account ? account->record.value(QStringLiteral("sso_secret")).toString() : QString();
        if (secret.isEmpty())
            return final(QStringLiteral("The sign-in could not be confirmed"));
        return json({{QStringLiteral("message"), QStringLiteral("SUCCESS")},
                     {QStringLiteral("code"), 200},
                     {QStringLiteral("result"), QJsonObject{{QStringLiteral("secret"), secret}}}});
    });

    table.add("POST", QStringLiteral("/solvane/login/social/client_token"), [store, loginKey, state](const ServiceRequest &r) {
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        const QString machineId = body.value(QStringLiteral("machineId")).toString();
        const std::optional<QString> opened = openSealedField(body.value(QStringLiteral("auth")).toString(), loginKey);
        if (machineId.isEmpty() || !opened || *opened != machineId)
            return json({{QStringLiteral("error"), true},
                         {QStringLiteral("result"), QJsonObject{{QStringLiteral("message"), QStringLiteral("Invalid request")}}}});
        QFile named(store + QStringLiteral("/social-account"));
        const QString user = named.open(QIODevice::ReadOnly) ? QString::fromUtf8(named.readAll()).trimmed() : QString();
        if (user.isEmpty() || !standinAccountNamed(store, user))
            return json({{QStringLiteral("error"), true},
                         {QStringLiteral("result"), QJsonObject{{QStringLiteral("message"), QStringLiteral("No account is linked to this sign-in")}}}});
        const QString ticket = randomToken();
        state->tickets.insert(ticket, Ticket{user, machineId, body.value(QStringLiteral("auth")).toString()});
        return json({{QStringLiteral("error"), false},
                     {QStringLiteral("result"),
                      QJsonObject{{QStringLiteral("token"), QStringLiteral("https://%1/social/authorize?ticket=%2").arg(hostOf(r), ticket)}}}});
    });
    table.add("GET", QStringLiteral("/social/authorize"),
              [store, state](const ServiceRequest &r) { return authorizePage(*state, r, "social_refuse", store); });
    table.add("POST", QStringLiteral("/social/authorize"), [store, loginKey, state](const ServiceRequest &r) {
        const QString ticketId = r.query.queryItemValue(QStringLiteral("ticket"));
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        const QString machineId = body.value(QStringLiteral("machineId")).toString();
        auto failure = [](const QString &message) {
            return json({{QStringLiteral("error"), true},
                         {QStringLiteral("result"), QJsonObject{{QStringLiteral("message"), message}}}});
        };
        if (body.value(QStringLiteral("delete")).toString() == QLatin1String("YES")) {
            state->tickets.remove(ticketId);
            QFile out(store + QStringLiteral("/social-deletes.jsonl"));
            if (QDir().mkpath(store) && out.open(QIODevice::Append))
                out.write(QJsonDocument(QJsonObject{{QStringLiteral("machineId"), machineId},
                                                    {QStringLiteral("ticket"), ticketId}})
                              .toJson(QJsonDocument::Compact)
                          + '\n');
            return json({{QStringLiteral("error"), false}, {QStringLiteral("result"), QJsonObject()}});
        }
        if (!state->tickets.contains(ticketId))
            return failure(QStringLiteral("The sign-in has ended"));
        const Ticket ticket = state->tickets.value(ticketId);
        // Only the computer that asked for the token gets its credentials.
        if (ticket.machineId != machineId || body.value(QStringLiteral("auth")).toString() != ticket.auth)
            return failure(QStringLiteral("Invalid request"));
        if (ticket.stage == Ticket::Stage::Pending)
            return json({{QStringLiteral("error"), false}, {QStringLiteral("result"), QJsonValue::Null}});
        const std::optional<StandinAccount> account = standinAccountNamed(store, ticket.user);
        if (ticket.stage == Ticket::Stage::Refused || !account)
            return failure(QStringLiteral("The account refused the sign-in"));
        // The password travels in an envelope: a random block, then the text,
        // under the login request key (the block's Base64 is too long for an
        // IV, so the IV is all zero).
        QByteArray block(16, '\0');
        for (char &c : block)
            c = char(QRandomGenerator::system()->bounded(256));
        const std::optional<QByteArray> sealed =
            aes(true, block + account->record.value(QStringLiteral("password")).toString().toUtf8(), loginKey, QString());
        if (!sealed)
            return failure(QStringLiteral("The sign-in could not be confirmed"));
        return json({{QStringLiteral("error"), false},
                     {QStringLiteral("result"), QJsonObject{{QStringLiteral("username"), ticket.user},
                                                            {QStringLiteral("password"), QString::fromLatin1(sealed->toBase64())}}}});
    });
}

} // namespace WebSignInRoutes
