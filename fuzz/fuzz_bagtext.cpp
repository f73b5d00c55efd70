// libFuzzer target for the text form of property bags.
//
// Any input must either load or throw CWireObject::PropError; a failed load
// must leave the bag as it was; a loaded bag must survive MakeURLA/LoadURLA
// unchanged, and its text must be a fixed point (canonical).
#include "propbag/wireobject.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const CWireObject& Prefilled() {
    static const CWireObject bag = [] {
        CWireObject b;
        b.SetPropString(PropIds::SI_NAME, u"before");
        b.SetPropBag(PropIds::SI_RIGHTS).SetPropLong(PropIds::SI_TOTAL, 0, 3);
        return b;
    }();
    return bag;
}

[[noreturn]] void Fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "fuzz_bagtext: %s\ntext: %s\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CWireObject bag = Prefilled();
    try {
        bag.LoadURLA(input);
    } catch (const CWireObject::PropError&) {
        if (!(bag == Prefilled()))
            Fail("a failed load changed the bag", std::string(input));
        return 0;
    }

    const std::string text = bag.MakeURLA();
    CWireObject reloaded;
    try {
        reloaded.LoadURLA(text);
    } catch (const CWireObject::PropError& e) {
        Fail(e.what(), text);
    }
    if (!(reloaded == bag))
        Fail("the reloaded bag differs", text);
    if (reloaded.MakeURLA() != text)
        Fail("the text form is not canonical", text);
    return 0;
}
