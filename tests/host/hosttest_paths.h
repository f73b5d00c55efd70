// Where the build put its outputs: DEPLOY_BINARY_DIR when the test runner sets
// it, else the build directory above this test program (build/tests/host_tests);
// and where the sources are: DEPLOY_SOURCE_DIR.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace hosttest {

inline std::string BuildDirectory() {
    if (const char* fromEnvironment = std::getenv("DEPLOY_BINARY_DIR"); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().parent_path().string();
}

inline std::string BuildPath(const std::string& relative) {
    return BuildDirectory() + "/" + relative;
}

// A path in the source tree (shipped content, test data).
inline std::string SourcePath(const std::string& relative) {
    const char* fromEnvironment = std::getenv("DEPLOY_SOURCE_DIR");
#ifdef DEPLOY_SOURCE_DIR
    const std::string root = fromEnvironment && *fromEnvironment ? fromEnvironment : DEPLOY_SOURCE_DIR;
#else
    const std::string root = fromEnvironment && *fromEnvironment ? fromEnvironment : ".";
#endif
    return root + "/" + relative;
}

inline std::string ShippedPluginDirectory() {
    return SourcePath("framework/export/iface/XMLPinfiles");
}

}  // namespace hosttest

namespace hosttest {

// A default-object file for a folder below the public root folder (23), with
// `extraProperties` (property elements) inside its bag.
inline std::string FolderDescriptor(const std::string& cuid, const std::string& name, const std::string& extraProperties = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plugin version=\"1\">\n"
           "  <propertybag name=\"" + name + "\" type=\"Infoobject\">\n"
           "    <property name=\"SI_CUID\" type=\"String\">" + cuid + "</property>\n"
           "    <property name=\"SI_NAME\" type=\"String\">" + name + "</property>\n"
           "    <property name=\"SI_OBTYPE\" type=\"Long\">1</property>\n"
           "    <property name=\"SI_PARENTID\" type=\"Long\">23</property>\n" +
           extraProperties + "  </propertybag>\n</plugin>\n";
}

}  // namespace hosttest
