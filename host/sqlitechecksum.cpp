/*
 * Computes and checks row checksums with a SQL function, row_sum, that each connection registers.
 * RowSumOf and RowSumOfParameters write the SQL call for a table's columns or for a statement's
 * parameters. FindDamagedRows compares each stored checksum with a fresh one, and AddChecksums
 * adds and fills the column in an older file. The sum covers the table name and then the columns
 * in the order kChecksummedTables lists them, so changing that list makes stored checksums
 * mismatch.
 */
#include "sqlitechecksum.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace host::sqlite {

const ChecksummedTable kChecksummedTables[4] = {
    {"objects",
     "id, cuid, guid, ruid, name, type, parent, owner, flags, version, last_modified, system_object, "
     "application_object, properties",
     "id"},
    {"acl", "object, principal, right_id, scope, applies_to, value", "object"},
    {"long_rights", "object, principal, right_id, scope, applies_to, value", "object"},
    {"roles", "object, principal, role", "object"},
};

const ChecksummedTable& ChecksummedTableNamed(const std::string& name) {
    for (const ChecksummedTable& table : kChecksummedTables)
        if (name == table.name)
            return table;
    // An unknown name is a programming error, hence logic_error rather than StoreError.
    throw std::logic_error("no checksummed table " + name);
}

namespace {

// A 64-bit sum, eight bytes a step. Each step is a bijection of the running
// value for a given input word, so a change confined to one word always
// changes the sum, and any other change does with near certainty. It detects
// damage; it is no defence against someone who means to forge a row (they
// could recompute the sum as easily as the store).
class RowHash {
public:
    void Add(const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (; size >= 8; bytes += 8, size -= 8) {
            uint64_t word;
            std::memcpy(&word, bytes, 8);
            Mix(word);
        }
        if (size > 0) {
            uint64_t word = 0;
            std::memcpy(&word, bytes, size);
            // With 3 tail bytes, the word holds them in its low bytes and holds the count 3 in its
            // top five bits.
            Mix(word ^ (uint64_t{size} << 59));  // a short tail differs from the same bytes padded
        }
    }
    uint64_t Value() const { return m_hash; }

private:
    void Mix(uint64_t word) {
        m_hash = (m_hash ^ word) * 0x9E3779B97F4A7C15ULL;
        m_hash ^= m_hash >> 32;
    }

    uint64_t m_hash = 0x6A09E667F3BCC909ULL;
};

void RowSum(sqlite3_context* context, int count, sqlite3_value** values) {
    RowHash hash;
    for (int i = 0; i < count; ++i) {
        const unsigned char type = static_cast<unsigned char>(sqlite3_value_type(values[i]));
        // The type byte goes in first, so the integer 5 and the text "5" give different sums.
        hash.Add(&type, 1);
        if (type == SQLITE_INTEGER) {
            const int64_t number = sqlite3_value_int64(values[i]);
            hash.Add(&number, sizeof number);
        } else if (type == SQLITE_FLOAT) {
            const double number = sqlite3_value_double(values[i]);
            hash.Add(&number, sizeof number);
        } else if (type != SQLITE_NULL) {
            const void* bytes = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(values[i]))
                                                    : sqlite3_value_blob(values[i]);
            const int size = sqlite3_value_bytes(values[i]);
            // The length goes in before the bytes and fixes where each value ends, so ("ab", "c")
            // and ("a", "bc") sum differently.
            hash.Add(&size, sizeof size);
            // A zero-length value can come back as a null pointer, and then its length alone
            // counts.
            if (bytes)
                hash.Add(bytes, static_cast<size_t>(size));
        }
    }
    sqlite3_result_int64(context, static_cast<int64_t>(hash.Value()));
}

std::string Joined(const std::string& columns, const std::string& prefix) {
    std::string out;
    size_t start = 0;
    // Splits on commas and strips leading spaces: "object, principal" with prefix "t." gives ",
    // t.object, t.principal".
    while (start < columns.size()) {
        size_t end = columns.find(',', start);
        if (end == std::string::npos)
            end = columns.size();
        std::string column = columns.substr(start, end - start);
        column.erase(0, column.find_first_not_of(' '));
        out += ", " + prefix + column;
        start = end + 1;
    }
    return out;
}

}  // namespace

void RegisterRowSum(sqlite3* db) {
    // The argument count -1 lets the function take any number of arguments, one per column of
    // whichever table it sums.
    sqlite3_create_function(db, "row_sum", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, RowSum,
                            nullptr, nullptr);
}

std::string RowSumOf(const ChecksummedTable& table, const std::string& prefix) {
    return std::string("row_sum('") + table.name + "'" + Joined(table.columns, prefix) + ")";
}

std::string RowSumOfParameters(const ChecksummedTable& table, int first) {
    // Columns are counted as commas plus one: acl has six, so first = 3 gives row_sum('acl', ?3,
    // ?4, ?5, ?6, ?7, ?8).
    const auto columns = static_cast<int>(std::count(table.columns, table.columns + std::strlen(table.columns), ',')) + 1;
    std::string out = std::string("row_sum('") + table.name + "'";
    for (int i = 0; i < columns; ++i)
        out += ", ?" + std::to_string(first + i);
    return out + ")";
}

std::vector<DamagedRow> FindDamagedRows(Database& db) {
    std::vector<DamagedRow> damaged;
    for (const ChecksummedTable& table : kChecksummedTables) {
        const std::string object = std::string("t.") + table.objectColumn;
        // IS NOT treats a NULL checksum as a value, so a row without a checksum counts as damaged.
        // The subquery looks up the cuid, which stays empty when no objects row has that id.
        Statement rows(db, "SELECT " + object + ", (SELECT cuid FROM objects WHERE id = " + object + ") FROM " +
                               table.name + " AS t WHERE t.checksum IS NOT " + RowSumOf(table, "t.") + " ORDER BY 1");
        while (rows.Step())
            damaged.push_back({table.name, rows.Int(0), rows.IsNull(1) ? std::string() : rows.Text(1)});
    }
    return damaged;
}

void AddChecksums(Database& db) {
    for (const ChecksummedTable& table : kChecksummedTables) {
        // The new column starts NULL on every row, which FindDamagedRows would report, so it is
        // filled at once.
        db.Exec(std::string("ALTER TABLE ") + table.name + " ADD COLUMN checksum INTEGER");
        db.Exec(std::string("UPDATE ") + table.name + " SET checksum = " + RowSumOf(table));
    }
}

}  // namespace host::sqlite
