#include "WebSignInRoutes.h"

#include "ServiceRoutes.h"

#include <QCryptographicHash>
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

// Only a loopback listener of the client may receive a code.
bool isLoopbackRedirect(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1")
           && url.port() > 0 && url.userInfo().isEmpty();
}

ServiceReply redirect(QUrl target, const QList<QPair<QString, QString>> &items)
{
    QUrlQuery query(target);
    for (const auto &item : items)
        query.addQueryItem(item.first, QString::fromLatin1(QUrl::toPercentEncoding(item.second)));
    target.setQuery(query);
    ServiceReply reply = ServiceReply::text(302, "redirecting");
    reply.headers.append(qMakePair(QByteArray("Location"), target.toEncoded()));
    return reply;
}

QString challengeOf(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A sign-in in the browser: the ticket's account, then the one code.
struct Ticket {
    QString user;
    QString machineId;
    QString code;
    QString challenge;
    QString redirectUri;
};

struct State {
    QHash<QString, Ticket> tickets;   // ticket -> its sign-in
};

QString hostOf(const ServiceRequest &r)
{
    const QByteArray host = r.header("host");
    return host.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(r.localPort) : QString::fromLatin1(host);
}

// The browser's page of either provider: signs in at once and sends the
// browser back with a code, or with the refusal.
ServiceReply authorizePage(State &state, const ServiceRequest &r, const char *refuseKey, const QString &store)
{
    const QString ticketId = r.query.queryItemValue(QStringLiteral("ticket"));
    const QUrl back(r.query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    const QString stateValue = r.query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (!state.tickets.contains(ticketId) || !isLoopbackRedirect(back) || stateValue.isEmpty()
        || r.query.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256"))
        return ServiceReply::text(400, "bad sign-in request");
    Ticket &ticket = state.tickets[ticketId];
    const std::optional<StandinAccount> account = standinAccountNamed(store, ticket.user);
    if (refuseKey && account && account->record.value(QLatin1String(refuseKey)).toBool())
        return redirect(back, {{QStringLiteral("error"), QStringLiteral("access_denied")},
                               {QStringLiteral("error_description"), QStringLiteral("The identity provider refused the sign-in.")},
                               {QStringLiteral("state"), stateValue}});
    ticket.code = randomToken();
    ticket.challenge = r.query.queryItemValue(QStringLiteral("code_challenge"));
    ticket.redirectUri = back.toString();
    return redirect(back, {{QStringLiteral("code"), ticket.code}, {QStringLiteral("state"), stateValue}});
}

// The one exchange of a code: true when code and verifier match (the code
// is used up either way).
bool redeem(Ticket &ticket, const QString &code, const QString &verifier)
{
    const bool ok = !ticket.code.isEmpty() && code == ticket.code && !verifier.isEmpty()
                    && challengeOf(verifier) == ticket.challenge;
    ticket.code.clear();
    return ok;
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
        state->tickets.insert(ticket, Ticket{user, QString(), QString(), QString(), QString()});
        return json({{QStringLiteral("code"), 200},
                     {QStringLiteral("result"),
                      QJsonObject{{QStringLiteral("token_url"),
                                   QStringLiteral("https://%1/sso/authorize?ticket=%2").arg(hostOf(r), ticket)}}}});
    });
    table.add("GET", QStringLiteral("/sso/authorize"),
              [store, state](const ServiceRequest &r) { return authorizePage(*state, r, "sso_refuse", store); });
    table.add("POST", QStringLiteral("/sso/authorize"), [store, state](const ServiceRequest &r) {
        const QString ticketId = r.query.queryItemValue(QStringLiteral("ticket"));
        const QHash<QString, QString> form = standinFormFields(r.body);
        const QJsonObject refused{{QStringLiteral("message"), QStringLiteral("The sign-in could not be confirmed")},
                                  {QStringLiteral("code"), 400},
                                  {QStringLiteral("error_code"), 400}};
        if (!state->tickets.contains(ticketId))
            return json(refused);
        Ticket ticket = state->tickets.take(ticketId);
        if (!redeem(ticket, form.value(QStringLiteral("code")), form.value(QStringLiteral("code_verifier"))))
            return json(refused);
        const std::optional<StandinAccount> account = standinAccountNamed(store, ticket.user);
        const QString secret = account ? account->record.value(QStringLiteral("sso_secret")).toString() : QString();
        if (secret.isEmpty())
            return json(refused);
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
        state->tickets.insert(ticket, Ticket{user, machineId, QString(), QString(), QString()});
        return json({{QStringLiteral("error"), false},
                     {QStringLiteral("result"),
                      QJsonObject{{QStringLiteral("token"), QStringLiteral("https://%1/social/authorize?ticket=%2").arg(hostOf(r), ticket)}}}});
    });
    table.add("GET", QStringLiteral("/social/authorize"),
              [store, state](const ServiceRequest &r) { return authorizePage(*state, r, nullptr, store); });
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
        Ticket &ticket = state->tickets[ticketId];
        if (ticket.machineId != machineId
            || !redeem(ticket, body.value(QStringLiteral("code")).toString(), body.value(QStringLiteral("code_verifier")).toString()))
            return failure(QStringLiteral("The sign-in could not be confirmed"));
        const std::optional<StandinAccount> account = standinAccountNamed(store, ticket.user);
        if (!account || account->record.value(QStringLiteral("social_refuse")).toBool())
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
