// The built-in default objects: the compiled-in table and the step that creates
// the missing ones.
#pragma once

#include "subsystem.h"

#include <cstdint>
#include <set>

// One property record of a built-in object row.
struct DefaultObjectProp {
    int kind = 0;                  // 1 String, 2 Long, 3 Short, 4 Double, 5 DateTime, 6 Boolean, 7 Int64, 8 Bag
    const char* name = nullptr;    // property name; null ends the list
    const char* text = nullptr;    // text value, or null
    double number = 0;             // number value
    uint32_t flags = 0;            // stored with the property
    uint32_t resource = 0;         // string resource of a String record without text
};

// One row of the built-in object table.
struct DefaultObjectRow {
    uint32_t type = 0;
    OBJECT_ID id = 0;
    OBJECT_ID parent = 0;
    OBJECT_ID owner = 0;
    uint32_t flags = 0;
    const char* name = nullptr;
    uint32_t nameResource = 0;
    const char* cuid = nullptr;
    DefaultObjectProp props[50] = {};
};

constexpr int g_obsCount = 29;
extern const DefaultObjectRow g_obs[g_obsCount];

// Creates the missing built-in objects in table order; returns the number of rows.
// `created`, when given, receives the ids of the objects created.
int BuildDefaultObjs(ISubsystemManager& manager, std::set<OBJECT_ID>& newObjects, std::set<OBJECT_ID>* created = nullptr);
// The CUID of built-in object `id`; null when the table has no such row or it has no CUID.
const char* BuiltInCuid(OBJECT_ID id);
// Builds a new, uncommitted object from one row.
void NewOb(InfoObjectPtr& out, const DefaultObjectRow& row, ISubsystemManager& manager);
