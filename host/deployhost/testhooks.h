// A test hook: stop the process with SIGKILL at a chosen transaction of the
// repository file, to show that a start-up cut short at any point is recovered.
//
//   DEPLOYHOST_TEST_KILL=after-commit:K    killed right after the K-th transaction committed
//   DEPLOYHOST_TEST_KILL=before-commit:K   killed inside the K-th transaction, before its COMMIT
//
// Transactions are counted from the opening of the file (K >= 1). Unset or
// malformed: no hook. Not meant for operators; the end-to-end tests set it.
#pragma once

#include "sqlitestore.h"

namespace deployhost {

void InstallTestKillSwitch(host::SqliteStore& store);

}  // namespace deployhost
