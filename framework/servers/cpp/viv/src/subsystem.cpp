// The subsystem error type, the errors every subsystem raises, and the subsystem
// manager's accessors.
#include "subsystem.h"

#include "InfoStoreSubsystem.h"
#include "foundation/logger.h"

// ---- ISubsystem::Error --------------------------------------------------------------

ISubsystem::Error::Error(int32_t number, int32_t category, std::string message, std::vector<std::string> args)
    : m_number(number), m_category(category), m_args(std::move(args)), m_message(std::move(message)) {
    // The stack dump is taken while the error is built, only when the logger allows stack dumps;
    // otherwise it stays empty until attachStackDump sets one.
    if (SLogger::CanStackDump()) m_stackDump = SStackWalk::StackWalkAll();
}

std::string ISubsystem::Error::text() const {
    // With no arguments the text ends at the parenthesis, e.g. number 42502, category 1 and
    // message "Out of memory" give "Out of memory (42502, 1)".
    std::string text = m_message + " (" + std::to_string(m_number) + ", " + std::to_string(m_category) + ")";
    if (m_args.empty()) return text;
    // Arguments are joined with ", " inside brackets, e.g. ObjectNotFound(25) gives "Object not
    // found (42025, 4) [25]".
    text += " [";
    for (size_t i = 0; i < m_args.size(); ++i) {
        if (i > 0) text += ", ";
        text += m_args[i];
    }
    text += "]";
    return text;
}

// ---- HostErrors ---------------------------------------------------------------------

namespace HostErrors {

ISubsystem::Error SubsystemNotAvailable() {
    return ISubsystem::Error(ErrorNumbers::SubsystemNotAvailable, 9, "Programmer error subsystem not available before use");
}

ISubsystem::Error OutOfMemory() { return ISubsystem::Error(ErrorNumbers::OutOfMemory, 1, "Out of memory"); }

ISubsystem::Error ObjectNotFound(OBJECT_ID id, const std::string& text) {
    // The id becomes the error's only argument, as decimal text.
    return ISubsystem::Error(ErrorNumbers::ObjectNotFound, 4, text, {std::to_string(id)});
}

ISubsystem::Error UnknownPlugin(const std::string& message, const std::string& key) {
    return ISubsystem::Error(ErrorNumbers::UnknownPlugin, 5122, message, {key});
}

}  // namespace HostErrors

// ---- ISubsystemManager ----------------------------------------------------------------

namespace {

// The subsystem, or error 42253 when the manager does not have it.
template <typename Subsystem>
Subsystem& Required(Subsystem* subsystem) {
    // A null from the manager's Find method becomes error 42253 here, so the Get accessors below
    // never hand out a reference through a null pointer.
    if (!subsystem) throw HostErrors::SubsystemNotAvailable();
    return *subsystem;
}

}  // namespace

// Each call asks the virtual Find method again; nothing is cached, so a subsystem that disappears
// later makes later calls throw.
IObjectSubsystem& ISubsystemManager::GetObjSys() { return Required(FindObjSys()); }
ISecuritySubsystem& ISubsystemManager::GetSecuritySys() { return Required(FindSecuritySys()); }
IPluginSubsystem& ISubsystemManager::GetPluginSys() { return Required(FindPluginSys()); }
ITypeSubsystem& ISubsystemManager::GetTypeSys() { return Required(FindTypeSys()); }
IInfoStoreSubsystem& ISubsystemManager::GetInfoStoreSys() { return Required(FindInfoStoreSys()); }
ICluster& ISubsystemManager::GetCluster() { return Required(FindCluster()); }
