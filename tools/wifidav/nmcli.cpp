// nmcli-standin: stands in for NetworkManager's command line on a test
// machine without Wi-Fi. Its store is $NMCLI_STANDIN_STORE, else the test
// root $SOLVANE_ROOT:
//
//   <store>/wifi/networks     what a scan prints ("-t -f SSID,BSSID device
//                             wifi list ..."), as it stands
//   <store>/wifi/passwords    "SSID<TAB>password" lines: the networks this
//                             computer can join
//   <store>/wifi/active       the name of the network this computer is on
//                             (none when missing or empty); tests change it
//                             to play a network change
//   <store>/wifi/nmcli.jsonl  one JSON line per call: its arguments (the
//                             standard input is never written there)
//
// "--ask device wifi connect <SSID> bssid <BSSID>" reads the password from
// the standard input and succeeds only when it is the network's. Other
// calls print nothing and succeed. Tests start it; the programs never ship it.
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString store = qEnvironmentVariable("NMCLI_STANDIN_STORE");
    if (store.isEmpty())
        store = qEnvironmentVariable("SOLVANE_ROOT");
    const QStringList args = app.arguments().mid(1);
    {
        QFile log(store + QStringLiteral("/wifi/nmcli.jsonl"));
        if (log.open(QIODevice::WriteOnly | QIODevice::Append))
            log.write(QJsonDocument(QJsonObject{{QStringLiteral("args"), QJsonArray::fromStringList(args)}})
                          .toJson(QJsonDocument::Compact) + '\n');
    }
    const qsizetype list = args.indexOf(QStringLiteral("list"));
    if (list >= 2 && args.at(list - 1) == QLatin1String("wifi") && args.contains(QStringLiteral("SSID,BSSID"))) {
        const QByteArray networks = readFile(store + QStringLiteral("/wifi/networks"));
        fwrite(networks.constData(), 1, size_t(networks.size()), stdout);
        return 0;
    }
    if (list >= 2 && args.at(list - 1) == QLatin1String("wifi") && args.contains(QStringLiteral("ACTIVE,SSID"))) {
        // The terse form escapes ':' and '\\' in a field.
        QString active = QString::fromUtf8(readFile(store + QStringLiteral("/wifi/active"))).trimmed();
        active.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char(':'), QStringLiteral("\\:"));
        QTextStream out(stdout);
        out << "no:Elsewhere\n";
        if (!active.isEmpty())
            out << "yes:" << active << "\n";
        return 0;
    }
    const qsizetype connect = args.indexOf(QStringLiteral("connect"));
    if (connect >= 0 && connect + 1 < args.size()) {
        const QString ssid = args.at(connect + 1);
        std::string line;
        std::getline(std::cin, line);
        const QByteArray typed = QByteArray::fromStdString(line);
        for (const QByteArray &entry : readFile(store + QStringLiteral("/wifi/passwords")).split('\n')) {
            const qsizetype tab = entry.indexOf('\t');
            if (tab > 0 && QString::fromUtf8(entry.left(tab)) == ssid && entry.mid(tab + 1) == typed && args.contains(QStringLiteral("--ask"))) {
                QTextStream(stdout) << "Device 'wlan0' successfully activated.\n";
                return 0;
            }
        }
        QTextStream(stderr) << "Error: Connection activation failed: Secrets were required, but not provided.\n";
        return 4;
    }
    return 0;
}
