/*
 * Runs the utility once and turns what it prints into a yes or no. fetch() builds the arguments,
 * keeps the callback and starts the executer; vornTaskFinished() reads the output, stores the
 * answer in the shared User and then calls the callback. mExecuter doubles as the running flag, so
 * it is given up before the callback runs.
 */
#include "ServerDbType.h"

#include "LoginFiles.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/ProxySettings.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"
#include "vorn/HVSYNCParser.h"

#include <QMap>

namespace {

constexpr int kDbTypeSet = 2;

// Collects the pairs of one parsed line; a repeated key keeps its last value.
class Record : public DataHandler {
public:
    void Data(const QString &value, const QString &key) override { values.insert(key, value); }
    void ClearData() override { values.clear(); }
    QMap<QString, QString> values;
};

} // namespace

ServerDbType::ServerDbType(QObject *parent) : QObject(parent) {}

ServerDbType::~ServerDbType()
{
    // Keeps a run still under way from reporting to an object that is being destroyed.
    if (mExecuter)
        mExecuter->setDelegate(nullptr);
}

bool ServerDbType::isNewDbOutput(const QString &output)
{
    bool fresh = false;
    for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts)) {
        // A fresh record for each line keeps lines apart: "SUCCESS" on one and "new db" on the
        // next do not add up to a match. One matching line is enough, and later lines do not undo
        // it.
        Record record;
        if (HVSYNCParser::ParseLineStr(line.trimmed(), record, 5) != 0)
            continue;
        if (record.values.value(QStringLiteral("message")) == QLatin1String("SUCCESS")
            && record.values.value(QStringLiteral("desc")) == QLatin1String("new db")) {
            LoginFiles::trace(QStringLiteral("considering new db"));
            fresh = true;
        }
    }
    return fresh;
}

bool ServerDbType::fetch(std::function<void(bool)> done)
{
    // The callback of a refused call is dropped and never called.
    if (mExecuter)
        return false;
    // Until the run ends, the older database is assumed and failure() shows nothing of an earlier
    // run.
    User::sharedUser()->setIsNewDBVornUser(false);
    mFailure = EngineFailure();
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    UtilityArgumentRequest request;
    request.proxyargument = ProxySettings::utilityArgument(
        ProxySettings::utilityProxy(PropertyList::readDictionary(files->pathForApplicationFile(AppFileCode::ProxySetting))));
    UtilityArgumentList list = files->getArgumentsForOperationType(kDbTypeSet, false, request, true);
    // Held for the length of the run; vornTaskFinished() lets go of them.
    mSecrets = list.secrets;
    mDone = std::move(done);
    mExecuter = std::make_unique<SVCommandExcecuter>();
    mExecuter->setCommandString(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mExecuter->setCommandArguments(list.arguments);
    mExecuter->setDelegate(this);
    mExecuter->performAsynchronousExecutionFor(0, QString());
    return true;
}

void ServerDbType::vornTaskFinished(SVCommandExcecuter *executer)
{
    if (executer != mExecuter.get())
        return;
    const QString output = executer->outStr();
    const QString error = executer->errorStr().trimmed();
    mFailure = EngineFailure::read(error);
    mSecrets.reset();
    // The executer is released once its call has returned.
    mExecuter.release()->deleteLater();
    bool fresh = false;
    // Error text beside real output does not decide: the output is still searched for the "new db"
    // line.
    if (!error.isEmpty() && output.trimmed().isEmpty()) {
        LoginFiles::trace(QStringLiteral("Error while fetching DB type %1, considering old db").arg(error));
    } else {
        LoginFiles::trace(QStringLiteral("Data from new db ruz : %1").arg(output.trimmed()));
        fresh = isNewDbOutput(output);
    }
    User::sharedUser()->setIsNewDBVornUser(fresh);
    // Moved out first, so the callback may call fetch() again, which stores a new callback,
    // without replacing the one that is running.
    if (auto done = std::move(mDone))
        done(fresh);
}
