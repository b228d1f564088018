/*
 * Produces a file's follow-up record by copying the whole object, then clearing two fields.
 */
#include "records/SolvaneCoreOperationProgressModel.h"

SolvaneCoreOperationProgressModel SolvaneCoreOperationProgressModel::copy() const
{
    SolvaneCoreOperationProgressModel other = *this;
    other.mTotalQuotaSize = 0;
    other.mGotParseOutPut = false;
    return other;
}
