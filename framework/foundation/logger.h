// The foundation logger: decides whether stack dumps are attached to errors.
#pragma once

#include <string>

class SLogger {
public:
    static void Initialize();
    static void Terminate();
    static bool IsInitialized();
    static bool CanStackDump();
    static void SetStackDumps(bool allowed);
};

namespace SStackWalk {
// A text of the current call stack (best effort; empty when not available).
std::string StackWalkAll();
}
