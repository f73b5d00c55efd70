/*
 * Forwards the commit bracket to the outer bracket of the shared CommitBrackets and hands batch
 * commits to the object subsystem, turning each refusal it reports into a CommitError; the batch
 * succeeds only when nothing was refused.
 */
#include "infostoresubsystem.h"

namespace host {

void InfoStoreSubsystem::OpenCommitBracket() {
    m_brackets.OpenOuter();
}

void InfoStoreSubsystem::CloseCommitBracket() {
    m_brackets.CloseOuter();
}

bool InfoStoreSubsystem::CommitBatch(const std::vector<InfoObjectPtr>& objects, int32_t, std::vector<CommitError>& failures) {
    std::vector<ObjectSubsystem::BatchFailure> refused;
    m_objects.CommitMany(objects, refused);
    for (const auto& failure : refused) {
        CommitError error;
        error.id = failure.id;
        error.text = failure.error.text();
        error.resource.elements.push_back({failure.error.number(), {{error.text}}});
        failures.push_back(std::move(error));
    }
    return refused.empty();
}

}  // namespace host
