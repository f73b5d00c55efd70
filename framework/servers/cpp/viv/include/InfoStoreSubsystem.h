// The info store: commits in bulk.
#pragma once

#include "subsystem.h"

#include <string>
#include <vector>

class IInfoStoreSubsystem {
public:
    struct ResourceStringArg {
        std::string text;
    };
    struct ResourceElement {
        int32_t number = 0;
        std::vector<ResourceStringArg> args;
    };
    struct Resource {
        std::vector<ResourceElement> elements;
    };
    // The report of one failed commit.
    struct CommitError {
        OBJECT_ID id = 0;
        Resource resource;
        std::string text;  // printable form
    };

    virtual ~IInfoStoreSubsystem() = default;
    virtual void OpenCommitBracket() = 0;
    virtual void CloseCommitBracket() = 0;
    // Commits the objects (one transaction); false when any failed.
    virtual bool CommitBatch(const std::vector<InfoObjectPtr>& objects, int32_t option, std::vector<CommitError>& failures) = 0;
};
