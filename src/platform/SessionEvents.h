#pragma once
// The user's login session as systemd-logind reports it: the session in
// front again or left for another (the "Active" property of this
// process's session), and the machine about to switch off
// (PrepareForShutdown(true)). Without a system bus or logind (containers,
// tests) no notice arrives and the program goes on without them; tests
// deliver notices by hand.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class SessionEvents : public QObject {
    Q_OBJECT
public:
    // The process's instance, made on first use (call it first on the main
    // thread).
    static SessionEvents *shared();

    // Starts listening; false and a reason without a bus, logind or a
    // session of this process. Safe to call again.
    bool start(QString *reason = nullptr);
    bool isListening() const { return mListening; }
    // The session object logind names for this process (empty before start).
    QString sessionPath() const { return mSessionPath; }

    // As if logind had said so.
    void deliverActive(bool active);
    void deliverPowerOff();

signals:
    void becameActive();
    void resignedActive();
    void willPowerOff();

private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void prepareForShutdown(bool start);

private:
    explicit SessionEvents(QObject *parent = nullptr);
    void readActive();

    bool mListening = false;
    bool mActive = true;
    QString mSessionPath;
};
