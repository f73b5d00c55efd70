// Assertion reports: a broken expectation is reported (condition, message, source
// file and line) to a sink the host chooses, and processing goes on. An assertion
// never ends the process.
#pragma once

#include "foundation/format.h"

#include <functional>
#include <string>

struct AssertRecord {
    std::string file;
    int line;
    std::string condition;
    std::string message;
};

using AssertSink = std::function<void(const AssertRecord&)>;

namespace SAssertion {
void SetSink(AssertSink sink);  // an empty sink switches reporting off
bool ShouldAssert();
void Report(const char* file, int line, const std::string& condition, const std::string& message = {});
}  // namespace SAssertion

inline bool ShouldAssert() { return SAssertion::ShouldAssert(); }
inline void SAssert(const char* file, int line, const std::string& condition, const std::string& message = {}) {
    SAssertion::Report(file, line, condition, message);
}

// Reports when cond is false; the message arguments are formatted only then.
#define DEPLOY_ASSERT(cond, ...)                                                          \
    do {                                                                                \
        if (!(cond) && SAssertion::ShouldAssert())                                      \
            SAssertion::Report(__FILE__, __LINE__, #cond, SFormat(__VA_ARGS__));         \
    } while (0)

// Reports unconditionally with an explicit condition text.
#define DEPLOY_ASSERT_MSG(conditionText, ...)                                               \
    do {                                                                                \
        if (SAssertion::ShouldAssert())                                                 \
            SAssertion::Report(__FILE__, __LINE__, (conditionText), SFormat(__VA_ARGS__)); \
    } while (0)
