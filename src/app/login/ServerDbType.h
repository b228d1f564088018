#pragma once
// The kind of server database of a storage-service account that does not
// deduplicate, asked of the utility with "--db-type" away from the window's
// thread. Any error, and any output without a "new db" line, means the
// older database. The answer goes to the shared user, then to done (on the
// thread that started the run); the run's error text, when it printed one,
// stays readable through failure(), read once as it arrives (the sign-in
// tells a wrong private key by its kind).
#include "processes/SVCommandExcecuter.h"
#include "protocol/EngineFailure.h"
#include "registries/UtilityArgumentRequest.h"

#include <QObject>

#include <functional>
#include <memory>

class ServerDbType : public QObject, public SVCommandDelegate {
    Q_OBJECT
public:
    explicit ServerDbType(QObject *parent = nullptr);
    ~ServerDbType() override;

    // Starts a run; one started while another runs replaces nothing and
    // answers false.
    bool fetch(std::function<void(bool isNewDb)> done);
    bool isRunning() const { return mExecuter != nullptr; }

    // Whether the utility's output names the newer database.
    static bool isNewDbOutput(const QString &output);
    // The error of the last finished run (no text when it printed none).
    const EngineFailure &failure() const { return mFailure; }

    void getOutput(const QString &) override {}
    void getError(const QString &) override {}
    void onTaskCompletion() override {}
    void vornTaskFinished(SVCommandExcecuter *executer) override;

private:
    std::unique_ptr<SVCommandExcecuter> mExecuter;
    std::shared_ptr<SecretFiles> mSecrets;
    std::function<void(bool)> mDone;
    EngineFailure mFailure;
};
