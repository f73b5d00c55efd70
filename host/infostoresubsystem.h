// The host's info store: the commit bracket and the batch commit in one transaction.
#pragma once

#include "InfoStoreSubsystem.h"
#include "commitbrackets.h"
#include "objectsubsystem.h"

namespace host {

class InfoStoreSubsystem : public IInfoStoreSubsystem {
public:
    InfoStoreSubsystem(ObjectSubsystem& objects, CommitBrackets& brackets) : m_objects(objects), m_brackets(brackets) {}

    void OpenCommitBracket() override;
    void CloseCommitBracket() override;
    // The objects that pass their filters are stored in one transaction; each
    // refused object is reported with a resource element carrying the error's
    // number and text. The option value is accepted and not interpreted.
    bool CommitBatch(const std::vector<InfoObjectPtr>& objects, int32_t option, std::vector<CommitError>& failures) override;

private:
    ObjectSubsystem& m_objects;
    CommitBrackets& m_brackets;
};

}  // namespace host
