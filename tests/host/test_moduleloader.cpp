// Loading the deployment module the way a server does.
#include "hosttest_paths.h"
#include "moduleloader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hosttest::BuildPath;

TEST(ModuleLoader, ErrorsNameThePathAndTheReason) {
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {"/nonexistent/libdeployment.so", "cannot open"},
        // A library that loads but does not export the factory.
        {BuildPath("framework/libframework.so"), "GetDeploymentSubsystem"},
    };
    for (const Case& c : cases) {
        try {
            host::ModuleLoader loader(c.path);
            ADD_FAILURE() << c.path << " was accepted as the module";
        } catch (const host::ModuleLoadError& e) {
            std::string text = e.what();
            EXPECT_NE(text.find(c.path), std::string::npos) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
    }
    host::ModuleLoader closed;
    EXPECT_THROW(closed.CreateSubsystem(), host::ModuleLoadError);
}

}  // namespace
