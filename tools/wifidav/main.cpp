// wifidav-standin: stands in for a Wi-Fi storage device's WebDAV service.
//
//   wifidav-standin --root <share> --port-file <file> [options]
//
// It serves plain HTTP/1.1 on 127.0.0.1 (keep-alive, bodies by
// Content-Length or chunked) over a folder that stands for the device's
// share, so that what arrives by WebDAV lands where the share's mount shows
// it. A request path maps onto the folder below --root, after an optional
// --prefix (the device's own volume path) is taken off.
//
//   PUT      writes the body (201 new, 204 replaced), parents made as needed
//   GET/HEAD the file (404 when absent)
//   MKCOL    a folder (201; 405 when it exists)
//   DELETE   a file or an empty folder (204)
//   OPTIONS  the DAV class and the methods
//
// Options:
//   --user U --password-file F   demand Basic credentials ("401" otherwise)
//   --status GLOB=CODE           answer CODE, writing nothing, for paths
//                                matching GLOB (repeatable; first match wins)
//   --hang GLOB                  read such a request, never answer it
//   --slow-ms N                  take N ms over each PUT before answering,
//                                as a slow device (its one slot held)
//   --quick-ack                  acknowledge what arrives at once (TCP
//                                quick ACK after every read), as a device
//                                that never delays its ACKs; without it
//                                the kernel's delayed ACK holds a client
//                                whose Nagle waits for it (about 40 ms a
//                                request when the body follows the head in
//                                a second segment)
//   --log F                      one JSON line per request, in order:
//                                method, path, status, bytes, inflight,
//                                connection (its number, from 1)
//   --friendly-name NAME         serve the device description at
//                                GET /rootDesc.xml: a media server of
//                                that name
//   --admin-password-file F      the administrator's password for the
//                                device's web interface, POST
//                                /protocol.csp (absent: none, the empty
//                                password): "security" pwdchk and userlock,
//                                "net" wifi_client set/get and wifi_active
//                                set; the log line lists the query's
//                                parameter names ("params"), never values
//   --uplink-ssid S --uplink-password-file F
//                                the network the device can join: once set
//                                with that password (and activated), the
//                                state lists it with an address
//   --ssdp-port N                answer each media-server M-SEARCH that
//                                arrives on 127.0.0.1:N (0: any port, the
//                                port file's second line) with
//                                "LOCATION: http://127.0.0.1:<port>/rootDesc.xml";
//                                the search is logged as
//                                {"method": "M-SEARCH", "lines": [...]}
//
// A path with a "." or ".." segment is refused with 400; nothing is written
// through a link in the share. Tests and the demo start it; the programs
// never ship it.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

// Turns the command line into one set of options and answers HTTP requests over a folder from a
// single-threaded Qt event loop. A Service gives an accepted socket its own Connection, which
// buffers bytes, cuts whole requests off the front, works out a status and body, logs the request
// and then writes the reply. The connections share the service's options, the in-flight counter
// and the device state through pointers and references; no locks are needed because they all run
// on the same thread. A SearchResponder can run beside it and point UDP searches at the HTTP port.
// The order in main matters: both ports are bound before the port file is written, so whoever
// waits for that file can connect at once.
struct Options {
    QString root;
    QString prefix;
    QByteArray credentials; // "user:password"; empty: no authentication
    QList<QPair<QRegularExpression, int>> statuses;
    QList<QRegularExpression> hangs;
    QString logPath;
    bool quickAck = false;
    int slowMs = 0;
    QString friendlyName;   // empty: no description served
    QString adminName = QStringLiteral("admin");
    QByteArray adminPassword;
    QString uplinkSsid;
    QByteArray uplinkPassword;
};

// What the device's web interface was told.
struct DeviceState {
    QString clientSsid;
    QByteArray clientPassword;
    // Cleared by a new wifi_client set, so a wifi_active call has to follow before the network
    // shows up in the state.
    bool active = false;
};

// Opens, appends and closes for a single line, so a reader sees the line as soon as the call
// returns. An empty path means no log was asked for, and a file that can't be opened is passed
// over without failing the request.
void appendLog(const QString &path, const QJsonObject &line)
{
    if (path.isEmpty())
        return;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

// The characters HTML escaping replaces (angle brackets, ampersand, double quote) become entities
// that XML predefines too, so the result can stand in element text.
QByteArray xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// Returns the exit code rather than exiting, so main can write "return die(...)" and its locals
// are still destroyed.
int die(const QString &message)
{
    QTextStream(stderr) << "wifidav-standin: " << message << '\n';
    return 2;
}

// Unanchored: the pattern may match anywhere in the path, so "a.txt" also matches
// "/dir/a.txt.bak". A "*" stops at a slash, yet "*.jpg" still finds "/x/y.jpg" because the match
// may begin in the middle.
QRegularExpression glob(const QString &pattern)
{
    return QRegularExpression(QRegularExpression::wildcardToRegularExpression(
        pattern, QRegularExpression::UnanchoredWildcardConversion));
}

struct Request {
    QByteArray method;
    QString path; // decoded, without the query
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The name must be given in lower case, since parse stores names that way. The first of
    // several equal headers wins, and an absent one gives an empty value, which callers read as
    // "no credentials", "not chunked" or a length of 0.
    QByteArray header(const QByteArray &lowerName) const
    {
        for (const auto &h : headers) {
            if (h.first == lowerName)
                return h.second;
        }
        return {};
    }
};

// True when every folder from the share down to the file's parent is a real
// folder (no link), so that a write stays inside the share.
bool parentsAreFolders(const QString &root, const QStringList &segments)
{
    QString at = root;
    // Stops before the last segment, which is the target itself: for a/b/c.jpg it checks a and
    // then a/b. The root is taken as given.
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        at += QLatin1Char('/') + segments[i];
        struct stat st {};
        // lstat looks at the entry itself, so a link to a folder shows up as a link and fails the
        // S_ISDIR test below.
        if (::lstat(QFile::encodeName(at).constData(), &st) != 0) {
            // Only a missing entry is created; another lstat error, such as no permission, ends
            // the walk. Folders made earlier in the walk stay when a later one fails.
            if (errno != ENOENT || ::mkdir(QFile::encodeName(at).constData(), 0755) != 0)
                return false;
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

// Handles one client socket for its lifetime. It is a child of the socket, so the deleteLater on
// disconnect frees both. The options, device state and counter belong to the Service, which must
// outlive it.
class Connection : public QObject {
public:
    Connection(QTcpSocket *socket, const Options &options, DeviceState *device, int *inflight, int number)
        : QObject(socket), mSocket(socket), mOptions(options), mDevice(device), mInflight(inflight), mNumber(number)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this] { readMore(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    // Runs whenever bytes arrive, which may be part of a request or several at once. Unfinished
    // bytes wait in mBuffer for the next call.
    void readMore()
    {
        // After a hang the input is still drained, but thrown away, so the client can finish
        // sending while it waits for an answer that won't come.
        if (mHanging) {
            mSocket->readAll();
            return;
        }
        mBuffer += mSocket->readAll();
        if (mOptions.quickAck) {
            // Linux leaves quick-ACK mode by itself: asked again each read.
            int one = 1;
            ::setsockopt(int(mSocket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
        // One read may bring several requests; they are served in order until the rest is
        // incomplete or one of them hangs.
        while (!mHanging) {
            Request request;
            qsizetype used = 0;
            if (!parse(&request, &used)) {
                // parse returns false both for "not all here yet" and for a malformed chunk size;
                // mBad tells them apart. disconnectFromHost sends the pending 400 before it
                // closes.
                if (mBad) {
                    mSocket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    mSocket->disconnectFromHost();
                }
                return;
            }
            // Taken off before serving, so the buffer begins with the next request whatever serve
            // does.
            mBuffer.remove(0, used);
            serve(request);
        }
    }

    // One whole request from the front of the buffer, if it has arrived.
    bool parse(Request *request, qsizetype *used)
    {
        // Starts from the front of the buffer on each call and changes nothing in it, so a partial
        // request is simply parsed again when more has arrived. For "PUT /a HTTP/1.1" with
        // "Content-Length: 3", the head ends at byte 34, the body starts at 38, and 41 bytes must
        // be there; 41 is then what readMore removes.
        const qsizetype headEnd = mBuffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        // Splitting at the newline leaves a carriage return on the lines; the trimming below takes
        // it off. value() gives an empty item instead of failing when the request line is too
        // short.
        const QList<QByteArray> lines = mBuffer.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request->method = first.value(0);
        const QUrl url(QString::fromUtf8(first.value(1)));
        // Decoded before answer splits it, so "%2e%2e" is already ".." when the segments are
        // checked, and an encoded slash separates segments like a plain one.
        request->path = url.path(QUrl::FullyDecoded);
        request->query = QUrlQuery(url);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request->headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
        }
        qsizetype at = headEnd + 4;
        // Chunked framing is looked at first, so a Content-Length sent along with it is ignored.
        if (request->header("transfer-encoding").toLower().contains("chunked")) {
            for (;;) {
                const qsizetype lineEnd = mBuffer.indexOf("\r\n", at);
                if (lineEnd < 0)
                    return false;
                bool ok = false;
                // The size is hexadecimal and may be followed by an extension after a semicolon:
                // "1a;x=y" is 26 bytes.
                const qsizetype size = mBuffer.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0) {
                    mBad = true;
                    return false;
                }
                // The size line's CRLF, the data and the data's own CRLF must all be in the
                // buffer. For "5", CRLF, "hello", CRLF counted from 0, the line ends at 1, so 1 +
                // 2 + 5 + 2 = 10 bytes are needed and the next chunk starts at 10.
                if (mBuffer.size() < lineEnd + 2 + size + 2)
                    return false;
                // The zero chunk ends the body. The CRLF after it is consumed too, or it would be
                // left in front of the next request.
                if (size == 0) {
                    const qsizetype trailerEnd = mBuffer.indexOf("\r\n", lineEnd + 2);
                    if (trailerEnd < 0)
                        return false;
                    at = trailerEnd + 2;
                    break;
                }
                request->body += mBuffer.mid(lineEnd + 2, size);
                at = lineEnd + 2 + size + 2;
            }
        } else {
            // Without the header this is 0, so a GET is complete as soon as its head is.
            const qsizetype length = request->header("content-length").toLongLong();
            if (mBuffer.size() < at + length)
                return false;
            request->body = mBuffer.mid(at, length);
            at += length;
        }
        *used = at;
        return true;
    }

    // Logs before it writes the reply, so a client that has its answer can already find the line
    // in the log.
    void serve(const Request &request)
    {
        ++*mInflight;
        // The count includes this request. Requests run one after another on one thread and a
        // finished one is taken off again, so a higher number comes from hung requests: after two
        // of them the next request logs 3.
        const int inflight = *mInflight;
        // Checked before credentials and status rules, so a matching path hangs even for a client
        // that would have got a 401. It is logged with status 0.
        for (const QRegularExpression &hang : mOptions.hangs) {
            if (hang.match(request.path).hasMatch()) {
                log(request, 0, inflight);
                mHanging = true; // the device stops answering; the slot stays taken
                return;
            }
        }
        // Blocks the whole event loop, so the other connections wait as well. The delay comes
        // before answer, so the file appears in the share only after it.
        if (request.method == "PUT" && mOptions.slowMs > 0)
            QThread::msleep(ulong(mOptions.slowMs));
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> extra;
        const int status = answer(request, &body, &extra);
        log(request, status, inflight);
        --*mInflight;

        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
        for (const auto &h : extra)
            head += h.first + ": " + h.second + "\r\n";
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        mSocket->write(head);
        // A HEAD reply keeps the Content-Length of the body it leaves out, as a GET would have
        // sent it.
        if (request.method != "HEAD")
            mSocket->write(body);
    }

    // Decides the status and fills in the body and extra headers without touching the socket. The
    // checks run from general to specific: credentials, forced statuses, path rules, the fixed
    // addresses, and then the methods that work on the share.
    int answer(const Request &request, QByteArray *body, QList<QPair<QByteArray, QByteArray>> *extra)
    {
        if (!mOptions.credentials.isEmpty()
            && request.header("authorization") != "Basic " + mOptions.credentials.toBase64()) {
            extra->append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"device\"")));
            return 401;
        }
        // Rules see the path as requested, with the prefix still on it, and apply before anything
        // in the share is read or changed.
        for (const auto &[pattern, code] : mOptions.statuses) {
            if (pattern.match(request.path).hasMatch())
                return code;
        }
        QString relative = request.path;
        // The prefix must end at a segment boundary: with "/v", "/v/a.txt" becomes "/a.txt" but
        // "/vx/a.txt" stays as it is. A path without the prefix is served too.
        if (!mOptions.prefix.isEmpty() && (relative == mOptions.prefix || relative.startsWith(mOptions.prefix + QLatin1Char('/'))))
            relative = relative.mid(mOptions.prefix.size());
        // Empty parts are dropped, so "/a//b/" and "/a/b" name the same target.
        const QStringList segments = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &s : segments) {
            if (s == QLatin1String(".") || s == QLatin1String(".."))
                return 400;
        }
        const QString target = segments.isEmpty() ? mOptions.root : mOptions.root + QLatin1Char('/') + segments.join(QLatin1Char('/'));

        if (request.method == "OPTIONS") {
            extra->append(qMakePair(QByteArray("DAV"), QByteArray("1")));
            extra->append(qMakePair(QByteArray("Allow"), QByteArray("OPTIONS, GET, HEAD, PUT, MKCOL, DELETE")));
            return 200;
        }
        // This and the description below are compared with the undivided request path and come
        // before the file lookup, so they win over files of the same name in the share.
        if (request.method == "POST" && request.path == QLatin1String("/protocol.csp"))
            return webInterface(request, body, extra);
        if (request.method == "GET" && request.path == QLatin1String("/rootDesc.xml") && !mOptions.friendlyName.isEmpty()) {
            *body = "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
                    "<specVersion><major>1</major><minor>0</minor></specVersion>\n<device>\n"
                    "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>\n"
                    "<friendlyName>" + xmlEscaped(mOptions.friendlyName) + "</friendlyName>\n"
                    "</device>\n</root>\n";
            extra->append(qMakePair(QByteArray("Content-Type"), QByteArray("text/xml")));
            return 200;
        }
        if (request.method == "GET" || request.method == "HEAD") {
            QFileInfo info(target);
            // isFile follows a link, hence the extra test: a link as the last segment gets 404,
            // and so does a folder.
            if (!info.isFile() || info.isSymLink())
                return 404;
            QFile f(target);
            if (!f.open(QIODevice::ReadOnly))
                return 403;
            *body = f.readAll();
            extra->append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
            return 200;
        }
        // No segments means the share's root, which PUT, MKCOL and DELETE must not replace or
        // remove.
        if (segments.isEmpty())
            return 405;
        // Makes missing parents on the way, so the methods below can count on the target's folder
        // being there.
        if (!parentsAreFolders(mOptions.root, segments))
            return 409;
        if (request.method == "PUT") {
            struct stat st {};
            // Asked before the rename, after which the target exists in any case; it decides
            // between 204 and 201. A link counts as existing, even a dangling one.
            const bool existed = ::lstat(QFile::encodeName(target).constData(), &st) == 0;
            if (existed && S_ISDIR(st.st_mode))
                return 405;
            // Written beside the target and renamed over it: a link planted
            // at the target is replaced, never written through.
            const QByteArray temp = QFile::encodeName(target + QStringLiteral(".wifidav-part"));
            ::unlink(temp.constData());
            // O_EXCL insists on creating the file, so an entry that appears after the unlink, a
            // link included, is an error and not something to write into.
            const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0)
                return 507;
            qsizetype done = 0;
            // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
            // interrupted call is tried again.
            while (done < request.body.size()) {
                const ssize_t n = ::write(fd, request.body.constData() + done, size_t(request.body.size() - done));
                if (n <= 0 && errno != EINTR)
                    break;
                done += n > 0 ? n : 0;
            }
            // The close result counts because some file systems report a failed write only there.
            // On failure the part file is removed and an earlier target keeps its content.
            const bool written = ::close(fd) == 0 && done == request.body.size();
            if (!written || ::rename(temp.constData(), QFile::encodeName(target).constData()) != 0) {
                ::unlink(temp.constData());
                return 507;
            }
            return existed ? 204 : 201;
        }
        if (request.method == "MKCOL") {
            // EEXIST covers a file or link of that name as well as a folder.
            if (::mkdir(QFile::encodeName(target).constData(), 0755) != 0)
                return errno == EEXIST ? 405 : 409;
            return 201;
        }
        if (request.method == "DELETE") {
            struct stat st {};
            if (::lstat(QFile::encodeName(target).constData(), &st) != 0)
                return 404;
            // The type comes from lstat, so a link is removed itself and what it points to stays.
            // rmdir refuses a folder that still has entries, which gives 409.
            const int rc = S_ISDIR(st.st_mode) ? ::rmdir(QFile::encodeName(target).constData())
                                                : ::unlink(QFile::encodeName(target).constData());
            return rc == 0 ? 204 : 409;
        }
        return 405;
    }

    // The device's web interface: its answers are XML with an errno.
    int webInterface(const Request &request, QByteArray *body, QList<QPair<QByteArray, QByteArray>> *extra)
    {
        // Fully decoded, so a password sent with "%26" is compared as "&".
        const auto value = [&](const char *key) { return request.query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
        // The three parameters together pick the call; a combination not listed below gets errno
        // 1.
        const QString fname = value("fname"), opt = value("opt"), function = value("function");
        // Within this method the name hides the member function answer; it wraps the XML around
        // the inner part.
        const auto answer = [&](const QByteArray &inner) {
            *body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>" + inner + "</root>\n";
        };
        // 0 stands for success. The HTTP status is 200 either way, so a client has to read the
        // errno to learn of a failure.
        const auto err = [](bool ok) { return QByteArray("<errno>") + (ok ? "0" : "1") + "</errno>"; };
        extra->append(qMakePair(QByteArray("Content-Type"), QByteArray("text/xml")));
        if (fname == QLatin1String("security") && opt == QLatin1String("pwdchk")) {
            // With no --admin-password-file the expected password is empty, and an empty or absent
            // pwd1 passes.
            const bool ok = value("name") == mOptions.adminName && value("pwd1").toUtf8() == mOptions.adminPassword;
            answer("<security><pwdchk>" + err(ok) + "</pwdchk></security>");
        } else if (fname == QLatin1String("security") && opt == QLatin1String("userlock")) {
            answer("<security><userlock>" + err(true) + "</userlock></security>");
        } else if (fname == QLatin1String("net") && opt == QLatin1String("wifi_client") && function == QLatin1String("set")) {
            // Stored without comparing it to the uplink, and answered with success even for a
            // wrong password; the mismatch shows later, when get lists no network. The state is
            // shared, so a get on another connection sees it.
            mDevice->clientSsid = value("SSID");
            mDevice->clientPassword = value("passwd").toUtf8();
            mDevice->active = false;
            answer("<net><wifi_client>" + err(true) + "</wifi_client></net>");
        } else if (fname == QLatin1String("net") && opt == QLatin1String("wifi_active") && function == QLatin1String("set")) {
            // A value other than "wifi_client" switches the client off.
            mDevice->active = value("active") == QLatin1String("wifi_client");
            answer("<net><wifi_active>" + err(true) + "</wifi_active></net>");
        } else if (fname == QLatin1String("net") && opt == QLatin1String("wifi_client") && function == QLatin1String("get")) {
            QByteArray aps;
            // Listed only when the client is active and both name and password equal the
            // configured uplink. Without --uplink-ssid nothing is listed, even if the client set
            // an empty name.
            if (mDevice->active && !mOptions.uplinkSsid.isEmpty() && mDevice->clientSsid == mOptions.uplinkSsid
                && mDevice->clientPassword == mOptions.uplinkPassword)
                aps = "<ap><SSID>" + QUrl::toPercentEncoding(mOptions.uplinkSsid) + "</SSID><ip>192.168.8.23</ip></ap>";
            answer("<net><wifi_client>" + err(true) + aps + "</wifi_client></net>");
        } else {
            answer("<errno>1</errno>");
        }
        return 200;
    }

    // Names the codes answer gives itself, plus 500; another code from a --status rule goes out
    // with the word "Status".
    static QByteArray reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 500: return "Internal Server Error";
        case 507: return "Insufficient Storage";
        default: return "Status";
        }
    }

    // The bytes are those of the request's body after chunk framing is removed, not of the reply.
    void log(const Request &request, int status, int inflight)
    {
        const QJsonObject line{{QStringLiteral("method"), QString::fromLatin1(request.method)},
                               {QStringLiteral("path"), request.path},
                               {QStringLiteral("status"), status},
                               {QStringLiteral("bytes"), qint64(request.body.size())},
                               {QStringLiteral("inflight"), inflight},
                               {QStringLiteral("connection"), mNumber}};
        QJsonObject withParams = line;
        if (!request.query.isEmpty()) {
            // The names only: the device's passwords travel in its query.
            QJsonArray names;
            for (const auto &item : request.query.queryItems())
                names.append(item.first);
            withParams.insert(QStringLiteral("params"), names);
            const QString opt = request.query.queryItemValue(QStringLiteral("opt"));
            const QString function = request.query.queryItemValue(QStringLiteral("function"));
            // The values of these two are logged, since they name the call: "wifi_client set".
            // Without a function the space remains, as in "pwdchk ", which matters to a test
            // comparing the text.
            withParams.insert(QStringLiteral("opt"), opt + QLatin1Char(' ') + function);
        }
        appendLog(mOptions.logPath, withParams);
    }

    QTcpSocket *mSocket;
    // A reference to the Service's copy, not a copy of its own.
    const Options &mOptions;
    DeviceState *mDevice;
    int *mInflight;
    int mNumber;
    QByteArray mBuffer;
    // Once set it stays set: the connection answers nothing more.
    bool mHanging = false;
    bool mBad = false;
};

// Owns what the connections share. The options are copied in, so the references held by
// connections don't depend on the caller's object.
class Service : public QTcpServer {
public:
    explicit Service(Options options) : mOptions(std::move(options)) {}

protected:
    // Overriding this bypasses the pending-connection queue, so nextPendingConnection has nothing
    // to hand out; the Connection created here takes over at once.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Not leaked: the Connection makes the socket its parent. The number is raised only after
        // the descriptor was accepted, so numbering runs from 1 without gaps.
        new Connection(socket, mOptions, &mDevice, &mInflight, ++mConnections);
    }

private:
    Options mOptions;
    DeviceState mDevice;
    int mInflight = 0;
    int mConnections = 0;
};

// Answers media-server searches the way a device on the network does: to
// the sender of the search, with the address of its description.
class SearchResponder : public QObject {
public:
    // Keeps a reference to the options, which must outlive it. It needs the HTTP port already
    // chosen, as the replies carry it.
    SearchResponder(const Options &options, quint16 httpPort) : mOptions(options), mHttpPort(httpPort)
    {
        connect(&mSocket, &QUdpSocket::readyRead, this, [this] { readSearches(); });
    }
    bool bind(quint16 port) { return mSocket.bind(QHostAddress::LocalHost, port); }
    // Meaningful after bind; when port 0 was asked for, this is the one the system picked.
    quint16 port() const { return mSocket.localPort(); }
    QString errorString() const { return mSocket.errorString(); }

private:
    void readSearches()
    {
        // Empties the queue on each signal, since several datagrams may be waiting behind one
        // readyRead.
        while (mSocket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = mSocket.receiveDatagram(65536);
            const QByteArray text = datagram.data();
            QJsonArray lines;
            // The empty line that ends a search leaves two empty strings at the end of the list:
            // "MX:3", CRLF, CRLF gives "MX:3", "", "".
            for (const QByteArray &line : text.split('\n'))
                lines.append(QString::fromUtf8(line.endsWith('\r') ? line.chopped(1) : line));
            appendLog(mOptions.logPath, QJsonObject{{QStringLiteral("method"), QStringLiteral("M-SEARCH")},
                                                    {QStringLiteral("lines"), lines}});
            // Logged above even when no answer follows. The comparison is byte for byte: the
            // request line comes first, and the ST line has no space after its colon and ends in
            // CRLF.
            if (!text.startsWith("M-SEARCH * HTTP/1.1\r\n") || !text.contains("\r\nST:urn:schemas-upnp-org:device:MediaServer:1\r\n"))
                continue;
            const QByteArray answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
                                      "LOCATION: http://127.0.0.1:" + QByteArray::number(mHttpPort) + "/rootDesc.xml\r\n"
                                      "SERVER: Linux UPnP/1.0 wifidav/1.0\r\n"
                                      "ST: urn:schemas-upnp-org:device:MediaServer:1\r\n"
                                      "USN: uuid:4d696e69-444c-164e-9d41-wifidav::urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n";
            mSocket.writeDatagram(answer, datagram.senderAddress(), quint16(datagram.senderPort()));
        }
    }

    const Options &mOptions;
    quint16 mHttpPort;
    QUdpSocket mSocket;
};

} // namespace

// Checks the options, opens the ports, publishes them and enters the event loop. A failed check
// returns 2 with a message on standard error.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in for a Wi-Fi storage device's WebDAV service (test and demo use only)."));
    parser.addHelpOption();
    const QCommandLineOption root(QStringLiteral("root"), QStringLiteral("The share's folder."), QStringLiteral("folder"));
    const QCommandLineOption prefix(QStringLiteral("prefix"), QStringLiteral("Path prefix taken off requests."), QStringLiteral("path"));
    const QCommandLineOption portFile(QStringLiteral("port-file"), QStringLiteral("Write the listening port here."), QStringLiteral("file"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Listen on this port (default: any)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Demand Basic credentials for this user."), QStringLiteral("name"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"), QStringLiteral("The user's password, read from this file."), QStringLiteral("file"));
    const QCommandLineOption status(QStringLiteral("status"), QStringLiteral("GLOB=CODE: answer CODE for matching paths."), QStringLiteral("rule"));
    const QCommandLineOption hang(QStringLiteral("hang"), QStringLiteral("Never answer requests for matching paths."), QStringLiteral("glob"));
    const QCommandLineOption log(QStringLiteral("log"), QStringLiteral("One JSON line per request."), QStringLiteral("file"));
    const QCommandLineOption quickAck(QStringLiteral("quick-ack"), QStringLiteral("Acknowledge every read at once."));
    const QCommandLineOption slow(QStringLiteral("slow-ms"), QStringLiteral("Take this long over each PUT."), QStringLiteral("ms"));
    const QCommandLineOption friendlyName(QStringLiteral("friendly-name"), QStringLiteral("Serve /rootDesc.xml for a media server of this name."), QStringLiteral("name"));
    const QCommandLineOption ssdpPort(QStringLiteral("ssdp-port"), QStringLiteral("Answer media-server searches on this UDP port of 127.0.0.1."), QStringLiteral("port"));
    const QCommandLineOption adminPasswordFile(QStringLiteral("admin-password-file"), QStringLiteral("The web interface's administrator password."), QStringLiteral("file"));
    const QCommandLineOption uplinkSsid(QStringLiteral("uplink-ssid"), QStringLiteral("The network the device can join."), QStringLiteral("ssid"));
    const QCommandLineOption uplinkPasswordFile(QStringLiteral("uplink-password-file"), QStringLiteral("That network's password."), QStringLiteral("file"));
    parser.addOptions({root, prefix, portFile, port, user, passwordFile, status, hang, log, quickAck, slow, friendlyName, ssdpPort,
                       adminPasswordFile, uplinkSsid, uplinkPasswordFile});
    parser.process(app);

    Options options;
    options.root = QDir(parser.value(root)).absolutePath();
    // isSet is needed because an absent --root gives an empty path, which QDir resolves to the
    // current folder, and that would pass as a folder.
    if (!parser.isSet(root) || !QFileInfo(options.root).isDir())
        return die(QStringLiteral("--root must name a folder"));
    options.prefix = parser.value(prefix);
    // answer adds its own slash when it compares, so "/v/" has to become "/v". A lone "/" becomes
    // empty, which means no prefix.
    while (options.prefix.endsWith(QLatin1Char('/')))
        options.prefix.chop(1);
    if (parser.isSet(user)) {
        QFile f(parser.value(passwordFile));
        if (!f.open(QIODevice::ReadOnly))
            return die(QStringLiteral("--user needs a readable --password-file"));
        // trimmed drops white space at both ends of the password, unlike readSecret below. The
        // colon keeps the value non-empty even with an empty password, so credentials are still
        // demanded.
        options.credentials = parser.value(user).toUtf8() + ':' + f.readAll().trimmed();
    }
    for (const QString &rule : parser.values(status)) {
        // Splits at the last "=", so the glob may hold one itself: "a=b=503" is glob "a=b" with
        // code 503. A rule with nothing before the sign is refused.
        const qsizetype eq = rule.lastIndexOf(QLatin1Char('='));
        bool ok = false;
        const int code = eq > 0 ? rule.mid(eq + 1).toInt(&ok) : 0;
        if (!ok)
            return die(QStringLiteral("--status wants GLOB=CODE, not ") + rule);
        options.statuses.append({glob(rule.left(eq)), code});
    }
    for (const QString &g : parser.values(hang))
        options.hangs.append(glob(g));
    options.logPath = parser.value(log);
    options.quickAck = parser.isSet(quickAck);
    // An absent or non-numeric value gives 0, which means no delay.
    options.slowMs = parser.value(slow).toInt();
    options.friendlyName = parser.value(friendlyName);
    // Takes off line ends only, so spaces that belong to a password are kept.
    const auto readSecret = [](const QString &path, QByteArray *out) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        *out = f.readAll();
        while (out->endsWith('\n') || out->endsWith('\r'))
            out->chop(1);
        return true;
    };
    if (parser.isSet(adminPasswordFile) && !readSecret(parser.value(adminPasswordFile), &options.adminPassword))
        return die(QStringLiteral("--admin-password-file must be readable"));
    options.uplinkSsid = parser.value(uplinkSsid);
    if (parser.isSet(uplinkPasswordFile) && !readSecret(parser.value(uplinkPasswordFile), &options.uplinkPassword))
        return die(QStringLiteral("--uplink-password-file must be readable"));
    // The replies to searches point at /rootDesc.xml, which is served only when there is a name,
    // so a default is filled in. This must come before the Service copies the options.
    if (parser.isSet(ssdpPort) && options.friendlyName.isEmpty())
        options.friendlyName = QStringLiteral("Wi-Fi Drive");
    if (!parser.isSet(portFile))
        return die(QStringLiteral("--port-file is required"));

    Service service(options);
    if (!service.listen(QHostAddress::LocalHost, quint16(parser.value(port).toUInt())))
        return die(QStringLiteral("cannot listen: ") + service.errorString());
    std::unique_ptr<SearchResponder> responder;
    // The actual port, not the requested one, which may have been 0.
    QByteArray ports = QByteArray::number(service.serverPort()) + '\n';
    if (parser.isSet(ssdpPort)) {
        responder = std::make_unique<SearchResponder>(options, service.serverPort());
        if (!responder->bind(quint16(parser.value(ssdpPort).toUInt())))
            return die(QStringLiteral("cannot bind the search port: ") + responder->errorString());
        ports += QByteArray::number(responder->port()) + '\n';
    }
    // QSaveFile puts the file in place at commit, so a waiting reader doesn't find it half
    // written. The HTTP port is on the first line and the search port, if any, on the second.
    QSaveFile f(parser.value(portFile));
    if (!f.open(QIODevice::WriteOnly) || f.write(ports) < 0 || !f.commit())
        return die(QStringLiteral("cannot write the port file"));
    return app.exec();
}
