// deployhost graph and explain: the object type graph as a picture, and why a
// type may or may not be created below a folder. Both run the start-up as
// query does (on a copy of --repo) and read the module's answers.
#pragma once

#include "commands.h"

#include <optional>
#include <string>

namespace deployhost {

// Graphviz DOT on stdout (`format` "dot"), or SVG through Graphviz's `dot`
// program ("svg"); with `folder`, only the types that may be created below it.
int RunGraphCommand(const SessionOptions& options, std::optional<OBJECT_ID> folder, const std::string& format,
                    const OutputOptions& output);

// Whether objects of type `progId` may be created below `folder`, and why:
// the folder's root folder, the root folders the type is bound to, and the
// chain of types in the graph from the folder's type to it (or that there is none).
int RunExplainCommand(const SessionOptions& options, OBJECT_ID folder, const std::string& progId, const OutputOptions& output);

}  // namespace deployhost
