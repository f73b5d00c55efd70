// The repository file: what it keeps across processes, what it refuses, and
// how it undoes a start-up that was cut short.
#include "hosttest_objects.h"
#include "hosttest_tempdir.h"
#include "memorystore.h"
#include "sqlitechecksum.h"
#include "sqlitedb.h"
#include "sqliteschema.h"
#include "sqlitestore.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>

namespace {

using host::SqliteStore;
using host::StoreError;
using host::StoreWrite;
using hosttest::MakeObject;

// These CUIDs are only compared. Fill gives CuidA to 2000 and CuidB to 2001. No object gets CuidC,
// so tests use it for new objects.
constexpr const char* CuidA = "AWiHvq39Xe9FtwJZUWJ31h0";
constexpr const char* CuidB = "AS3BN0tYDc5DtiS5dx5ehNg";
constexpr const char* CuidC = "Acagufm667pEuwpfj0zYpaQ";

class SqliteStoreTest : public ::testing::Test {
protected:
    // Each call opens the file at `path` again. Destroying the returned store closes the file,
    // which the tests use to stand for a process that ends.
    std::unique_ptr<SqliteStore> Open() { return SqliteStore::Open(path, SqliteStore::Access::ReadWrite); }
    std::unique_ptr<SqliteStore> OpenReadOnly() { return SqliteStore::Open(path, SqliteStore::Access::ReadOnly); }

    // Put wraps one object in a StoreWrite. Apply is the only way these tests change a store's
    // contents.
    static void Put(host::ObjectStore& store, const InfoObjectPtr& object) {
        StoreWrite write;
        write.puts.push_back(object);
        store.Apply(write);
    }

    // A write of `puts`, after deleting `deletes`.
    static StoreWrite Puts(std::vector<InfoObjectPtr> puts, std::vector<OBJECT_ID> deletes = {}) {
        StoreWrite write;
        write.puts.assign(puts.begin(), puts.end());
        write.deletes = std::move(deletes);
        return write;
    }

    static void Rename(host::ObjectStore& store, OBJECT_ID id, const char* name) {
        // Rename copies the stored snapshot into a new CInfoObject and puts the copy. The snapshot
        // Get returned is not changed in place.
        auto renamed = std::make_shared<CInfoObject>(*store.Get(id));
        renamed->SetName(SWCharString(name));
        Put(store, renamed);
    }

    // A repository with two objects, one of them with rights, written and closed.
    void MakeRepository() { Fill(*Open()); }

    // Turns the repository into one of schema version 1, as the store wrote
    // before rows carried checksums.
    void MakeVersion1() {
        // Each table that has a checksum column loses it.
        host::sqlite::Database db(path, SQLITE_OPEN_READWRITE);
        for (const char* table : {"objects", "acl", "long_rights", "roles", "undo_acl", "undo_long_rights", "undo_roles"})
            db.Exec(std::string("ALTER TABLE ") + table + " DROP COLUMN checksum");
        // Both marks of the schema version are set to 1: SQLite's user_version and the repository
        // table's schemaVersion row.
        db.Exec("PRAGMA user_version = 1; UPDATE repository SET value = '1' WHERE key = 'schemaVersion'");
    }

    static void Fill(host::ObjectStore& store) {
        // The access-list entry for 2000 comes in the same write as the new object 2001. A write
        // can therefore carry rights for an object written by an earlier write.
        Put(store, MakeObject(2000, 4, "first", 1, CuidA));
        StoreWrite rights;
        rights.puts.push_back(MakeObject(2001, 2000, "second", 1, CuidB));
        rights.acl.push_back({2000, host::AclEntry{1, 3, 1, 0xFFFE, true}});
        store.Apply(rights);
    }

    hosttest::TempDir dir;
    // `path` lies in a temporary directory that belongs to the fixture, so each test starts
    // without a repository file.
    std::string path = dir / "repo.db";
};

// Every field the store keeps is compared, the property bag included. A field lost or changed on
// its way through the file fails here under its own name.
void ExpectSameObject(const CInfoObject& expected, const CInfoObject& actual) {
    EXPECT_EQ(actual.GetId(), expected.GetId());
    EXPECT_EQ(actual.GetCUID(), expected.GetCUID());
    EXPECT_EQ(actual.GetGUID(), expected.GetGUID());
    EXPECT_EQ(actual.GetRUID(), expected.GetRUID());
    EXPECT_EQ(actual.GetName(), expected.GetName());
    EXPECT_EQ(actual.GetType(), expected.GetType());
    EXPECT_EQ(actual.GetParent(), expected.GetParent());
    EXPECT_EQ(actual.GetOwnerId(), expected.GetOwnerId());
    EXPECT_EQ(actual.GetFlags(), expected.GetFlags());
    EXPECT_EQ(actual.GetVersion(), expected.GetVersion());
    EXPECT_EQ(actual.GetLastModifyTime(), expected.GetLastModifyTime());
    EXPECT_EQ(actual.IsSystemObject(), expected.IsSystemObject());
    EXPECT_EQ(actual.IsApplicationObject(), expected.IsApplicationObject());
    EXPECT_TRUE(actual.Props() == expected.Props()) << "the property bags differ for object " << expected.GetId();
}

TEST_F(SqliteStoreTest, KeepsObjectsRightsCountersAndClusterAcrossReopening) {
    // The name holds UTF-8 bytes beyond ASCII. Type 1020 is the one PluginTypes lists after
    // reopening; the other object has type 1.
    auto rich = MakeObject(3000, 4, "Bericht \xC3\xBC\xE2\x82\xAC", 1020, CuidA);  // non-ASCII name
    rich->SetGUID(SGUID::Create());
    rich->SetRUID(SGUID::Create());
    rich->SetOwnerId(10);
    rich->SetFlags(ObjectFlags::PluginObject);
    rich->SetVersion(7);
    rich->SetLastModifyTime(SDateTime(1'765'000'000'123));
    rich->IsSystemObject(true);
    CWireObject& props = rich->Props();
    // The description contains &, =, ; and %. The property text stored in the file must give them
    // back unchanged.
    props.SetPropString(PropIds::SI_DESCRIPTION, SWCharString("a & b = c; 100%"), 0x80000);
    props.SetPropLong(PropIds::SI_VALUE, -42);
    props.SetPropBoolean(u"SI_PLUGIN_SCHEDULABLE", true);
    // Properties looked up by name add double, 64-bit and date values. 2^40 does not fit in 32
    // bits.
    props.SetPropDouble(CWireObject::LookupProperty("SI_TEST_RATIO"), 0.1);
    props.SetPropInt64(CWireObject::LookupProperty("SI_TEST_BIG"), int64_t{1} << 40);
    props.SetPropDateTime(CWireObject::LookupProperty("SI_TEST_WHEN"), SDateTime(86'400'000));
    // A name no vocabulary knows: it gets an id at run time, the file keeps the name.
    CWireObject& nested = props.SetPropBag(u"Lint_Plugin_Own_Setting");
    nested.SetPropLong(PropIds::SI_TOTAL, 1);
    // The nested bags, one of them keyed by element id 1, are compared through Props() == in
    // ExpectSameObject.
    nested.SetPropBag(CWireObject::ElementId(1)).SetPropString(PropIds::SI_NAME, SWCharString("inner"));

    auto plain = MakeObject(3001, 3000, "plain", 1, CuidB);
    {
        auto store = Open();
        StoreWrite write;
        write.puts = {rich, plain};
        write.acl.push_back({3001, host::AclEntry{1, 0x20000003, 2, 19, false}});
        write.longRights.push_back({3001, host::LongRightEntry{2, 5, 1, 0xFFFE, 100}});
        write.roles.push_back({3001, host::RoleEntry{2, 4711}});
        store->Apply(write);
        // The cluster server list is kept in the same file and read back after reopening.
        store->SetClusterServers({"alpha", "beta"});
    }
    // The block above closed the store, so this store reads only what reached the file.
    auto store = Open();
    ASSERT_EQ(store->AllIds(), (std::vector<OBJECT_ID>{3000, 3001}));
    ExpectSameObject(*rich, *store->Get(3000));
    // 3001 was put without HasAcl. It received rights in the same write, and the flag stored in
    // the file shows that.
    EXPECT_EQ(store->Get(3001)->GetFlags() & ObjectFlags::HasAcl, ObjectFlags::HasAcl)
        << "the object that received rights keeps the access-list flag in the file";
    EXPECT_EQ(store->Acl(3001), (std::vector<host::AclEntry>{{1, 0x20000003, 2, 19, false}}));
    EXPECT_EQ(store->LongRights(3001), (std::vector<host::LongRightEntry>{{2, 5, 1, 0xFFFE, 100}}));
    EXPECT_EQ(store->Roles(3001), (std::vector<host::RoleEntry>{{2, 4711}}));
    EXPECT_EQ(store->ClusterServers(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(store->FindByCuid(SGUID(CuidB)), 3001u);
    EXPECT_EQ(store->PluginTypes(), std::vector<ObjectType>{1020});
    // After reopening, the counters continue above the highest stored id (3001) and type (1020).
    EXPECT_GT(store->AllocateObjectId(), 3001u);
    EXPECT_GT(store->AllocateObjectType(), 1020u);
}

// A process about to end takes the objects out of its store in one block. The
// store is empty afterwards, its counters stay, and the file keeps everything.
TEST_F(SqliteStoreTest, TakingTheContentsEmptiesTheMemoryAndLeavesCountersAndFileAlone) {
    MakeRepository();
    std::vector<std::pair<std::string, std::unique_ptr<host::ObjectStore>>> stores;
    stores.emplace_back("file", Open());
    auto memory = std::make_unique<host::MemoryStore>();
    // The memory store gets copies of the file's two objects plus the same right. Both kinds of
    // store then go through the same checks.
    for (OBJECT_ID id : stores.front().second->AllIds()) Put(*memory, std::make_shared<CInfoObject>(*stores.front().second->Get(id)));
    // Only the third member of StoreWrite is filled, with the access-list entry for 2000, as in
    // Fill.
    memory->Apply(StoreWrite{{}, {}, {{2000, host::AclEntry{1, 3, 1, 0xFFFE, true}}}, {}, {}, {}});
    stores.emplace_back("memory", std::move(memory));

    for (auto& [name, store] : stores) {
        SCOPED_TRACE(name);
        ASSERT_EQ(store->Size(), 2u);
        ASSERT_FALSE(store->Acl(2000).empty());
        // `held` keeps a reference to object 2001 across TakeContents and across the release of
        // the block it returns.
        const ConstInfoObjectPtr held = store->Get(2001);
        // TakeContents returns the store's whole contents as one opaque shared block. Releasing
        // that block frees the contents in one step, and the store itself is left empty.
        std::shared_ptr<const void> taken = store->TakeContents();
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(store->Size(), 0u);
        EXPECT_TRUE(store->AllIds().empty());
        EXPECT_EQ(store->Get(2000), nullptr);
        EXPECT_FALSE(store->FindByCuid(SGUID(CuidA)).has_value());
        EXPECT_TRUE(store->FindByName(SWCharString("second")).empty());
        EXPECT_TRUE(store->ChildrenOf(2000).empty());
        EXPECT_TRUE(store->FindByType(1).empty());
        EXPECT_TRUE(store->Acl(2000).empty());
        EXPECT_FALSE(store->HasRights(2000));
        // Taking the contents leaves the id counter where it was.
        EXPECT_GT(store->AllocateObjectId(), 2001u) << "the counters stay";
        taken.reset();
        EXPECT_EQ(held->GetName(), SWCharString("second")) << "an object held elsewhere outlives the block";
    }
    stores.clear();
    auto reopened = Open();
    // Only the memory was emptied: the file still holds both objects and the right.
    EXPECT_EQ(reopened->AllIds(), (std::vector<OBJECT_ID>{2000, 2001})) << "the file keeps every object";
    EXPECT_EQ(reopened->Acl(2000), (std::vector<host::AclEntry>{{1, 3, 1, 0xFFFE, true}}));
}

TEST_F(SqliteStoreTest, ARefusedWriteLeavesFileAndMemoryAsTheyWere) {
    MakeRepository();
    struct Case {
        const char* what;
        std::function<StoreWrite()> write;
    };
    // Each case must be refused whole. The first uses a CUID another object owns. The second
    // claims one new CUID for two different ids. The third gives a role to 9999, which does not
    // exist. The valid puts in the second and third cases must not be kept either.
    const Case cases[] = {
        {"a CUID that belongs to another object", [] { return Puts({MakeObject(2002, 4, "new", 1, CuidA)}); }},
        {"one new CUID for two objects of the same write, between other puts",
         [] {
             return Puts({MakeObject(2002, 4, "new", 1, CuidC), MakeObject(2003, 4, "valid", 1),
                          MakeObject(2004, 4, "also new", 1, CuidC)});
         }},
        {"rights for an object that does not exist, with a valid put in the same write",
         [] {
             StoreWrite w = Puts({MakeObject(2003, 4, "valid", 1)});
             w.roles.push_back({9999, host::RoleEntry{1, 2}});
             return w;
         }},
    };
    for (const Case& c : cases) {
        {
            auto store = Open();
            // The store holds its objects in memory and in the file. After the refusal the memory
            // still has two objects with 2000 named "first", and a reopened store shows the file
            // unchanged.
            EXPECT_THROW(store->Apply(c.write()), StoreError) << c.what;
            EXPECT_EQ(store->Size(), 2u) << c.what << ": the memory copy changed";
            EXPECT_EQ(store->Get(2000)->GetName(), SWCharString("first"));
        }
        auto reopened = Open();
        EXPECT_EQ(reopened->AllIds(), (std::vector<OBJECT_ID>{2000, 2001})) << c.what << ": the file changed";
        // A memory repository refuses it by itself, without a database behind it.
        host::MemoryStore memory;
        Fill(memory);
        EXPECT_THROW(memory.Apply(c.write()), StoreError) << c.what << ", memory repository";
        // The memory repository keeps its two objects after the refusal, as the file does.
        EXPECT_EQ(memory.AllIds(), (std::vector<OBJECT_ID>{2000, 2001})) << c.what << ", memory repository";
    }
}

TEST_F(SqliteStoreTest, AWriteMayGiveACuidTwiceToOneObjectOrToTheHeirOfAnObjectItDeletes) {
    struct Case {
        const char* what;
        std::function<StoreWrite()> write;
        const char* cuid;
        OBJECT_ID owner;
    };
    // Both writes are accepted. In the first, the same id 2002 takes CuidC twice, with another
    // object in between. In the second, 2002 takes CuidB from 2001, which the same write deletes.
    const Case cases[] = {
        {"one object put twice with one CUID",
         [] {
             return Puts({MakeObject(2002, 4, "put", 1, CuidC), MakeObject(2003, 4, "between", 1),
                          MakeObject(2002, 4, "put again", 1, CuidC)});
         },
         CuidC, 2002},
        {"the CUID of an object the same write deletes", [] { return Puts({MakeObject(2002, 4, "heir", 1, CuidB)}, {2001}); },
         CuidB, 2002},
    };
    for (const Case& c : cases) {
        // Each case starts from a new file, because each one changes who owns a CUID.
        std::filesystem::remove(path);
        MakeRepository();
        {
            auto store = Open();
            // After the write and after reopening, the CUID resolves to the expected owner, in the
            // file and in a memory repository alike.
            EXPECT_NO_THROW(store->Apply(c.write())) << c.what;
            EXPECT_EQ(store->FindByCuid(SGUID(c.cuid)), std::optional<OBJECT_ID>(c.owner)) << c.what;
        }
        auto reopened = Open();
        EXPECT_EQ(reopened->FindByCuid(SGUID(c.cuid)), std::optional<OBJECT_ID>(c.owner)) << c.what << ", reopened";
        host::MemoryStore memory;
        Fill(memory);
        EXPECT_NO_THROW(memory.Apply(c.write())) << c.what << ", memory repository";
        EXPECT_EQ(memory.FindByCuid(SGUID(c.cuid)), std::optional<OBJECT_ID>(c.owner)) << c.what << ", memory repository";
    }
}

TEST_F(SqliteStoreTest, IdsOfDeletedObjectsAreNeverHandedOutAgain) {
    {
        auto store = Open();
        // MakePlugin gives object 5000 type 1500. After the object is deleted no row is left, yet
        // the next process still allocates 5001 and 1501.
        auto plugin = hosttest::MakePlugin(5000, 1500, "Lint.Plugin");
        Put(*store, plugin);
        StoreWrite remove;
        remove.deletes = {5000};
        store->Apply(remove);
    }
    auto store = Open();
    EXPECT_EQ(store->Size(), 0u);
    EXPECT_EQ(store->AllocateObjectId(), 5001u) << "the counter stays above the deleted object";
    EXPECT_EQ(store->AllocateObjectType(), 1501u);
}

// Every row carries the access-list mark its object has in memory, however
// the rights arrived: with the object, after it, or before it was written again.
TEST_F(SqliteStoreTest, TheRowsCarryTheAccessListMarkOfTheMemoryCopy) {
    MakeRepository();  // rights for 2000 arrive with another object
    auto store = Open();
    // Everything below runs inside a start-up, and the flag columns are read through the store's
    // own connection. That connection sees the start-up's rows before EndStartup.
    store->BeginStartup();
    Put(*store, MakeObject(2002, 4, "plain"));
    Put(*store, MakeObject(2003, 4, "rights later"));
    StoreWrite withObject;
    withObject.puts.push_back(MakeObject(2004, 4, "rights with it"));
    withObject.acl.push_back({2004, host::AclEntry{1, 3, 1, 0xFFFE, true}});
    store->Apply(withObject);
    StoreWrite role;
    role.roles.push_back({2003, host::RoleEntry{2, 4711}});
    // A role alone, in a write of its own, marks 2003 after 2003 was stored. The long right adds a
    // second kind of entry in a later write.
    store->Apply(role);
    StoreWrite again;
    again.longRights.push_back({2003, host::LongRightEntry{1, 9, 1, 0xFFFE, 5}});
    store->Apply(again);
    Rename(*store, 2000, "written again");  // the copy written back lacks the mark

    for (OBJECT_ID id : store->AllIds()) {
        // -1 is the fallback passed to QueryInt when there is no value, and it equals no object's
        // flags.
        const int64_t rowFlags = store->Connection().QueryInt("SELECT flags FROM objects WHERE id = " + std::to_string(id), -1);
        EXPECT_EQ(rowFlags, int64_t{store->Get(id)->GetFlags()}) << "object " << id;
    }
    for (OBJECT_ID id : {2000u, 2003u, 2004u})
        EXPECT_TRUE(store->Get(id)->GetFlags() & ObjectFlags::HasAcl) << "object " << id;
    // 2002 never received rights, so neither its row nor its memory copy carries HasAcl.
    EXPECT_FALSE(store->Get(2002)->GetFlags() & ObjectFlags::HasAcl);
    store->EndStartup();
}

// Emptying an access list takes its rows and the object's mark off the file as
// off the memory copy; entries added by the same write mark it again; and a
// start-up cut short after emptying it puts the entries back.
TEST_F(SqliteStoreTest, AnEmptiedAccessListLeavesNoRowsNoMarkAndComesBackWithAStartupCutShort) {
    MakeRepository();
    {
        auto store = Open();
        StoreWrite more;
        // Before the start-up, 2000 gets a role and a long right next to its access-list entry,
        // and 2001 gets an entry of its own. The clearing then has all three kinds to remove.
        more.roles.push_back({2000, host::RoleEntry{2, 4711}});
        more.longRights.push_back({2000, host::LongRightEntry{1, 9, 1, 0xFFFE, 5}});
        more.acl.push_back({2001, host::AclEntry{2, 6, 1, 0xFFFE, true}});
        store->Apply(more);
        store->BeginStartup();
        StoreWrite clear;
        clear.clearedRights = {2000};
        store->Apply(clear);
        StoreWrite replace;
        replace.clearedRights = {2001};
        // The clearing and a new entry for 2001 come in one write. 2001 ends with only the new
        // entry and keeps HasAcl.
        replace.acl.push_back({2001, host::AclEntry{3, 7, 1, 0xFFFE, false}});
        store->Apply(replace);
        for (OBJECT_ID id : {2000u, 2001u}) {
            const int64_t rowFlags = store->Connection().QueryInt("SELECT flags FROM objects WHERE id = " + std::to_string(id), -1);
            EXPECT_EQ(rowFlags, int64_t{store->Get(id)->GetFlags()}) << "object " << id;
        }
        EXPECT_FALSE(store->Get(2000)->GetFlags() & ObjectFlags::HasAcl);
        EXPECT_TRUE(store->Get(2001)->GetFlags() & ObjectFlags::HasAcl);
        // The three counts together cover every kind of right 2000 had. Their sum must be zero.
        EXPECT_EQ(store->Connection().QueryInt("SELECT count(*) FROM acl WHERE object = 2000", -1) +
                      store->Connection().QueryInt("SELECT count(*) FROM roles WHERE object = 2000", -1) +
                      store->Connection().QueryInt("SELECT count(*) FROM long_rights WHERE object = 2000", -1),
                  0);
        EXPECT_EQ(store->Acl(2001), (std::vector<host::AclEntry>{{3, 7, 1, 0xFFFE, false}}));
        // No EndStartup: killed.
    }
    auto store = Open();
    // Opening the file again undoes the start-up that was cut short. 2000 gets back its entry,
    // role and long right, 2001 its original entry, and 2000 its flag.
    EXPECT_TRUE(store->InterruptedStartupUndone());
    EXPECT_EQ(store->Acl(2000), (std::vector<host::AclEntry>{{1, 3, 1, 0xFFFE, true}}));
    EXPECT_EQ(store->Roles(2000), (std::vector<host::RoleEntry>{{2, 4711}}));
    EXPECT_EQ(store->LongRights(2000).size(), 1u);
    EXPECT_EQ(store->Acl(2001), (std::vector<host::AclEntry>{{2, 6, 1, 0xFFFE, true}}));
    EXPECT_TRUE(store->Get(2000)->GetFlags() & ObjectFlags::HasAcl);

    StoreWrite clear;
    clear.clearedRights = {2000};
    // The same clearing outside a start-up lasts: after reopening, 2000 has no rights and no flag.
    store->Apply(clear);
    store.reset();
    auto reopened = Open();
    EXPECT_TRUE(reopened->Acl(2000).empty());
    EXPECT_TRUE(reopened->Roles(2000).empty());
    EXPECT_FALSE(reopened->Get(2000)->GetFlags() & ObjectFlags::HasAcl);
    EXPECT_EQ(reopened->Acl(2001).size(), 1u) << "only the emptied object loses its entries";
}

// A write that failed raised no counter in the file; one after it that stores
// a higher id than any before must still raise it, in and outside a start-up.
TEST_F(SqliteStoreTest, CountersFollowTheWritesTheFileKeptAfterOneFailed) {
    // Both passes run the same steps on a new file, once outside a start-up and once inside one.
    for (bool inStartup : {false, true}) {
        SCOPED_TRACE(inStartup ? "in a start-up" : "outside a start-up");
        std::filesystem::remove(path);
        {
            auto store = Open();
            if (inStartup)
                store->BeginStartup();
            Put(*store, hosttest::MakePlugin(5000, 1400, "kept"));
            // The hook throws at BeforeCommit. The write of 6000/1600 fails after its statements
            // have run but before they are committed.
            store->SetTransactionHook([](SqliteStore::TransactionPoint point) {
                if (point == SqliteStore::TransactionPoint::BeforeCommit)
                    throw StoreError("refused by the test");
            });
            EXPECT_THROW(Put(*store, hosttest::MakePlugin(6000, 1600, "refused")), StoreError);
            store->SetTransactionHook({});
            // 5500/1500 is above what the file holds but below the refused 6000/1600. The counters
            // expected at the end, 5501 and 1501, show that the refused numbers did not raise the
            // file's counters.
            Put(*store, hosttest::MakePlugin(5500, 1500, "stored after the refusal"));
            Rename(*store, 5500, "written again");
            StoreWrite remove;
            remove.deletes = {5000, 5500};
            // Rewriting and then deleting both objects leaves no rows, so only the counters
            // remember the numbers.
            store->Apply(remove);
            if (inStartup)
                store->EndStartup();
        }
        auto store = Open();
        EXPECT_EQ(store->Size(), 0u);
        // After reopening, the next numbers come from the counters the file kept.
        EXPECT_EQ(store->AllocateObjectId(), 5501u) << "above the deleted 5500, and 6000 never reached the file";
        EXPECT_EQ(store->AllocateObjectType(), 1501u);
    }
}

TEST_F(SqliteStoreTest, NumbersHandedOutButNeverStoredAreHandedOutAgainByTheNextProcess) {
    OBJECT_ID first;
    {
        auto store = Open();
        // Allocating an id stores nothing. The next process starts from the same counter and hands
        // out `first` again.
        first = store->AllocateObjectId();
        EXPECT_NE(store->AllocateObjectId(), first) << "within one process a number is handed out once";
    }
    EXPECT_EQ(Open()->AllocateObjectId(), first);
}

// A file that is not a repository of this schema is refused, with its name in
// the message, by every way of opening, and nothing of it or beside it changes.
TEST_F(SqliteStoreTest, RefusesFilesThatAreNotRepositoriesAndLeavesThemUnchanged) {
    // This creates a plain SQLite database without the store's schema and runs `sql` on it.
    auto makeDatabase = [](const std::string& file, const std::string& sql) {
        host::sqlite::Database db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.Exec(sql);
    };
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string says;
    };
    // The `says` field of each case is the text its error must contain. The newer-schema case
    // first creates a real repository, then raises both version marks to one past SchemaVersion.
    const Case cases[] = {
        {"a text file", [](const std::string& f) { hosttest::WriteBytes(f, "name,value\nalpha,1\n"); }, "not an SQLite database"},
        {"another application's database",
         [&](const std::string& f) { makeDatabase(f, "CREATE TABLE invoices(id INTEGER PRIMARY KEY, total REAL);"); },
         "another application"},
        {"a database with another application id",
         [&](const std::string& f) { makeDatabase(f, "PRAGMA application_id = 7; CREATE TABLE t(x);"); }, "another application"},
        {"a repository of a newer schema",
         [&](const std::string& f) {
             SqliteStore::Open(f, SqliteStore::Access::ReadWrite).reset();
             const std::string newer = std::to_string(host::sqlite::SchemaVersion + 1);
             makeDatabase(f, "PRAGMA user_version = " + newer + "; UPDATE repository SET value = '" + newer +
                                 "' WHERE key = 'schemaVersion';");
         },
         "schema version " + std::to_string(host::sqlite::SchemaVersion + 1)},
        {"a repository with an unreadable object",
         [&](const std::string& f) {
             auto store = SqliteStore::Open(f, SqliteStore::Access::ReadWrite);
             Put(*store, MakeObject(2000, 4, "first", 1, CuidA));
             store.reset();
             // The DELETE journal mode leaves the changed properties in the main file itself, so
             // the bytes taken below hold the whole database.
             makeDatabase(f, "PRAGMA journal_mode = DELETE; UPDATE objects SET properties = '3:garbage%' WHERE id = 2000;");
         },
         "object 2000"},
    };
    for (const Case& c : cases) {
        hosttest::TempDir caseDir;
        const std::string file = caseDir / "given.db";
        c.make(file);
        // The file's bytes and the directory listing are taken before opening. Each of the three
        // ways of opening must leave both unchanged, so no journal, log or copy may appear beside
        // the file.
        const std::string bytes = hosttest::ReadBytes(file);
        const auto listing = hosttest::Listing(caseDir.Path());
        const std::function<void()> opens[] = {
            [&] { SqliteStore::Open(file, SqliteStore::Access::ReadWrite); },
            [&] { SqliteStore::Open(file, SqliteStore::Access::ReadOnly); },
            [&] { SqliteStore::OpenScratchCopy(file); },
        };
        for (const auto& open : opens) {
            try {
                open();
                ADD_FAILURE() << c.what << " was opened";
            } catch (const StoreError& e) {
                // The error names both the file and the reason given for the case.
                EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << c.what << ": " << e.what();
                EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.what << ": " << e.what();
            }
            EXPECT_TRUE(hosttest::ReadBytes(file) == bytes) << c.what << " was changed";
            EXPECT_EQ(hosttest::Listing(caseDir.Path()), listing) << c.what << ": files appeared beside it";
        }
    }
}

// ---- a transaction caught between writing the file and deleting its journal -------------

// The state a process killed at the end of a commit in rollback-journal mode
// leaves: the file with the transaction's pages and the hot journal beside it.
// While it lives, every database opened through the default file system layer
// has its file and journal copied aside at the moment the journal is about to
// be deleted (the commit's last step); Restore() then puts that state back.
class CommitCaughtMidway {
public:
    // The copy of the default VFS differs only in xDelete. It is registered as the new default
    // (second argument 1), so databases opened later go through it. s_active lets the static
    // callback find this object, so only one instance may live at a time.
    explicit CommitCaughtMidway(const std::string& path) : m_path(path) {
        s_active = this;
        m_base = sqlite3_vfs_find(nullptr);
        m_vfs = *m_base;
        m_vfs.zName = "caught-midway";
        m_vfs.xDelete = &Delete;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~CommitCaughtMidway() {
        // The base VFS becomes the default again for the tests that follow.
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(m_base, 1);
        s_active = nullptr;
    }
    CommitCaughtMidway(const CommitCaughtMidway&) = delete;
    CommitCaughtMidway& operator=(const CommitCaughtMidway&) = delete;

    // Caught turns true once the deletion of this path's journal has been seen.
    bool Caught() const { return !m_journal.empty(); }
    // Writes the file and its hot journal as they were before the first commit's journal went.
    void Restore() const {
        // Any -wal and -shm files are removed, leaving the file and the rollback journal to
        // describe the database. The error_code absorbs the case where they do not exist.
        std::error_code ignored;
        std::filesystem::remove(m_path + "-wal", ignored);
        std::filesystem::remove(m_path + "-shm", ignored);
        hosttest::WriteBytes(m_path, m_file);
        hosttest::WriteBytes(m_path + "-journal", m_journal);
    }

private:
    // Only the first deletion of this path's journal is captured, because m_journal is empty only
    // until then; later commits leave the captured state alone. The file's bytes are read before
    // the real deletion is passed on, while the journal still makes them a pair.
    static int Delete(sqlite3_vfs*, const char* name, int syncDirectory) {
        CommitCaughtMidway& self = *s_active;
        if (self.m_journal.empty() && std::string(name) == self.m_path + "-journal") {
            self.m_file = hosttest::ReadBytes(self.m_path);
            self.m_journal = hosttest::ReadBytes(name);
        }
        return self.m_base->xDelete(self.m_base, name, syncDirectory);
    }

    // m_vfs copies the base's pAppData with everything else, so the callback reaches this object
    // through this pointer instead.
    static inline CommitCaughtMidway* s_active = nullptr;
    std::string m_path;
    sqlite3_vfs* m_base = nullptr;
    sqlite3_vfs m_vfs{};
    std::string m_file, m_journal;
};

// A process killed while it created the tables of a new repository leaves a
// file whose header already names a repository, and a hot journal that makes
// it empty again. Every way of opening sees the file as SQLite does after the
// journal is rolled back: an empty file, which a writer makes a repository.
TEST_F(SqliteStoreTest, ANewRepositoryCutShortWhileItsTablesWereCreatedOpensAsAnEmptyOne) {
    {
        CommitCaughtMidway caught(path);
        // Opening a new repository creates its tables in a commit. The first journal deletion seen
        // belongs to that commit.
        Open().reset();
        ASSERT_TRUE(caught.Caught()) << "the creation of the tables committed without a rollback journal";
        caught.Restore();
    }
    ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
    const std::string bytes = hosttest::ReadBytes(path);
    // Opening for reading must not roll the journal back, because that would write the file. The
    // read-only store and the scratch copy still read the rolled-back state: an empty repository.
    EXPECT_EQ(OpenReadOnly()->Size(), 0u);
    EXPECT_EQ(SqliteStore::OpenScratchCopy(path)->Size(), 0u);
    EXPECT_TRUE(hosttest::ReadBytes(path) == bytes) << "reading the file changed it";
    EXPECT_TRUE(std::filesystem::exists(path + "-journal")) << "reading the file rolled its journal back";

    {
        // A writer may roll the journal back. It finds an empty file, makes it a repository, and
        // after Fill the journal is gone.
        auto store = Open();
        EXPECT_EQ(store->Size(), 0u);
        Fill(*store);
    }
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    auto store = Open();
    EXPECT_EQ(store->AllIds(), (std::vector<OBJECT_ID>{2000, 2001}));
    EXPECT_GE(store->AllocateObjectId(), 2002u);
}

// Another application's database caught the same way, with a hot journal of
// a change of its own: refused by every way of opening, file and journal untouched.
TEST_F(SqliteStoreTest, AForeignDatabaseWithAHotJournalIsRefusedAndLeftWithItsJournal) {
    {
        // The table is created before CommitCaughtMidway exists, so the commit it catches is the
        // INSERT.
        host::sqlite::Database db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.Exec("CREATE TABLE invoices(id INTEGER PRIMARY KEY, total REAL);");
    }
    {
        CommitCaughtMidway caught(path);
        {
            host::sqlite::Database db(path, SQLITE_OPEN_READWRITE);
            db.Exec("INSERT INTO invoices VALUES (1, 9.5);");
        }
        ASSERT_TRUE(caught.Caught());
        caught.Restore();
    }
    const std::string bytes = hosttest::ReadBytes(path), journal = hosttest::ReadBytes(path + "-journal");
    const auto listing = hosttest::Listing(dir.Path());
    // Each way of opening must refuse the file as another application's. The file, its journal and
    // the directory listing stay as they were.
    const std::function<void()> opens[] = {
        [&] { Open(); },
        [&] { OpenReadOnly(); },
        [&] { SqliteStore::OpenScratchCopy(path); },
    };
    for (const auto& open : opens) {
        try {
            open();
            ADD_FAILURE() << "the foreign database was opened";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("another application"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(hosttest::ReadBytes(path) == bytes) << "the file was changed";
        EXPECT_TRUE(hosttest::ReadBytes(path + "-journal") == journal) << "the journal was changed";
        EXPECT_EQ(hosttest::Listing(dir.Path()), listing) << "files appeared beside it";
    }
}

TEST_F(SqliteStoreTest, OneWriterAtATimeWhileReadersSeeWhatWasCommitted) {
    MakeRepository();
    auto writer = Open();
    try {
        // While `writer` is open, a second open for writing fails with a message saying another
        // process is using the file.
        Open();
        ADD_FAILURE() << "a second writer opened the repository";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("another process is using it"), std::string::npos) << e.what();
    }
    Put(*writer, MakeObject(2002, 4, "third"));
    // The reader sees the third object as soon as Put has returned: outside a start-up, a write is
    // committed when Apply returns.
    EXPECT_EQ(OpenReadOnly()->Size(), 3u);
}

TEST_F(SqliteStoreTest, ReadingAndScratchCopiesNeverWriteTheFile) {
    MakeRepository();
    const std::string bytes = hosttest::ReadBytes(path);
    const auto listing = hosttest::Listing(dir.Path());

    auto reader = OpenReadOnly();
    EXPECT_EQ(reader->Size(), 2u);
    // A read-only store refuses writes with StoreError.
    EXPECT_THROW(Put(*reader, MakeObject(2002, 4, "refused")), StoreError);
    reader.reset();

    // The scratch copy takes a put and a delete, but only the copy holds them. The file's bytes,
    // the listing and a later open all still show the original two objects.
    auto copy = SqliteStore::OpenScratchCopy(path);
    Put(*copy, MakeObject(2002, 4, "only in the copy"));
    StoreWrite remove;
    remove.deletes = {2001};
    copy->Apply(remove);
    EXPECT_EQ(copy->AllIds(), (std::vector<OBJECT_ID>{2000, 2002}));
    copy.reset();

    EXPECT_TRUE(hosttest::ReadBytes(path) == bytes) << "the file changed";
    EXPECT_EQ(hosttest::Listing(dir.Path()), listing);
    EXPECT_EQ(Open()->AllIds(), (std::vector<OBJECT_ID>{2000, 2001}));
}

TEST_F(SqliteStoreTest, AStartupCutShortLeavesNothingOfItselfAndIsReportedAtTheNextOpen) {
    MakeRepository();
    OBJECT_ID created = 0;
    {
        auto store = Open();
        // Inside the start-up the writer sees its own rename, new object, role and deletion at
        // once. A reader opened meanwhile sees the file as it was, plus the UnfinishedStartup
        // mark.
        store->BeginStartup();
        Rename(*store, 2000, "renamed");
        // `created` comes back from AllocateObjectId in the next process, because nothing of the
        // start-up reached the file.
        created = store->AllocateObjectId();
        Put(*store, MakeObject(created, 2000, "created"));
        StoreWrite rights;
        rights.roles.push_back({2001, host::RoleEntry{2, 4711}});
        store->Apply(rights);
        StoreWrite remove;
        remove.deletes = {2001};
        store->Apply(remove);
        EXPECT_FALSE(store->Contains(2001)) << "the writer sees its own changes";

        auto reader = OpenReadOnly();
        EXPECT_TRUE(reader->UnfinishedStartup());
        EXPECT_EQ(reader->Get(2000)->GetName(), SWCharString("first")) << "a reader sees nothing of a running start-up";
        EXPECT_TRUE(reader->Contains(2001));
        // No EndStartup: the process ends here as if it had been killed.
    }
    {
        // After the kill, a reader still sees the mark and the old objects; only an open for
        // writing undoes the start-up.
        auto reader = OpenReadOnly();
        EXPECT_TRUE(reader->UnfinishedStartup());
        EXPECT_EQ(reader->AllIds(), (std::vector<OBJECT_ID>{2000, 2001}));
    }
    auto store = Open();
    EXPECT_TRUE(store->InterruptedStartupUndone());
    // RecoveredObjects is 0 here. The journal of an earlier version further below gives 2.
    EXPECT_EQ(store->RecoveredObjects(), 0u) << "nothing of the start-up had reached the file";
    EXPECT_EQ(store->AllIds(), (std::vector<OBJECT_ID>{2000, 2001}));
    EXPECT_EQ(store->Get(2000)->GetName(), SWCharString("first"));
    EXPECT_EQ(store->Acl(2000).size(), 1u);
    EXPECT_TRUE(store->Roles(2001).empty());
    EXPECT_EQ(store->AllocateObjectId(), created) << "the counters are where the start-up found them";
    store.reset();
    // The mark is cleared by the undo, so the next open reports nothing.
    EXPECT_FALSE(Open()->InterruptedStartupUndone()) << "the mark is cleared once the start-up is undone";
}

// Files of earlier versions journalled a start-up's changes piecewise (the
// state of each touched object before its first change): such a journal is
// still put back.
// A row changed outside the store (a flipped byte, another tool) no longer
// matches its checksum: every open refuses the file naming the object and
// leaves it unchanged, and the search for damaged rows lists it.
TEST_F(SqliteStoreTest, ARowChangedOutsideTheStoreIsRefusedNamingItsObject) {
    struct Case {
        const char* what;
        std::string change;
        std::string table;
        int64_t object;
    };
    // Each case changes one column of one row by plain SQL. FindDamagedRows must then report
    // exactly that table and object, and every open must refuse the file naming the object.
    const Case cases[] = {
        {"an owner", "UPDATE objects SET owner = 80 WHERE id = 2001", "objects", 2001},
        {"a name", "UPDATE objects SET name = 'firsT' WHERE id = 2000", "objects", 2000},
        {"the property text", "UPDATE objects SET properties = properties || ' ' WHERE id = 2001", "objects", 2001},
        {"the flags", "UPDATE objects SET flags = flags + 16 WHERE id = 2000", "objects", 2000},
        {"an access-list entry", "UPDATE acl SET value = 0 WHERE object = 2000", "acl", 2000},
        {"a role naming another principal", "UPDATE roles SET principal = 999 WHERE object = 2001", "roles", 2001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        {
            auto store = Open();
            Fill(*store);
            StoreWrite role;
            role.roles.push_back({2001, host::RoleEntry{2, 4711}});
            store->Apply(role);
        }
        {
            host::sqlite::Database db(path, SQLITE_OPEN_READWRITE);
            // Rows just written by the store all match their checksums.
            EXPECT_TRUE(host::sqlite::FindDamagedRows(db).empty());
            db.Exec(c.change);
            const auto damaged = host::sqlite::FindDamagedRows(db);
            ASSERT_EQ(damaged.size(), 1u);
            EXPECT_EQ(damaged[0].table, c.table);
            EXPECT_EQ(damaged[0].object, c.object);
        }
        const std::string bytes = hosttest::ReadBytes(path);
        // Both kinds of open refuse the file. The bytes compared afterwards show the refusals
        // changed nothing.
        for (const auto access : {SqliteStore::Access::ReadWrite, SqliteStore::Access::ReadOnly}) {
            try {
                SqliteStore::Open(path, access);
                ADD_FAILURE() << "the damaged file was opened";
            } catch (const StoreError& e) {
                EXPECT_NE(std::string(e.what()).find("object " + std::to_string(c.object)), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("does not match its checksum"), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(hosttest::ReadBytes(path), bytes) << "the damaged file changed";
    }
}

// Everything a store holds, as text: what a damaged file must never change
// without being refused.
std::string Snapshot(const host::ObjectStore& store) {
    // For each id, Snapshot lists the object's key fields and property text, then its access-list
    // entries and roles; long rights are not included. Two stores that give the same text hold the
    // same content as far as these tests compare.
    std::string text;
    for (OBJECT_ID id : store.AllIds()) {
        const ConstInfoObjectPtr object = store.Get(id);
        text += std::to_string(id) + " " + object->GetCUID().ToUtf8() + " " + object->GetName().ToUtf8() + " " +
                std::to_string(object->GetType()) + " " + std::to_string(object->GetParent()) + " " +
                std::to_string(object->GetOwnerId()) + " " + std::to_string(object->GetFlags()) + " " +
                object->Props().MakeURLA() + "\n";
        for (const auto& e : store.Acl(id))
            text += " acl " + std::to_string(e.principal) + "/" + std::to_string(e.right) + "/" + std::to_string(e.value) + "\n";
        for (const auto& e : store.Roles(id))
            text += " role " + std::to_string(e.principal) + "/" + std::to_string(e.role) + "\n";
    }
    return text;
}

// Single bytes flipped anywhere in a repository file: each open either refuses
// the file or reads exactly what was written (the byte was in unused space),
// never something else.
TEST_F(SqliteStoreTest, AFlippedByteIsRefusedOrChangesNothing) {
    {
        auto store = Open();
        Fill(*store);
        StoreWrite more;
        // 38 more objects, each with a role and an entry, make the file larger, so more of the
        // flips land in rows.
        for (OBJECT_ID id = 2002; id < 2040; ++id) {
            more.puts.push_back(MakeObject(id, 2000, ("object " + std::to_string(id)).c_str(), 1));
            more.roles.push_back({id, host::RoleEntry{2, 4711}});
            more.acl.push_back({id, host::AclEntry{1, 3, 1, 0xFFFE, true}});
        }
        store->Apply(more);
    }
    const std::string original = hosttest::ReadBytes(path);
    const std::string expected = Snapshot(*SqliteStore::Open(path, SqliteStore::Access::ReadOnly));
    // The fixed seed gives the same 1000 positions and bits in every run. The two constants make a
    // 64-bit linear congruential step.
    uint64_t state = 20261213;
    int refused = 0;
    for (int flip = 0; flip < 1000; ++flip) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The high bits (state >> 33) choose the byte, and state % 8 the bit within it.
        const size_t at = static_cast<size_t>(state >> 33) % original.size();
        std::string damaged = original;
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << (state % 8)));
        hosttest::WriteBytes(path, damaged);
        try {
            // Each damaged file is opened for reading only. It must throw StoreError or give
            // exactly the original snapshot.
            const std::string seen = Snapshot(*SqliteStore::Open(path, SqliteStore::Access::ReadOnly));
            EXPECT_EQ(seen, expected) << "byte " << at << " flipped was read as content";
        } catch (const StoreError&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);  // the flips reached the data, not only unused space
}

// A file of schema version 1 (no checksums) is read as it is, and the first
// open for writing gives its rows their checksums.
TEST_F(SqliteStoreTest, AVersion1FileIsReadAsItIsAndGetsChecksumsAtItsFirstOpenForWriting) {
    MakeRepository();
    MakeVersion1();
    const std::string bytes = hosttest::ReadBytes(path);
    // A read-only open reads the version 1 file without checksums and leaves its bytes as they
    // were. The upgrade waits for a writer.
    EXPECT_EQ(SqliteStore::Open(path, SqliteStore::Access::ReadOnly)->Get(2000)->GetName(), SWCharString("first"));
    EXPECT_EQ(hosttest::ReadBytes(path), bytes) << "reading changed the file";

    // The first open for writing upgrades the file. Afterwards the stored version is SchemaVersion
    // and every row has a matching checksum, so the owner changed by SQL is refused.
    EXPECT_EQ(Open()->Acl(2000).size(), 1u);

    host::sqlite::Database db(path, SQLITE_OPEN_READWRITE);
    EXPECT_EQ(host::sqlite::StoredSchemaVersion(db), host::sqlite::SchemaVersion);
    EXPECT_TRUE(host::sqlite::FindDamagedRows(db).empty());
    db.Exec("UPDATE objects SET owner = 80 WHERE id = 2001");
    EXPECT_THROW(Open(), StoreError) << "the upgraded file's rows are checked";
}

TEST_F(SqliteStoreTest, TheUndoJournalOfAnEarlierVersionIsPutBack) {
    MakeRepository();
    MakeVersion1();
    {
        host::sqlite::Database db(path, SQLITE_OPEN_READWRITE);
        // This writes by hand what a start-up of an earlier version left behind. It keeps an undo
        // row holding 2000's whole old row and its access-list entry, then changes 2000. It adds
        // an undo row with existed = 0 for the created 2002, then the startupInProgress mark.
        // Opening must restore 2000 and its right and remove 2002, two objects recovered.
        db.Exec("INSERT INTO undo_objects(id, existed, cuid, guid, ruid, name, type, parent, owner, flags, version, "
                "last_modified, system_object, application_object, properties) SELECT id, 1, cuid, guid, ruid, name, type, "
                "parent, owner, flags, version, last_modified, system_object, application_object, properties "
                "FROM objects WHERE id = 2000;"
                "INSERT INTO undo_acl SELECT * FROM acl WHERE object = 2000;"
                "UPDATE objects SET name = 'changed by the start-up' WHERE id = 2000; DELETE FROM acl WHERE object = 2000;"
                "INSERT INTO undo_objects(id, existed) VALUES (2002, 0);"
                "INSERT INTO objects(id, name, type, parent, owner, flags, version, last_modified, system_object, "
                "application_object, properties) SELECT 2002, 'created by the start-up', type, parent, owner, flags, "
                "version, last_modified, system_object, application_object, properties FROM objects WHERE id = 2001;"
                "INSERT INTO repository(key, value) VALUES ('startupInProgress', '1');");
    }
    auto store = Open();
    EXPECT_TRUE(store->InterruptedStartupUndone());
    EXPECT_EQ(store->RecoveredObjects(), 2u);
    EXPECT_EQ(store->AllIds(), (std::vector<OBJECT_ID>{2000, 2001}));
    EXPECT_EQ(store->Get(2000)->GetName(), SWCharString("first"));
    EXPECT_EQ(store->Acl(2000).size(), 1u) << "the rights of a restored object come back";
}

TEST_F(SqliteStoreTest, AWriteThatFailsInAStartupCostsOnlyItself) {
    MakeRepository();
    {
        auto store = Open();
        store->BeginStartup();
        Rename(*store, 2000, "renamed");
        // The hook refuses only the commit of the next write. The earlier rename stays, the
        // refused put and role are gone from memory, and later writes are taken. EndStartup keeps
        // the rename and the later object.
        store->SetTransactionHook([](SqliteStore::TransactionPoint point) {
            if (point == SqliteStore::TransactionPoint::BeforeCommit)
                throw StoreError("refused by the test");
        });
        StoreWrite refused;
        refused.puts.push_back(MakeObject(2002, 4, "refused"));
        refused.roles.push_back({2001, host::RoleEntry{2, 4711}});
        EXPECT_THROW(store->Apply(refused), StoreError);
        store->SetTransactionHook({});
        EXPECT_FALSE(store->Contains(2002));
        EXPECT_TRUE(store->Roles(2001).empty());
        Put(*store, MakeObject(2003, 4, "after"));
        store->EndStartup();
    }
    auto store = Open();
    EXPECT_FALSE(store->InterruptedStartupUndone());
    EXPECT_EQ(store->AllIds(), (std::vector<OBJECT_ID>{2000, 2001, 2003}));
    EXPECT_EQ(store->Get(2000)->GetName(), SWCharString("renamed"));
    EXPECT_TRUE(store->Roles(2001).empty());
}

// A write the file itself fails (no room, an I/O error) while SQLite keeps the
// transaction open loses the whole start-up all the same: its end says so and
// names the object, and the file keeps nothing of it.
TEST_F(SqliteStoreTest, AWriteTheFileFailsLosesTheStartupEvenWhenTheTransactionSurvives) {
    MakeRepository();
    {
        auto store = Open();
        store->BeginStartup();
        Rename(*store, 2000, "renamed");
        store->SetTransactionHook([](SqliteStore::TransactionPoint point) {
            if (point == SqliteStore::TransactionPoint::BeforeCommit)
                throw StoreError("database or disk is full", true);
        });
        EXPECT_THROW(Put(*store, MakeObject(2002, 4, "refused", 1, CuidC)), StoreError);
        store->SetTransactionHook({});
        EXPECT_THROW(Put(*store, MakeObject(2003, 4, "after")), StoreError) << "the lost start-up takes no more writes";
        try {
            store->EndStartup();
            ADD_FAILURE() << "a start-up that lost a write ended as a success";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("object 2002 (CUID ") + CuidC + ")"), std::string::npos) << e.what();
        }
    }
    auto store = Open();
    EXPECT_EQ(store->AllIds(), (std::vector<OBJECT_ID>{2000, 2001}));
    EXPECT_EQ(store->Get(2000)->GetName(), SWCharString("first"));
}

// SQLite ends the whole transaction after some failures (a full disk, an I/O
// error): the start-up's changes are gone from the file, and the memory copy
// must not keep them either.
TEST_F(SqliteStoreTest, WhenSqliteEndsTheStartupTransactionTheMemoryCopyGoesBackToTheFile) {
    MakeRepository();
    {
        auto store = Open();
        store->BeginStartup();
        Rename(*store, 2000, "renamed");
        Put(*store, MakeObject(2002, 4, "created"));
        StoreWrite changes;
        changes.roles.push_back({2001, host::RoleEntry{2, 4711}});
        changes.deletes = {2002};
        changes.puts.push_back(MakeObject(2003, 2001, "another"));
        store->Apply(changes);
        SqliteStore* writer = store.get();
        // The hook rolls the whole transaction back itself, as SQLite does after some failures,
        // and only then throws.
        store->SetTransactionHook([writer](SqliteStore::TransactionPoint point) {
            if (point == SqliteStore::TransactionPoint::BeforeCommit) {
                writer->Connection().Exec("ROLLBACK");
                throw StoreError("database or disk is full (simulated)");
            }
        });
        try {
            Put(*store, MakeObject(2004, 4, "the failing write"));
            ADD_FAILURE() << "the write did not fail";
        } catch (const StoreError& e) {
            // The error says the start-up's changes were lost and names the file.
            EXPECT_NE(std::string(e.what()).find("lost the changes of this start-up"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        store->SetTransactionHook({});
        // The memory copy has gone back to the file. 2000 is "first" with its one entry, 2001 has
        // no role, and 2002 and 2003 are gone.
        EXPECT_EQ(store->AllIds(), (std::vector<OBJECT_ID>{2000, 2001}));
        EXPECT_EQ(store->Get(2000)->GetName(), SWCharString("first"));
        EXPECT_EQ(store->Acl(2000).size(), 1u);
        EXPECT_TRUE(store->Roles(2001).empty());
        EXPECT_THROW(Put(*store, MakeObject(2005, 4, "later")), StoreError) << "a later write would leave half a start-up";
        EXPECT_FALSE(store->Contains(2005));
        // EndStartup refuses to report success, and the next open undoes the start-up as one that
        // was cut short.
        EXPECT_THROW(store->EndStartup(), StoreError) << "the start-up must not end as if it had been kept";
    }
    auto store = Open();
    EXPECT_TRUE(store->InterruptedStartupUndone());
    EXPECT_EQ(store->AllIds(), (std::vector<OBJECT_ID>{2000, 2001}));
    EXPECT_EQ(store->Get(2000)->GetName(), SWCharString("first"));
}

// A real full disk: the file may not grow. Whichever way SQLite takes the
// failure (the one write undone, or the whole transaction), the memory copy
// holds what the file keeps.
// Whether the writes are new objects (a row and a counter: a savepoint each)
// or objects written again larger (one statement each, no savepoint).
TEST_F(SqliteStoreTest, AFullDiskInAStartupLeavesTheMemoryCopyEqualToTheFile) {
    for (bool rewrites : {false, true}) {
        SCOPED_TRACE(rewrites ? "objects written again" : "new objects");
        std::filesystem::remove(path);
        MakeRepository();
        // In the rewrites pass, objects 3000 to 3199 exist in small form before the start-up. The
        // filler then writes them again larger instead of creating them.
        if (rewrites) {
            auto store = Open();
            for (OBJECT_ID id = 3000; id < 3200; ++id)
                Put(*store, MakeObject(id, 4, "small"));
        }
        std::vector<std::pair<OBJECT_ID, std::string>> inMemory;
        {
            auto store = Open();
            store->BeginStartup();
            const int64_t pages = store->Connection().QueryInt("PRAGMA page_count");
            // Allowing only 8 pages beyond the current size makes the file full after a few
            // objects with 6000-character descriptions.
            store->Connection().Exec("PRAGMA max_page_count = " + std::to_string(pages + 8));
            bool full = false;
            for (OBJECT_ID id = 3000; id < 3200 && !full; ++id) {
                auto object = MakeObject(id, 4, "filler");
                object->Props().SetPropString(PropIds::SI_DESCRIPTION, SWCharString(std::string(6000, 'x')), 0);
                try {
                    Put(*store, object);
                } catch (const StoreError&) {
                    full = true;
                }
            }
            ASSERT_TRUE(full) << "the file never filled up";
            for (OBJECT_ID id : store->AllIds())
                inMemory.emplace_back(id, store->Get(id)->GetName().ToUtf8());
            // Lifting the limit lets EndStartup commit whatever the transaction still holds. If
            // SQLite dropped the whole transaction, EndStartup throws, and the catch accepts that.
            store->Connection().Exec("PRAGMA max_page_count = 1073741823");
            try {
                store->EndStartup();
            } catch (const StoreError&) {
                // SQLite gave up the whole transaction: the start-up was lost, and says so.
            }
        }
        std::vector<std::pair<OBJECT_ID, std::string>> inFile;
        auto store = Open();
        for (OBJECT_ID id : store->AllIds())
            inFile.emplace_back(id, store->Get(id)->GetName().ToUtf8());
        // Ids and names in memory before the end must equal those in the reopened file, whichever
        // way the failure went.
        EXPECT_EQ(inFile, inMemory);
    }
}

// A file that refuses the start-up's very first write (it cannot be written at
// all) loses the start-up: later writes are refused too, and its end says so
// instead of reporting a start-up that saved nothing as one that wrote nothing.
TEST_F(SqliteStoreTest, AFileThatRefusesTheFirstWriteOfAStartupLosesItAndItsEndSaysSo) {
    MakeRepository();
    {
        auto store = Open();
        store->Connection().Exec("PRAGMA query_only = 1");  // every write is refused, also for root
        // The start-up begins on a connection that refuses writes. The first rename fails and the
        // memory copy keeps the old name.
        store->BeginStartup();
        EXPECT_THROW(Rename(*store, 2000, "renamed"), StoreError);
        EXPECT_EQ(store->Get(2000)->GetName(), SWCharString("first")) << "the memory copy stays with the file";
        try {
            Rename(*store, 2001, "renamed too");
            ADD_FAILURE() << "a later write of the lost start-up was taken";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find("changes were lost after a failed write"), std::string::npos) << e.what();
        }
        try {
            store->EndStartup();
            ADD_FAILURE() << "the end of a start-up that saved nothing reported success";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find("lost the changes of this start-up"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("readonly"), std::string::npos) << e.what();
            // The message lists every refused object with its CUID, in the order of the writes. It
            // also carries SQLite's reason, "readonly".
            const std::string refused = "Writes refused: object 2000 (CUID " + store->Get(2000)->GetCUID().ToUtf8() +
                                        "), object 2001 (CUID " + store->Get(2001)->GetCUID().ToUtf8() + ").";
            EXPECT_NE(std::string(e.what()).find(refused), std::string::npos) << e.what();
        }
    }
    auto store = Open();
    // Nothing was written, so the next open finds no start-up to undo.
    EXPECT_FALSE(store->InterruptedStartupUndone());
    EXPECT_EQ(store->Get(2000)->GetName(), SWCharString("first"));
}

TEST_F(SqliteStoreTest, AStartupThatEndsKeepsItsChangesAndOneThatWritesNothingLeavesTheFileAlone) {
    MakeRepository();
    {
        auto store = Open();
        store->BeginStartup();
        Put(*store, MakeObject(2002, 4, "kept"));
        store->EndStartup();
    }
    auto store = Open();
    EXPECT_EQ(store->RecoveredObjects(), 0u);
    EXPECT_TRUE(store->Contains(2002));
    store.reset();

    // A start-up with no writes leaves the file the same byte for byte.
    const std::string bytes = hosttest::ReadBytes(path);
    store = Open();
    store->BeginStartup();
    store->EndStartup();
    store.reset();
    EXPECT_TRUE(hosttest::ReadBytes(path) == bytes) << "a start-up that wrote nothing changed the file";
}

}  // namespace
