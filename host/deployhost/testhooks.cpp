/*
 * Reads DEPLOYHOST_TEST_KILL as "point:K" and installs a transaction hook on the store; any other
 * shape leaves the store without a hook.
 */
#include "testhooks.h"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace deployhost {

void InstallTestKillSwitch(host::SqliteStore& store) {
    const char* setting = std::getenv("DEPLOYHOST_TEST_KILL");
    if (!setting)
        return;
    std::string_view text(setting);
    auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return;
    std::string_view point = text.substr(0, colon), number = text.substr(colon + 1);
    long target = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), target).ec != std::errc() || target < 1)
        return;
    using Point = host::SqliteStore::TransactionPoint;
    Point when;
    if (point == "after-commit")
        when = Point::AfterCommit;
    else if (point == "before-commit")
        when = Point::BeforeCommit;
    else
        return;
    // The count rises at each BeforeCommit, so for after-commit:2 the kill comes at the
    // AfterCommit reached while the count is 2.
    auto seen = std::make_shared<long>(0);
    store.SetTransactionHook([when, target, seen](Point reached) {
        if (reached == Point::BeforeCommit)
            ++*seen;
        if (reached == when && *seen == target)
            std::raise(SIGKILL);
    });
}

}  // namespace deployhost
