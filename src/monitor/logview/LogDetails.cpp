/*
 * Turns the files of a log record into HTML and maps clicked links back to actions. build() finds
 * the files by adding suffixes to the record's log path, and loadFile() reads, cuts, decodes and
 * escapes one of them. Links are put in after the escaping, so they stay markup while the log's
 * own text does not become any. linkAction() recognises the two kinds of link written here: the
 * solvane scheme and local files.
 */
#include "monitor/logview/LogDetails.h"

#include "monitor/account/AccountActions.h"
#include "utility/HVUtility.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace monitor {

namespace {

const QString kLinkStyle = QStringLiteral("color:#0645ad; text-decoration:underline;");

// Escapes href but inserts text as given, so callers must pass text that is already fit for HTML.
QString anchor(const QString &href, const QString &text)
{
    return QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>").arg(href.toHtmlEscaped(), kLinkStyle, text);
}

QString asHtml(const QString &text) { return text.toHtmlEscaped(); }

QString wrap(const QString &body)
{
    return QStringLiteral("<pre style=\"white-space:pre-wrap; font-family:monospace;\">") + body + QStringLiteral("</pre>");
}

// "Click here", with which each phrase begins, becomes a link to the action.
void linkPhrase(QString &html, const QString &phrase, const QString &action)
{
    // The page text is already escaped, so the phrase has to be escaped the same way to be found
    // in it.
    const QString escaped = phrase.toHtmlEscaped();
    constexpr qsizetype kWords = 10; // "Click here"
    qsizetype at = html.indexOf(escaped, 0, Qt::CaseInsensitive);
    while (at >= 0) {
        // Takes the words from the page rather than from the phrase, which keeps their letter
        // case, since the search ignores case.
        const QString link = anchor(QStringLiteral("solvane:") + action, html.mid(at, kWords));
        html.replace(at, kWords, link);
        at = html.indexOf(escaped, at + link.size(), Qt::CaseInsensitive);
    }
}

} // namespace

QByteArray LogDetails::cutToCharacter(const QByteArray &bytes, qint64 max)
{
    if (bytes.size() <= max)
        return bytes;
    qsizetype end = qsizetype(max);
    // Step back over continuation bytes to the lead byte, then drop the
    // character when it does not fit whole.
    qsizetype lead = end;
    // The byte at index max is the first one left out. For "aé" (3 bytes) and max 2 it is the
    // second byte of "é", so lead steps back to 1 and only "a" remains. If it begins a character,
    // the cut stays at max.
    while (lead > 0 && (uchar(bytes.at(lead)) & 0xC0) == 0x80)
        --lead;
    return bytes.left(lead);
}

QString LogDetails::loadFile(const QString &path, bool summary)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return wrap(QStringLiteral(" "));
    const qint64 size = f.size();
    const bool clipped = size > kMaxBytes;
    // Reads a little past the limit because cutToCharacter() has to look at the byte just behind
    // the cut.
    QByteArray bytes = f.read(kMaxBytes + 4);
    if (clipped)
        bytes = cutToCharacter(bytes, kMaxBytes);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // The decoder converts only when its result becomes a QString, so the error state is valid
    // only after that step. Text that is not UTF-8 is shown as blank, like a file that cannot be
    // opened.
    if (decoder.hasError())
        return wrap(QStringLiteral(" "));
    QString html = asHtml(text);
    // A clipped summary gets the link to the whole file but none of the action links.
    if (clipped) {
        html += QStringLiteral("... \n [Log clipped]  ")
                + anchor(QUrl::fromLocalFile(path).toString(), QStringLiteral("View entire log"));
    } else if (summary) {
        linkPhrase(html, QStringLiteral("Click here to view excluded files / folders"), QStringLiteral("Preferences"));
        linkPhrase(html, QStringLiteral("Click here to edit the cut-off time"), QStringLiteral("Scheduler"));
        // The full-disk-access sentence stays as written: Linux has no such
        // permission to grant, so it gets no link.
    }
    return wrap(html);
}

LogDetailsContent LogDetails::build(const LogNode &node)
{
    LogDetailsContent c;
    const QString log = node.logfile();
    c.sync = node.isSyncNode();
    if (c.sync) {
        // Unlike the session log, which becomes a blank preformatted block when it cannot be read,
        // an absent list gives an empty string.
        auto list = [&](const char *suffix) {
            const QString p = log + QLatin1String(suffix);
            return QFileInfo(p).isFile() ? loadFile(p, false) : QString();
        };
        c.syncUp = list(".sync-up");
        c.syncDown = list(".sync-down");
        c.rename = list(".rename");
        c.remove = list(".delete");
        return c;
    }
    c.detail = loadFile(log, false);
    const QString summary = log + QStringLiteral(".summary");
    if (!log.isEmpty() && QFileInfo(summary).isFile())
        c.summary = loadFile(summary, true);
    return c;
}

LogDetails::Link LogDetails::linkAction(const QUrl &url)
{
    const QString s = url.toString();
    if (url.scheme() == QLatin1String("solvane")) {
        if (s.contains(QLatin1String("Preferences")))
            return Link::Preferences;
        if (s.contains(QLatin1String("Scheduler")))
            return Link::Scheduler;
        return Link::None;
    }
    if (url.isLocalFile())
        return Link::OpenFile;
    return Link::None;
}

QUrl LogDetails::onlineHelpAddress()
{
    return AccountActions::siteAddress(HVUtility::isThinClient() ? QStringLiteral("help/Mac/thin_client_logs.htm")
                                                                 : QStringLiteral("help/Mac/logs.htm"));
}

} // namespace monitor
