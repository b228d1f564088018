/*
 * Turns raw arguments into structures the commands can use, and masks them for a log.
 * expandArguments() comes first and swaps an argument file for its lines; parseArguments() then
 * sorts the result by the option tables here and those behind isClassicFlag() and
 * isClassicValuedOption(). Operands stay plain text until parseRemote() splits one, using
 * normalisePath() for the part below the module. Faults are handed back as text through an error
 * pointer, which must be valid.
 */
#include "Arguments.h"

#include "ClassicRecords.h"

#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace Svvorn {

namespace {

// Options without a value. The command flags among them are told apart in
// the command selection (Commands.cpp).
const QSet<QString> &flagOptions()
{
    // A name that is in neither table and unknown to the two isClassic tests is reported as an
    // unknown option, so a new flag has to be entered before a command can test for it.
    static const QSet<QString> flags = {
        "-v",
        "--relative", "--no-relative", "--add-progress", "--xml-output", "--encode", "--enc-opt",
        "--mask-name", "--portable", "--no-versions", "--type", "--trash", "--seekid", "--case",
        "--search", "--file", "--all", "--snap-shot2", "--app-index64", "--create-link",
        "--auth-list", "--auth-list2", "--list-device", "--nick-update", "--db-type",
        "--tarvexdb-recreate", "--get-quota", "--quota-fromfile", "--moveto-original",
        "--create-bucket", "--link-bucket", "--trf-uprate", "--trf-downrate", "--get-size",
        "--folder-size", "--delete-items", "--empty-trash", "--deletefrom-trash", "--rename",
        "--rename2", "--version-info", "--properties", "--thumbnail", "--backup-log",
        "--attrib-ornt2", "--no-checksum", "--dedup-check", "--mdt-check", "--create-chk",
        "--fileindex-last", "--search3", "--dedup-search", "--dedup-search2", "--dedup-search3",
    };
    return flags;
}

// Options written "--name=value" (the value may be empty: "--proxy=").
const QSet<QString> &valuedOptions()
{
    // Names stand without their "=", since the lookup uses the text before it. This table is tried
    // before the flags, so a name in both would need a value.
    static const QSet<QString> valued = {
        "--timeout", "--port", "--proxy", "--proxy-password-file", "--password-file", "--pvt-key", "--def-local",
        "--device-id", "--nick-name", "--temp", "--errlog-from", "--portable-dest",
        "--snapshot-sdate", "--snapshot-edate", "--prv-versions", "--search-criteria",
        "--file-index64", "--o", "--e", "--bw-file", "--chk-cancel", "--files-from", "--utf8-cmd",
        "--os", "--location", "--uid", "--bucket-type", "--fld-rowid", "--rowid", "--limit",
        "--user", "--server-root", "--string-encode", "--out-file", "--old-path", "--new-path",
        "--lower-limit", "--size-limit", "--app-id",
    };
    return valued;
}

// Insists on an absolute path, so an operand such as "docs" is not taken for a program in the
// current folder. A folder fails isFile() even when its execute bit is set.
bool isExecutableFile(const QString &path)
{
    if (!path.startsWith('/'))
        return false;
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QStringList dropOwnPath(QStringList arguments)
{
    if (!arguments.isEmpty() && isExecutableFile(arguments.first()))
        arguments.removeFirst();
    return arguments;
}

} // namespace

// The program's path is dropped before the arguments are counted, so "/opt/u --utf8-cmd=/t/a" is
// accepted: one argument is left. The same drop is repeated on the file's lines, because the path
// may stand there as well.
std::optional<QStringList> expandArguments(const QStringList &raw, QString *error)
{
    const QStringList arguments = dropOwnPath(raw);
    const QString prefix = QStringLiteral("--utf8-cmd=");
    qsizetype at = -1;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i).startsWith(prefix)) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return arguments;
    if (arguments.size() != 1) {
        *error = QStringLiteral("--utf8-cmd= must be the only argument");
        return std::nullopt;
    }
    const QString path = arguments.at(at).mid(prefix.size());
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the argument file \"%1\"").arg(path);
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(file.readAll());
    QStringList lines;
    // Each line is one argument, so spaces need no quoting. Empty lines vanish, such as the one
    // after a final newline.
    for (const QString &line : text.split('\n')) {
        if (!line.isEmpty())
            lines.append(line);
    }
    // Expansion stops at one level, which also rules out a file that names itself.
    for (const QString &line : lines) {
        if (line.startsWith(prefix)) {
            *error = QStringLiteral("an argument file may not name another one");
            return std::nullopt;
        }
    }
    return dropOwnPath(lines);
}

// Expects *error to be empty on entry: fault() keeps the first text, so an old one would hide a
// new fault. An Invocation comes back even after a fault, so the caller has to look at *error.
Invocation parseArguments(const QStringList &arguments, QString *error)
{
    Invocation inv;
    inv.arguments = arguments;
    auto fault = [error](const QString &text) {
        if (error->isEmpty())
            *error = text;
    };
    for (const QString &argument : arguments) {
        if (!argument.startsWith('-') || argument == QLatin1String("-")) {
            inv.positionals.append(argument);
            continue;
        }
        // Splits at the first "=", so a value may hold more of them: "--proxy=a=b" gives the name
        // "--proxy" and the value "a=b".
        const qsizetype eq = argument.indexOf('=');
        const QString name = eq < 0 ? argument : argument.left(eq);
        if (valuedOptions().contains(name) || isClassicValuedOption(name)) {
            // "--proxy=" is stored with an empty value, so hasValue() is true for it; a bare
            // "--proxy" is the fault.
            if (eq < 0)
                fault(QStringLiteral("option %1 needs a value (%1=...)").arg(name));
            else
                inv.values.insert(name, argument.mid(eq + 1));
        } else if (flagOptions().contains(name) || isClassicFlag(name)) {
            if (eq >= 0)
                fault(QStringLiteral("option %1 takes no value").arg(name));
            else
                inv.flags.insert(name);
        } else {
            fault(QStringLiteral("%1: unknown option").arg(name));
        }
    }
    return inv;
}

// Tests the form and is weaker than parseRemote(): "u@h::" passes here, though its empty module is
// refused there. The "@" must come before the "::", so "/tmp/a::b@c" counts as local.
bool isRemoteOperand(const QString &operand)
{
    const qsizetype sep = operand.indexOf(QLatin1String("::"));
    return sep > 0 && operand.left(sep).contains('@');
}

// An empty input gives an empty path, not a failure. Parts are compared whole, so a name like
// "a..b" is kept.
std::optional<QString> normalisePath(const QString &path)
{
    QStringList parts;
    for (const QString &part : path.split('/')) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        // Refused instead of resolved, so that a result cannot climb above its top.
        if (part == QLatin1String(".."))
            return std::nullopt;
        parts.append(part);
    }
    return parts.join('/');
}

// For "bob@srv::home//a/./b/" sep is 7, the host text is "bob@srv" and the rest is "home//a/./b/",
// which gives module "home" and path "a/b".
std::optional<RemoteTarget> parseRemote(const QString &operand, QString *error)
{
    const qsizetype sep = operand.indexOf(QLatin1String("::"));
    if (sep <= 0) {
        *error = QStringLiteral("not a remote operand: \"%1\"").arg(operand);
        return std::nullopt;
    }
    const QString host = operand.left(sep);
    const qsizetype at = host.lastIndexOf('@');
    RemoteTarget target;
    target.user = host.left(at);
    target.server = host.mid(at + 1);
    // Without an "@", at is -1 and both names hold the whole host text; at <= 0 catches that case
    // and an empty user as well.
    if (at <= 0 || !Paths::isSafeName(target.user) || !Paths::isSafeName(target.server)) {
        *error = QStringLiteral("bad user or server in \"%1\"").arg(host);
        return std::nullopt;
    }
    const QString rest = operand.mid(sep + 2);
    const qsizetype slash = rest.indexOf('/');
    target.module = slash < 0 ? rest : rest.left(slash);
    const std::optional<QString> path = normalisePath(slash < 0 ? QString() : rest.mid(slash));
    if (target.module.isEmpty() || !path) {
        *error = QStringLiteral("bad remote path \"%1\"").arg(rest);
        return std::nullopt;
    }
    target.path = *path;
    return target;
}

QStringList maskedArguments(const QStringList &arguments)
{
    // The password runs from the user name's ":" to the last "@" (it may
    // hold "@" itself).
    static const QRegularExpression proxyPassword(QStringLiteral("^(--proxy=[^:@]*:).+@"));
    QStringList masked;
    for (QString argument : arguments) {
        // A value that names no regular file is masked, an empty one included. The option's name
        // stays, so the log still shows that it was given.
        for (const char *option : {"--password-file=", "--pvt-key=", "--proxy-password-file="}) {
            const QLatin1String prefix(option);
            if (argument.startsWith(prefix) && !QFileInfo(argument.mid(prefix.size())).isFile())
                argument = prefix + QStringLiteral("***");
        }
        if (argument.startsWith(QLatin1String("--string-encode=")))
            argument = QStringLiteral("--string-encode=***");
        // The greedy ".+" reaches the last "@": "--proxy=joe:p@q@host:80" becomes
        // "--proxy=joe:***@host:80". A proxy without a password does not match and is kept.
        argument.replace(proxyPassword, QStringLiteral("\\1***@"));
        masked.append(argument);
    }
    return masked;
}

} // namespace Svvorn
