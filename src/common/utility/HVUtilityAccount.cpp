#include "utility/HVUtility.h"

#include "platform/PropertyList.h"
#include "utility/HVLocalizedString.h"

#include <atomic>

namespace {
std::atomic<int> gUserType{0};
}

void HVUtility::setUserTypeWithDedupState(bool dedup) { gUserType.store(dedup ? 2 : 0); }

bool HVUtility::isDedupServer() { return gUserType.load() == 2; }

int HVUtility::isDedupUser() { return gUserType.load(); }

bool HVUtility::shouldRetainLogs()
{
    const QVariantMap details = PropertyList::readDictionary(HVLocalizedString(QStringLiteral("RetainDetailsFile")));
    return details.value(QStringLiteral("ShouldRetainLogs")).toString() == QLatin1String("1");
}
