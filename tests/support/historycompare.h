// Comparison for the history checkers: the differences between the repository
// after a history and after a clean start, each named by a signature ("folder
// object: acl lacking": what the object is, which of its aspects differs, and
// which way), and the faults of the module known by their signatures.
#pragma once

#include "historygen.h"
#include "repositorydump.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace history {

struct Difference {
    std::string signature;
    std::string detail;
};

// What the object of a CUID is in a history's files: "folder object", "report
// plugin", ... or "built-in object".
std::string RoleOf(const History& h, const std::string& cuid);

// The objects that differ, one difference per aspect of an object that differs:
// its identity lines, each top-level property with what is nested in it, its
// access list, limits and roles. "extra": only the history's repository has the
// lines; "lacking": only the clean one; "differs": both. An object only one of
// them has is "left over" or "missing".
std::vector<Difference> CompareDumps(const History& h, const testsupport::Dump& clean, const testsupport::Dump& after);

// A fault of the module, by the signatures of the differences it makes ("*"
// stands for any text, as in a shell pattern) and what causes it.
struct KnownFault {
    std::vector<const char*> signatures;  // each shows in the default run of the in-process checker
    const char* diagnosis;
    // Signatures the fault also makes in longer runs (soaks), which the default
    // run need not show.
    std::vector<const char*> alsoInSoaks = {};
};

// The faults the module has now, for both checkers. The in-process checker's
// default run must show every pattern (so a pattern whose fault was fixed fails
// it until it is taken off); the checker with kills only uses the list to tell
// known differences from new ones.
extern const std::vector<KnownFault> kKnownFaults;

// Property names compare without regard to case, as everywhere in the repository.
bool Matches(const char* pattern, const std::string& signature);
// The first known fault with a pattern that matches, and that pattern.
std::optional<std::pair<const KnownFault*, const char*>> Known(const std::string& signature);

}  // namespace history
