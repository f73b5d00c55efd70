// The JSON shape of a property bag: nested bags as arrays of properties, cut
// off below the deepest nesting a repository stores instead of recursing
// without bound.
#include "jsonshapes.h"

#include <gtest/gtest.h>

namespace {

using deployhost::json;

int Depth(const json& properties) {
    int depth = 0;
    const json* level = &properties;
    while (level->is_array() && !level->empty()) {
        ++depth;
        level = &(*level)[0]["value"];
    }
    return depth;
}

TEST(JsonShapes, BagsDeeperThanARepositoryStoresAreCutOffWithAMarker) {
    for (int bags : {3, CWireObject::MaxTextNesting, 2000}) {
        SCOPED_TRACE(std::to_string(bags) + " bags");
        CWireObject outer;
        CWireObject* bag = &outer;
        for (int i = 0; i < bags; ++i) bag = &bag->SetPropBag(u"Nested");
        bag->SetPropString(u"SI_DESCRIPTION", u"deep");

        const json properties = deployhost::PropertiesJson(outer);

        const bool cut = bags > CWireObject::MaxTextNesting;
        EXPECT_EQ(Depth(properties), cut ? CWireObject::MaxTextNesting + 1 : bags + 1);
        EXPECT_EQ(properties.dump().find("not shown") != std::string::npos, cut);
        EXPECT_EQ(properties.dump().find("\"deep\"") != std::string::npos, !cut);
    }
}

}  // namespace
