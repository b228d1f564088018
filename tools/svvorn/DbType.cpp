// "--db-type": one record, "new db" when the account record has "new_db"
// true, "old db" otherwise.
#include "Commands.h"
#include "ExitCodes.h"
#include "Output.h"

namespace Svvorn {

int runDbType(RunContext &context)
{
    const bool fresh = context.account.settings().value(QStringLiteral("new_db")).toBool();
    context.streams.out.writeLine(Record()
                                      .add(QStringLiteral("message"), QStringLiteral("SUCCESS"))
                                      .add(QStringLiteral("desc"), fresh ? QStringLiteral("new db") : QStringLiteral("old db"))
                                      .toLine());
    return kExitOk;
}

} // namespace Svvorn
