/*
 * Both functions use Reading::Engine, so kind and mentions() rest on the same phrases and case
 * rules.
 */
#include "protocol/EngineFailure.h"

bool EngineFailure::mentions(FailureKind k) const
{
    return FailureKinds::mentions(text, k, FailureKinds::Reading::Engine);
}

EngineFailure EngineFailure::read(const QString &text)
{
    return {text, FailureKinds::ofText(text, FailureKinds::Reading::Engine)};
}
