#pragma once
// Runs the metadata check of the job runner's backups for accounts that do
// not deduplicate, one page at a time, in the account's dedup working
// folder. An account-level error in the utility's error file ends the run
// with the runner's message for it and tells the account's clients. Any
// file the utility did not find in sync is sent, answered or not.
#include "runner/RunnerMetadataPages.h"

class RunnerMetadataChecker : public RunnerMetadataPages {
public:
    Checker checkerFor(const Account &account) override;
};
