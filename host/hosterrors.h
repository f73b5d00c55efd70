// Errors that the reference host raises itself, beyond the numbers that the
// deployment module knows (ErrorNumbers in subsystem.h).
#pragma once

#include "subsystem.h"

#include <string>

namespace host {

namespace HostErrorNumbers {
constexpr int32_t ObjectWithoutId = 47001;       // commit of an object whose id is 0
constexpr int32_t StoreFailure = 47002;          // the store could not read or write
constexpr int32_t BracketUnbalanced = 47003;     // a commit bracket closed that is not open
constexpr int32_t UnsupportedQuery = 47004;      // query arguments the host does not know
constexpr int32_t ForeignSecurityContext = 47005;// a security context of another host
constexpr int32_t CountersExhausted = 47006;     // no object id or type number left
constexpr int32_t HostCategory = 0;
}  // namespace HostErrorNumbers

inline ISubsystem::Error HostError(int32_t number, const std::string& message, std::vector<std::string> args = {}) {
    return ISubsystem::Error(number, HostErrorNumbers::HostCategory, message, std::move(args));
}

}  // namespace host
