/*
 * Supplies the host's string resources as a map from resource number to text. DefaultResources
 * builds the built-in table, and LoadResourceOverrides lays the entries of a JSON file over such a
 * table: it replaces the texts of numbers the table already holds and adds the numbers it does
 * not. A caller starts from the defaults and then applies the file, so any number the file leaves
 * out keeps its built-in text.
 */
#include "resources.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace host {

std::map<uint32_t, SWCharString> DefaultResources() {
    // A new map on each call, so overrides laid over one copy never reach another.
    return {
        // Folder names of the built-in objects.
        {61266, "Content Root"},
        {61264, "Personal Folders"},
        {61265, "Personal Categories"},
        {50084, "Temporary Storage"},
        {61234, "Search Indexes"},
        {61248, "Relationships"},
        {64043, "Custom Roles"},
        {48078, "Inboxes"},
        {49841, "System Configuration"},
        {47322, "Users"},
        {49842, "User Groups"},
        {61406, "Application Folders"},
        {49818, "Server Groups"},
        {49843, "Connections"},
        {46707, "Calendars"},
        {49844, "Plugins"},
        {49845, "Authentication Plugins"},
        {49846, "Content Plugins"},
        {49847, "Distribution Plugins"},
        {49848, "Administration Plugins"},
        {60408, "Server Plugins"},
        {49873, "Event Definitions"},
        {49872, "Service Definitions"},
        // Built-in users and groups: names and descriptions.
        {49831, "System"},
        {49832, "The account under which the server does its own work."},
        {49834, "The account of visitors who have not signed in."},
        {49836, "The account that administers the repository."},
        {49837, "Everyone"},
        {49838, "Every user of the repository belongs to this group."},
        {49839, "Administrators"},
        {49840, "Members of this group administer the repository."},
        // Event-log texts; % marks the argument.
        {61262, "The relationship default object %1 was not created because the server runs in a cluster. "
                "Start one server of the cluster alone to create it."},
        {61263, "The default object could not be written: %1"},
    };
}

void LoadResourceOverrides(const std::string& jsonFile, std::map<uint32_t, SWCharString>& table) {
    std::ifstream in(jsonFile);
    if (!in)
        throw std::runtime_error("Cannot open the resource file " + jsonFile);
    // ordered_json keeps the keys in file order, so the entries are applied in the order the file
    // lists them.
    nlohmann::ordered_json document;
    try {
        document = nlohmann::ordered_json::parse(in);
    } catch (const nlohmann::ordered_json::exception& e) {
        throw std::runtime_error("The resource file " + jsonFile + " is not valid JSON: " + e.what());
    }
    if (!document.is_object())
        throw std::runtime_error("The resource file " + jsonFile +
                                 " must hold one JSON object mapping resource numbers to texts");
    for (const auto& [key, value] : document.items()) {
        SWCharString number(key);
        int64_t parsed = 0;
        // The key must parse through ToInt64 and lie in 0..UINT32_MAX, so "-1" and "4294967296"
        // are both refused.
        if (!number.ToInt64(parsed) || parsed < 0 || parsed > UINT32_MAX)
            throw std::runtime_error("The resource file " + jsonFile + " has the key \"" + key +
                                     "\", which is not a resource number");
        if (!value.is_string())
            throw std::runtime_error("The resource file " + jsonFile + " gives resource " + key + " a value that is not a text");
        // Each entry is written at once, so a file that fails at a later key leaves the entries
        // before it already in table.
        table[static_cast<uint32_t>(parsed)] = SWCharString::FromUtf8(value.get<std::string>());
    }
}

}  // namespace host
