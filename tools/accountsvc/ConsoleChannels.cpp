#include "ConsoleChannels.h"

#include "ConsoleStore.h"
#include "ConsolePropagation.h"
#include "ServiceRoutes.h"

#include "user/urlEncode.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QStringList>

#include <atomic>
#include <cstdlib>

namespace {

using Fields = QList<QPair<QString, QString>>;

constexpr int kHoldMs = 2000;
constexpr int kMaxHoldMs = 120000;
constexpr qint64 kTokenToleranceSeconds = 300;

struct Browser {
    QString bid, stage;
    qint64 age = 0;
};

struct Mailbox {
    QStringList queue;      // texts waiting to be read
    QList<qint64> forced;   // a sequence number a test asked for, per text (0: the next)
    qint64 sequence = 0;    // of the last data reply
    QStringList received;   // what the daemon wrote, decoded
    QList<Browser> browsers;
    QJsonArray devices;     // the device entries of a browser channel
    bool arrayForm = false; // its browser list sent in the array reply form
    int reads = 0;          // the "sub" requests that reached the channel
};

// Everything the console keeps; the service answers on one thread.
struct Console {
    QHash<QString, Mailbox> channels;
    QStringList registrations;   // JSON objects, fields in their order
    QStringList errorReports;    // the form fields of each report, decoded, as JSON objects
    QHash<QString, QString> groups;   // account name -> comma-separated console groups
    QHash<QString, int> groupRequests;   // account name -> group requests, answered or refused
    QHash<QString, QString> groupAgents;  // account name -> the last group request's "User-Agent"
    // account name -> how its group requests fail: "hold:<ms>" answers
    // that much later (past a client's time-out), "notjson" answers a page
    // that is no JSON; until cleared with "none".
    QHash<QString, QString> groupFailures;
    qint64 offset = 0;           // seconds added to the clock
    bool holdRemovals = false;   // device removals wait for the test
    int heldRemovals = 0;        // device removals not yet answered

    qint64 now() const { return QDateTime::currentSecsSinceEpoch() + offset; }
};

Console &console()
{
    static Console c;
    return c;
}

// The fields of a body "?a=1&b=2" (or without "?"), in their order, each
// value percent-decoded on its own.
Fields orderedFields(QByteArray body)
{
    if (body.startsWith('?'))
        body.remove(0, 1);
    Fields out;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq <= 0)
            continue;
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(eq))),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1)))});
    }
    return out;
}

QString field(const Fields &fields, const char *name)
{
    for (const auto &f : fields)
        if (f.first == QLatin1String(name))
            return f.second;
    return QString();
}

ServiceReply json(const QJsonObject &object, int delayMs = 0)
{
    ServiceReply reply = ServiceReply::text(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    reply.delayMs = delayMs;
    return reply;
}

ServiceReply jsonText(const QByteArray &text)
{
    ServiceReply reply = ServiceReply::text(200, text);
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return reply;
}

bool tokenIsCurrent(const QString &token)
{
    const QString seconds = urlEncode::decrtyptServerTime(token);
    bool ok = false;
    const qint64 value = seconds.toLongLong(&ok);
    return ok && std::llabs(value - console().now()) <= kTokenToleranceSeconds;
}

// A read of a channel that keeps one record (the account status): a file
// reply with what a test queued, else with the last record written to it;
// a no-op at once when it holds none.
ServiceReply fileRead(Mailbox &box)
{
    QString content;
    if (!box.queue.isEmpty()) {
        content = box.queue.takeFirst();
        if (!box.forced.isEmpty())
            box.forced.removeFirst();
    } else if (!box.received.isEmpty()) {
        content = box.received.last();
    } else {
        return json(QJsonObject{{QStringLiteral("seq"), box.sequence}, {QStringLiteral("type"), QStringLiteral("noop")}});
    }
    box.sequence += 1;
    return json(QJsonObject{{QStringLiteral("seq"), box.sequence},
                            {QStringLiteral("type"), QStringLiteral("file")},
                            {QStringLiteral("content"), urlEncode::encodePerRequirement(content)}});
}

// A read of a channel: what is queued as data (a new sequence number), the
// browser list of a browser channel, else a no-op after a hold.
ServiceReply read(const QString &cname)
{
    Mailbox &box = console().channels[cname];
    if (cname.endsWith(QLatin1String("_accstatus")))
        return fileRead(box);
    if (!box.queue.isEmpty()) {
        const qint64 forced = box.forced.isEmpty() ? 0 : box.forced.takeFirst();
        box.sequence = forced != 0 ? forced : box.sequence + 1;
        // Data replies carry the aliased keys; the readers accept both forms.
        return json(QJsonObject{{QStringLiteral("7a36226d"), box.sequence},
                                {QStringLiteral("870a8a4e"), QStringLiteral("35fabc48")},
                                {QStringLiteral("730c560e"), urlEncode::encodePerRequirement(box.queue.takeFirst())}});
    }
    if (!box.browsers.isEmpty() && box.arrayForm) {
        // The array form: one element whose content is the browsers, each
        // an encoded "<item .../>", joined by "###".
        QStringList entries;
        for (const Browser &b : box.browsers)
            entries << urlEncode::encodePerRequirement(
                QStringLiteral("<item browserid=\"%1\" time=\"%2\" stage=\"%3\"/>")
                    .arg(b.bid.toHtmlEscaped())
                    .arg(console().now() - b.age)
                    .arg(b.stage.toHtmlEscaped()));
        box.sequence += 1;
        const QJsonArray reply{QJsonObject{{QStringLiteral("seq"), box.sequence},
                                           {QStringLiteral("type"), QStringLiteral("data")},
                                           {QStringLiteral("content"), entries.join(QStringLiteral("###"))}}};
        return jsonText(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    }
    if (!box.browsers.isEmpty() || !box.devices.isEmpty()) {
        QJsonArray list;
        for (const Browser &b : box.browsers)
            list.append(QJsonObject{{QStringLiteral("bid"), b.bid},
                                    {QStringLiteral("time"), console().now() - b.age},
                                    {QStringLiteral("stage"), b.stage}});
        box.sequence += 1;
        QJsonObject lists{{QStringLiteral("browser"), list}};
        if (!box.devices.isEmpty())
            lists.insert(QStringLiteral("device"), box.devices);
        const QByteArray content = QJsonDocument(lists).toJson(QJsonDocument::Compact);
        return json(QJsonObject{{QStringLiteral("seq"), box.sequence},
                                {QStringLiteral("type"), QStringLiteral("data")},
                                {QStringLiteral("content"), urlEncode::encodePerRequirement(QString::fromUtf8(content))}});
    }
    // Nothing to read: the poll is held, and answered with what is queued
    // meanwhile as soon as it comes, else with a no-op at the hold's end.
    ServiceReply held = json(QJsonObject{{QStringLiteral("seq"), box.sequence}, {QStringLiteral("type"), QStringLiteral("noop")}}, kHoldMs);
    held.sooner = [cname]() -> std::optional<ServiceReply> {
        const auto it = console().channels.constFind(cname);
        if (it == console().channels.constEnd() || it->queue.isEmpty())
            return std::nullopt;
        return read(cname);
    };
    return held;
}

ServiceReply ok()
{
    return json(QJsonObject{{QStringLiteral("type"), QStringLiteral("ok")}});
}

QString jsonString(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

QString joined(const Fields &fields)
{
    QStringList parts;
    for (const auto &f : fields)
        parts << f.first + u'=' + f.second;
    return parts.join(u'&');
}

// Channel pushes to fail on purpose (/test/console/pushfail?count=N): the
// next N of them answer 500.
std::atomic<int> &pushFailures()
{
    static std::atomic<int> count{0};
    return count;
}

std::atomic<int> &reportFailures()
{
    static std::atomic<int> count{0};
    return count;
}

std::atomic<int> &addressFailures()
{
    static std::atomic<int> count{0};
    return count;
}

bool takeOne(std::atomic<int> &counter)
{
    int left = counter.load();
    while (left > 0 && !counter.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

bool takePushFailure()
{
    return takeOne(pushFailures());
}

ServiceReply channelOperation(const QString &operation, const ServiceRequest &request)
{
    const Fields fields = orderedFields(request.body);
    // The REST store shares the channel server's "push" and "sub".
    if (!field(fields, "endpoint").isEmpty())
        return ConsoleStore::operation(operation, field(fields, "endpoint"), field(fields, "data"),
                                       tokenIsCurrent(field(fields, "st")));
    if (operation == QLatin1String("push") && takePushFailure())
        return ServiceReply::text(500, "push failure");
    // Every read counts, a refused one too.
    if (operation == QLatin1String("sub"))
        ++console().channels[field(fields, "cname")].reads;
    if (!tokenIsCurrent(field(fields, "st")))
        return json(QJsonObject{{QStringLiteral("type"), QStringLiteral("user authentication failed")}});
    const QString cname = field(fields, "cname");
    Mailbox &box = console().channels[cname];
    const QString content = field(fields, "content");
    if (operation == QLatin1String("cdpush")) {
        // Written by hand: the fields keep the order they came in.
        QStringList members;
        for (const auto &f : fields)
            members << jsonString(f.first) + u':' + jsonString(f.second);
        console().registrations << u'{' + members.join(u',') + u'}';
        return ok();
    }
    if (operation == QLatin1String("cbpush")) {
        box.received << QStringLiteral("cbpush ") + joined(fields);
        if (field(fields, "rm") == QLatin1String("1")) {
            const QString bid = field(fields, "bid");
            for (qsizetype i = box.browsers.size() - 1; i >= 0; --i)
                if (box.browsers.at(i).bid == bid)
                    box.browsers.removeAt(i);
            const QString did = field(fields, "did");
            if (!did.isEmpty()) {
                for (qsizetype i = box.devices.size() - 1; i >= 0; --i)
                    if (box.devices.at(i).toObject().value(QStringLiteral("did")).toString() == did)
                        box.devices.removeAt(i);
                if (console().holdRemovals) {
                    ++console().heldRemovals;
                    ServiceReply held = ok();
                    // A test that never lets go leaves no reply waiting
                    // for ever.
                    held.readyWhen = [until = QDeadlineTimer(kMaxHoldMs)] {
                        if (console().holdRemovals && !until.hasExpired())
                            return false;
                        --console().heldRemovals;
                        return true;
                    };
                    return held;
                }
            }
        }
        return ok();
    }
    if (operation == QLatin1String("clear")) {
        box.received << QStringLiteral("clear");
        box.queue.clear();
        box.forced.clear();
        box.browsers.clear();
        // "<user>_browsers" clears the browsers the array form lists on
        // "<user>_browser".
        if (cname.endsWith(QLatin1String("_browsers")))
            console().channels[cname.chopped(1)].browsers.clear();
        return ok();
    }
    // A write: push, or websock with the answer to the last command; the
    // websock channel reads in the same request.
    if (!content.isEmpty() && operation != QLatin1String("websockr")) {
        box.received << urlEncode::decodePerRequirement(content);
        if (operation == QLatin1String("push"))
            return ok();
    }
    if (std::optional<ServiceReply> file = ConsolePropagation::fileReply(cname))
        return *file;
    return read(cname);
}

std::atomic<int> &remoteLogins()
{
    static std::atomic<int> count{0};
    return count;
}

// Remote logins still to refuse (a test's "refuselogins"), as the server
// refuses a sign-in it cannot take.
std::atomic<int> &refusedRemoteLogins()
{
    static std::atomic<int> count{0};
    return count;
}

bool takeRefusal()
{
    int left = refusedRemoteLogins().load();
    while (left > 0 && !refusedRemoteLogins().compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

QString queryValue(const ServiceRequest &r, const char *name)
{
    return r.query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

} // namespace

namespace ConsoleChannels {

bool serverTimeIsCurrent(const QString &token)
{
    return tokenIsCurrent(token);
}

qint64 now()
{
    return console().now();
}

void addRoutes(RouteTable &table, const ServiceOptions &options)
{
    ConsoleStore::addRoutes(table);

    // The remote login: {"token": the server-time token} for a known
    // account and its password.
    const QString store = options.storePath;
    table.add("POST", QStringLiteral("/solvane/viewjsp/RemoteLogin.jsp"), [store](const ServiceRequest &r) {
        ++remoteLogins();
        const Fields form = orderedFields(r.body);
        if (takeRefusal() || !standinSignIn(store, field(form, "uid"), field(form, "pwd")))
            return json(QJsonObject{{QStringLiteral("status"), QStringLiteral("failure")}});
        return json(QJsonObject{{QStringLiteral("token"), urlEncode::encryptServerTime(QString::number(console().now()))}});
    });

    // The next "count" remote logins are refused.
    table.add("POST", QStringLiteral("/test/console/refuselogins"), [](const ServiceRequest &r) {
        refusedRemoteLogins().store(queryValue(r, "count").toInt());
        return ServiceReply::text(200, "refuselogins");
    });

    // How many remote logins came, answered or refused.
    table.add("GET", QStringLiteral("/test/console/logins"), [](const ServiceRequest &) {
        return ServiceReply::text(200, QByteArray::number(remoteLogins().load()));
    });

    ConsolePropagation::addRoutes(table, options);

    for (const char *op : {"sub", "push", "cdpush", "cbpush", "clear", "websock", "websockr"}) {
        const QString operation = QLatin1String(op);
        table.add("POST", u'/' + operation,
                  [operation](const ServiceRequest &r) { return channelOperation(operation, r); });
    }

    table.add("POST", QStringLiteral("/test/console/pushfail"), [](const ServiceRequest &r) {
        pushFailures().store(queryValue(r, "count").toInt());
        return ServiceReply::text(200, "pushfail");
    });

    table.add("POST", QStringLiteral("/test/console/send"), [](const ServiceRequest &r) {
        if (queryValue(r, "kind") == QLatin1String("file"))
            return ConsolePropagation::queueFile(queryValue(r, "cname"), QString::fromUtf8(r.body));
        Mailbox &box = console().channels[queryValue(r, "cname")];
        box.queue << QString::fromUtf8(r.body);
        box.forced << queryValue(r, "seq").toLongLong();
        return ServiceReply::text(200, "queued");
    });
    table.add("GET", QStringLiteral("/test/console/received"), [](const ServiceRequest &r) {
        return jsonText(QJsonDocument(QJsonArray::fromStringList(console().channels.value(queryValue(r, "cname")).received))
                            .toJson(QJsonDocument::Compact));
    });
    // How many reads ("sub") of a channel came.
    table.add("GET", QStringLiteral("/test/console/reads"), [](const ServiceRequest &r) {
        return ServiceReply::text(200, QByteArray::number(console().channels.value(queryValue(r, "cname")).reads));
    });
    table.add("GET", QStringLiteral("/test/console/registrations"), [](const ServiceRequest &) {
        return jsonText(QByteArray("[") + console().registrations.join(u',').toUtf8() + QByteArray("]"));
    });
    table.add("POST", QStringLiteral("/test/console/browser"), [](const ServiceRequest &r) {
        Mailbox &box = console().channels[queryValue(r, "cname")];
        const QString bid = queryValue(r, "bid");
        for (qsizetype i = box.browsers.size() - 1; i >= 0; --i)
            if (box.browsers.at(i).bid == bid)
                box.browsers.removeAt(i);
        box.browsers.append(Browser{bid, queryValue(r, "stage"), queryValue(r, "age").toLongLong()});
        return ServiceReply::text(200, "browser");
    });
    // A device entry (the JSON object of the body) in a browser channel's
    // device list.
    table.add("POST", QStringLiteral("/test/console/device"), [](const ServiceRequest &r) {
        console().channels[queryValue(r, "cname")].devices.append(QJsonDocument::fromJson(r.body).object());
        return ServiceReply::text(200, "device");
    });
    // The browser channel's browsers in the array reply form (on=1) or the
    // dictionary form.
    table.add("POST", QStringLiteral("/test/console/arrayreply"), [](const ServiceRequest &r) {
        console().channels[queryValue(r, "cname")].arrayForm = queryValue(r, "on") == QLatin1String("1");
        return ServiceReply::text(200, "arrayreply");
    });
    // Device removals wait for the test (on=1) until on=0; GET: how many
    // wait.
    table.add("POST", QStringLiteral("/test/console/holdremovals"), [](const ServiceRequest &r) {
        console().holdRemovals = queryValue(r, "on") == QLatin1String("1");
        return ServiceReply::text(200, "holdremovals");
    });
    table.add("GET", QStringLiteral("/test/console/holdremovals"), [](const ServiceRequest &) {
        return ServiceReply::text(200, QByteArray::number(console().heldRemovals));
    });
    table.add("POST", QStringLiteral("/test/console/clock"), [](const ServiceRequest &r) {
        console().offset = queryValue(r, "offset").toLongLong();
        return ServiceReply::text(200, "clock");
    });

    // Error reports and the public address.
    // Reports to refuse on purpose (/test/console/reportfail?count=N): the
    // next N answer 503 and are not kept, as a busy server's are.
    table.add("POST", QStringLiteral("/test/console/reportfail"), [](const ServiceRequest &r) {
        reportFailures().store(queryValue(r, "count").toInt());
        return ServiceReply::text(200, "reportfail");
    });
    table.add("POST", QStringLiteral("/cgi-bin/Notify_unicode"), [](const ServiceRequest &r) {
        if (takeOne(reportFailures()))
            return ServiceReply::text(503, "Service Unavailable");
        QJsonObject report;
        for (const auto &f : orderedFields(r.body))
            report.insert(f.first, f.second);
        console().errorReports << QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Compact));
        return ServiceReply::text(200, "Report sent");
    });
    table.add("GET", QStringLiteral("/test/console/errorreports"), [](const ServiceRequest &) {
        return jsonText(QByteArray("[") + console().errorReports.join(u',').toUtf8() + QByteArray("]"));
    });
    // Public-address lookups to refuse (/test/console/ipfail?count=N).
    table.add("POST", QStringLiteral("/test/console/ipfail"), [](const ServiceRequest &r) {
        addressFailures().store(queryValue(r, "count").toInt());
        return ServiceReply::text(200, "ipfail");
    });
    table.add("GET", QStringLiteral("/solvane/app/getRemoteIP"), [](const ServiceRequest &) {
        if (takeOne(addressFailures()))
            return ServiceReply::text(503, "Service Unavailable");
        return json(QJsonObject{{QStringLiteral("remoteIp"), QStringLiteral("127.0.0.1")}});
    });

    // Console user groups: the account's groups when the sealed user name
    // matches the plain one and the sealed password is the account's.
    table.add("POST", QStringLiteral("/test/console/groups"), [](const ServiceRequest &r) {
        console().groups.insert(queryValue(r, "cname"), QString::fromUtf8(r.body));
        return ServiceReply::text(200, "groups");
    });
    // How many group requests named the account ("cname").
    table.add("GET", QStringLiteral("/test/console/grouprequests"), [](const ServiceRequest &r) {
        return ServiceReply::text(200, QByteArray::number(console().groupRequests.value(queryValue(r, "cname"))));
    });
    // The "User-Agent" the last group request of the account ("cname") came with.
    table.add("GET", QStringLiteral("/test/console/groupagent"), [](const ServiceRequest &r) {
        return ServiceReply::text(200, console().groupAgents.value(queryValue(r, "cname")).toUtf8());
    });
    // How the account's ("cname") group requests fail from now on:
    // mode=hold&ms=N (without ms: until mode=none), mode=notjson, or
    // mode=none.
    table.add("POST", QStringLiteral("/test/console/groupsfail"), [](const ServiceRequest &r) {
        const QString mode = queryValue(r, "mode");
        const QString user = queryValue(r, "cname");
        if (mode == QLatin1String("hold"))
            console().groupFailures.insert(user, QStringLiteral("hold:") + QString::number(queryValue(r, "ms").toInt()));
        else if (mode == QLatin1String("notjson"))
            console().groupFailures.insert(user, mode);
        else
            console().groupFailures.remove(user);
        return ServiceReply::text(200, "groupsfail");
    });
    const QString loginKey = options.loginKey;
    table.add("POST", QStringLiteral("/solvane/remote/websock/user_groups"), [store, loginKey](const ServiceRequest &r) {
        const Fields form = orderedFields(r.body);
        const QString user = field(form, "uname");
        ++console().groupRequests[user];
        console().groupAgents.insert(user, QString::fromUtf8(r.header("user-agent")));
        const QString failure = console().groupFailures.value(user);
        if (failure == QLatin1String("notjson"))
            return ServiceReply::text(200, "<html><body>Service Unavailable</body></html>");
        const int holdMs = failure.startsWith(QLatin1String("hold:")) ? failure.mid(5).toInt() : 0;
        // A hold without a length lasts until the test ends it.
        const auto held = [user, holdMs](ServiceReply reply) {
            if (console().groupFailures.value(user) == QLatin1String("hold:0"))
                reply.readyWhen = [user] { return !console().groupFailures.value(user).startsWith(QLatin1String("hold:")); };
            else
                reply.delayMs = holdMs;
            return reply;
        };
        const std::optional<QString> auth = openSealedField(field(form, "auth"), loginKey);
        const std::optional<QString> password = openSealedField(field(form, "pwd"), loginKey);
        if (!auth || *auth != user || !password || !standinSignIn(store, user, *password))
            return held(json(QJsonObject{{QStringLiteral("status"), QStringLiteral("failure")}}));
        // A test's "json:<value>" is sent as that JSON value (a number, a
        // list), as a server may answer; anything else as the text.
        const QString groups = console().groups.value(user);
        if (groups.startsWith(QLatin1String("json:"))) {
            const QJsonArray wrapped = QJsonDocument::fromJson("[" + groups.mid(5).toUtf8() + "]").array();
            return held(json(QJsonObject{{QStringLiteral("grps"), wrapped.isEmpty() ? QJsonValue() : wrapped.first()}}));
        }
        return held(json(QJsonObject{{QStringLiteral("grps"), groups}}));
    });
}

} // namespace ConsoleChannels
