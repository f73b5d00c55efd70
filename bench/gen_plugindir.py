#!/usr/bin/env python3
"""Writes a synthetic plugin directory for the whole-run benchmarks.

    gen_plugindir.py OUT_DIR --plugins N --objects M [--seed S]

OUT_DIR receives N plugin descriptors (*_pin.xml) with their icon and versioned
XSD files, and M default-object files (*_dfo.xml). The same seed always gives
the same file contents.

Plugins: five core types the default objects need (folder 1, user 19, user
group 20, relationship 46, custom role 57) and N - 5 generated types
"Bench.TypeNNNN" of kind "BenchTypeNNNN". The generated types come in small
families: the head of each family stands under the folder type and lists the
other members as children; members may name the head as parent, or a later
member as child, so the declared edges never form a cycle and the type graph
stays close to what real plugin sets give. About a tenth of the types carry
the exists-under-all-types or exists-above-all-types flag instead of explicit
edges. Most types are bound to one or two of the built-in root folders by
CUID; every type has rights, many have limits, roles and property rights, a
share has versioned XSDs, and every type names icon files of its own.

Default objects: folders (a tree below folder 23, parents by CUID, with
principal rights and roles), users under folder 19, groups under folder 20
(members by CUID in SI_DEFAULT_RELATIONSHIPS, principal rights),
relationship objects of type 46 and the role objects (type 57, below folder 56)
whose CUIDs the plugins' roles and the principal rights name.
"""

import argparse
import os
import random
import struct
import sys
import zlib
from xml.sax.saxutils import escape, quoteattr

CUID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_."

# Built-in objects the generated files refer to by CUID.
FOLDER_USERS_ID = 19
FOLDER_GROUPS_ID = 20
PUBLIC_FOLDER_CUID = "ASHnC0S_Pw5LhKFbZ.iA_j4"  # folder 23, the root of the folder tree
ROOT_FOLDERS = {  # built-in folders usable as root folders: CUID -> id
    PUBLIC_FOLDER_CUID: 23,
    "AVmJiqdOvoRBoU1vQCZydFE": 48,
    "AWigQI18AAZJoXfRHLzWJ2c": 18,
}
USERS_FOLDER_CUID = "AXhmigik4CBKra9ZYzR2ezE"
GROUPS_FOLDER_CUID = "AW7cVzZFpgFGjOVUdCiOpfE"
RELATIONSHIPS_FOLDER_CUID = "AYYjM86wh3BFpIxkt4m0XBc"
EVERYONE_GROUP_CUID = "AWiHvq39Xe9FtwJZUWJ31h0"    # built-in group 1
ADMIN_GROUP_CUID = "AS3BN0tYDc5DtiS5dx5ehNg"       # built-in group 2
ADMINISTRATOR_USER_ID = 12
ROLES_FOLDER_CUID = "AX7dVpEMMhxCgyFoCMDXUJY"    # folder 56, custom roles
ROLE_CUIDS = ["AVog52Tl72ZGvIReeqKndUA", "Acagufm667pEuwpfj0zYpaQ"]  # roles named by CUID
LEGACY_ROLES = {2: "Acagufm667pEuwpfj0zYpaQ", 3: "ARyVDaEmPM5BiH1em9k6utc",
                4: "AeiidL1fVJRMnQDqyKYJjC8", 5: "AVog52Tl72ZGvIReeqKndUA"}
LEGACY_ROLE_NUMBERS = sorted(LEGACY_ROLES)
PLUGIN_CATEGORY_FOLDERS = [27, 28, 29, 30]  # 26 needs a library file

RESERVED_CUIDS = set(ROOT_FOLDERS) | set(LEGACY_ROLES.values()) | {
    USERS_FOLDER_CUID, GROUPS_FOLDER_CUID, RELATIONSHIPS_FOLDER_CUID, ROLES_FOLDER_CUID,
    EVERYONE_GROUP_CUID, ADMIN_GROUP_CUID, "AXNWWTizCNNBrOt2AVUPfyE",
    "AeLq4SaDG0dEqgPyY4C1Tp8", "AcgOFGfhCzJEg.VjnPaidmI", "AfRWaT5_131NlLLf5bRMLKY",
}

CORE_TYPES = [  # (ProgID, kind, fixed type, category folder, root folder CUIDs)
    # Bound to folder 23 alone, so that the type decides the root folder of
    # every folder, also of built-in folders outside the tree (such as 49, which
    # the built-in rights ask about). With several root folders such a folder
    # would stand above no root folder, and the deployment would report it.
    ("KorvaVeltrane.Folder", "Folder", 1, 27, [PUBLIC_FOLDER_CUID]),
    ("KorvaVeltrane.User", "User", 19, 28, [USERS_FOLDER_CUID]),
    ("KorvaVeltrane.UserGroup", "UserGroup", 20, 28, [GROUPS_FOLDER_CUID]),
    ("KorvaVeltrane.Relationship", "Relationship", 46, 28, [RELATIONSHIPS_FOLDER_CUID]),
    ("KorvaVeltrane.CustomRole", "CustomRole", 57, 28, [ROLES_FOLDER_CUID]),
]
FOLDER_PROGID, FOLDER_KIND = CORE_TYPES[0][0], CORE_TYPES[0][1]
USER_PROGID, GROUP_PROGID, ROLE_PROGID = CORE_TYPES[1][0], CORE_TYPES[2][0], CORE_TYPES[4][0]

PROTECTED_PROPERTIES = ["SI_DESCRIPTION", "SI_KEYWORD", "SI_PROCESSINFO.SI_FORMAT", "SI_SCHEDULEINFO"]
ACCESS_KINDS = ["Add", "View", "Edit"]
ALL_TYPES_SHARE = 0.10


# --- XML building -------------------------------------------------------------

def prop(name, typ, value, version=0):
    return ("property", name, typ, str(value), version)


def bag(name, children, typ="Bag", version=0):
    return ("propertybag", name, typ, children, version)


def array(name, elements, version=0):
    """An array bag: SI_TOTAL and elements "1".."N". An element is either a
    (type, value) pair or a list of child nodes (a nested bag)."""
    children = [prop("SI_TOTAL", "Long", len(elements))]
    for index, element in enumerate(elements, start=1):
        if isinstance(element, list):
            children.append(bag(str(index), element))
        else:
            children.append(prop(str(index), element[0], element[1]))
    return bag(name, children, "Array", version)


def strings(name, values):
    return array(name, [("String", v) for v in values])


def render(node, depth, out):
    kind, name, typ, content, version = node
    attrs = f"name={quoteattr(name)} type={quoteattr(typ)}"
    if version:
        attrs += f' version="{version}"'
    pad = "  " * depth
    if kind == "property":
        out.append(f"{pad}<property {attrs}>{escape(content)}</property>")
    else:
        out.append(f"{pad}<propertybag {attrs}>")
        for child in content:
            render(child, depth + 1, out)
        out.append(f"{pad}</propertybag>")


def descriptor_text(object_name, children, file_version=1):
    out = ['<?xml version="1.0" encoding="UTF-8"?>', f'<plugin version="{file_version}">']
    render(bag(object_name, children, "Infoobject"), 1, out)
    out.append("</plugin>")
    return "\n".join(out) + "\n"


# --- Small binary and schema files -------------------------------------------

def png_bytes(rgb):
    """A valid 16x16 single-colour PNG."""
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgb) * 16
    header = struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(row * 16)) + chunk(b"IEND", b""))


def xsd_text(element_name, major, minor):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" elementFormDefault="qualified">\n'
        f"  <!-- Processing options of {element_name}, schema version {major}.{minor} -->\n"
        f'  <xs:element name="{element_name}">\n'
        "    <xs:complexType>\n"
        "      <xs:sequence>\n"
        '        <xs:element name="Format" type="xs:string"/>\n'
        f'        <xs:element name="Level{major}{minor}" type="xs:int" minOccurs="0"/>\n'
        "      </xs:sequence>\n"
        "    </xs:complexType>\n"
        "  </xs:element>\n"
        "</xs:schema>\n")


# --- The plan of a directory --------------------------------------------------

class CuidSource:
    """Unique, valid CUIDs: 'A' and 22 characters of the CUID alphabet."""

    def __init__(self, rng):
        self.rng = rng
        self.used = set(RESERVED_CUIDS)

    def next(self):
        while True:
            cuid = "A" + "".join(self.rng.choice(CUID_ALPHABET) for _ in range(22))
            if cuid not in self.used:
                self.used.add(cuid)
                return cuid


class Plugin:
    def __init__(self, progid, kind, file_stem):
        self.progid, self.kind, self.file_stem = progid, kind, file_stem
        self.cuid = None
        self.fixed_type = 0
        self.category = 29
        self.parents, self.children = [], []
        self.under_all = self.above_all = False
        self.root_folders = []
        self.icons, self.xsd_versions = [], []
        self.flags = {}
        self.rights, self.limits, self.roles, self.property_rights = [], [], [], []

    @property
    def file_name(self):
        return self.file_stem + "_pin.xml"


def plan_rights(rng):
    """1..4 distinct rights; some carry the flag-29 or type-independent mark."""
    rights = []
    for right_id in sorted(rng.sample(range(1, 65), rng.randint(1, 4))):
        right = [prop("SI_ID", "Long", right_id)]
        roll = rng.random()
        if roll < 0.15:
            right.append(prop("SI_RIGHT_FLAG_29", "Bool", "true"))
        elif roll < 0.25:
            right.append(prop("SI_RIGHT_TYPE_INDEPENDENT", "Bool", "true"))
        rights.append((right_id, right))
    return rights


def plan_roles(rng, right_ids):
    roles = []
    for number in range(rng.randint(1, 3)):
        role = ([prop("SI_CUID", "String", ROLE_CUIDS[number % 2])] if number < 2
                else [prop("SI_VALUE", "Long", rng.choice(LEGACY_ROLE_NUMBERS))])
        chosen = sorted(rng.sample(right_ids, rng.randint(1, len(right_ids))))
        role.append(array("SI_ROLE_RIGHTS", [[prop("SI_ID", "Long", r)] for r in chosen]))
        roles.append(role)
    return roles


def plan_property_rights(rng, kind, right_ids):
    """Access entries: SI_RIGHT, SI_TOTAL and property entries "1".."N"."""
    entries = []
    for access in rng.sample(ACCESS_KINDS, rng.randint(1, 2)):
        names = rng.sample(PROTECTED_PROPERTIES, rng.randint(1, 3))
        properties = []
        for name in names:
            entry = [prop("SI_PROPERTY_NAME", "String", name)]
            if rng.random() < 0.7:
                entry.append(prop("SI_ID", "Long", rng.choice(right_ids)))
                if rng.random() < 0.3:
                    entry.append(prop("SI_KIND", "String", kind))
            else:
                ids = rng.sample(right_ids, min(2, len(right_ids)))
                entry.append(array("SI_PROPERTY_RIGHT_IDS", [[prop("SI_ID", "Long", r)] for r in ids]))
            properties.append(bag(str(len(properties) + 1), entry))
        access_entry = [prop("SI_RIGHT", "String", access), prop("SI_TOTAL", "Long", len(properties))]
        entries.append(access_entry + properties)
    return entries


def plan_core_plugins(cuids):
    plugins = []
    for progid, kind, fixed_type, category, roots in CORE_TYPES:
        plugin = Plugin(progid, kind, "core_" + kind.lower())
        plugin.cuid, plugin.fixed_type, plugin.category = cuids.next(), fixed_type, category
        plugin.root_folders = roots
        plugin.icons = [plugin.file_stem + ".png"]
        plugins.append(plugin)
    folder, user, group, _, role = plugins
    folder.children = [FOLDER_PROGID]
    role.flags = {"SI_PLUGIN_IS_LEAF": "true"}
    group.children = [USER_PROGID, GROUP_PROGID]
    folder.rights = [(50, [prop("SI_ID", "Long", 50)]), (51, [prop("SI_ID", "Long", 51)])]
    user.rights = [(60, [prop("SI_ID", "Long", 60)])]
    return plugins


def plan_generated_plugins(rng, cuids, count):
    width = max(4, len(str(count)))
    plugins = []
    for number in range(1, count + 1):
        plugin = Plugin(f"Bench.Type{number:0{width}d}", f"BenchType{number:0{width}d}",
                        f"benchtype{number:0{width}d}")
        plugin.cuid = cuids.next()
        plugin.category = rng.choice(PLUGIN_CATEGORY_FOLDERS)
        plugins.append(plugin)

    flagged = set(rng.sample(range(count), round(count * ALL_TYPES_SHARE)))
    for index in sorted(flagged):
        if rng.random() < 0.5:
            plugins[index].under_all = True
        else:
            plugins[index].above_all = True
    plan_families(rng, [p for i, p in enumerate(plugins) if i not in flagged])

    for plugin in plugins:
        plan_plugin_content(rng, plugin)
    return plugins


def plan_families(rng, plugins):
    """Families of 4..10 types: the head stands under the folder type and lists
    the members as children; members may repeat the edge from their side or
    name a later member as child, so the declared edges never form a cycle."""
    start = 0
    while start < len(plugins):
        family = plugins[start:start + rng.randint(4, 10)]
        start += len(family)
        head, members = family[0], family[1:]
        head.parents = [FOLDER_PROGID]
        head.children = [m.progid for m in members]
        roots = choose_root_folders(rng)
        for position, member in enumerate(family):
            member.root_folders = roots
            if position == 0:
                continue
            if rng.random() < 0.5:
                member.parents.append(head.progid)
            later = family[position + 1:]
            if later and rng.random() < 0.3:
                member.children.append(rng.choice(later).progid)


def choose_root_folders(rng):
    roll = rng.random()
    if roll < 0.3:
        return []
    return rng.sample(list(ROOT_FOLDERS), 2 if roll > 0.85 else 1)


def plan_plugin_content(rng, plugin):
    if plugin.under_all or plugin.above_all:
        plugin.root_folders = choose_root_folders(rng)
    plugin.icons = [f"{plugin.file_stem}_{slot}.png" for slot in range(1, rng.randint(1, 3) + 1)]
    if rng.random() < 0.25:
        plugin.xsd_versions = sorted(rng.sample([(1, 0), (1, 1), (2, 0), (2, 5), (3, 0)], rng.randint(1, 3)))
    plugin.flags = {name: "true" for name, share in (
        ("SI_PLUGIN_SCHEDULABLE", 0.3), ("SI_PLUGIN_AUDITABLE", 0.3), ("SI_PLUGIN_DESTINATIONABLE", 0.05),
        ("SI_PLUGIN_HAS_URL", 0.2)) if rng.random() < share}
    if not plugin.children and not plugin.above_all and rng.random() < 0.2:
        plugin.flags["SI_PLUGIN_IS_LEAF"] = "true"
    plugin.rights = plan_rights(rng)
    right_ids = [right_id for right_id, _ in plugin.rights]
    if rng.random() < 0.5:
        plugin.limits = [[prop("SI_ID", "Long", limit), prop("SI_VALUE", "Long", rng.choice([10, 100, 1000]))]
                         for limit in range(1, rng.randint(1, 2) + 1)]
    if rng.random() < 0.6:
        plugin.roles = plan_roles(rng, right_ids)
    if rng.random() < 0.3:
        plugin.property_rights = plan_property_rights(rng, plugin.kind, right_ids)


def plugin_descriptor(plugin):
    p = [prop("SI_CUID", "String", plugin.cuid), prop("SI_NAME", "String", plugin.progid)]
    if plugin.fixed_type:
        p.append(prop("SI_OBTYPE", "Long", plugin.fixed_type))
    p += [prop("SI_PARENTID", "Long", plugin.category),
          prop("SI_PLUGIN_KIND", "String", plugin.kind),
          prop("SI_PLUGIN_DESCRIPTOR_FILE", "String", plugin.file_name),
          prop("SI_VALUE", "String", plugin.kind.lower()),
          strings("SI_PLUGIN_ICON_FILENAMES", plugin.icons)]
    if plugin.xsd_versions:
        p.append(prop("SI_PLUGIN_XSD_FILENAME_BASE", "String", plugin.file_stem))
    p += [prop(name, "Bool", value) for name, value in sorted(plugin.flags.items())]
    if plugin.root_folders:
        p += [prop("SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER", "Bool", "true"),
              strings("SI_PLUGIN_ROOTFOLDER_CUIDS", plugin.root_folders)]
    if plugin.under_all:
        p.append(prop("SI_PLUGIN_EXISTS_UNDER_ALL_TYPES", "Bool", "true"))
    if plugin.above_all:
        p.append(prop("SI_PLUGIN_EXISTS_ABOVE_ALL_TYPES", "Bool", "true"))
    if plugin.parents:
        p.append(strings("SI_PLUGIN_PARENT_TYPES", plugin.parents))
    if plugin.children:
        p.append(strings("SI_PLUGIN_CHILD_TYPES", plugin.children))
    if plugin.rights:
        p.append(array("SI_RIGHTS", [right for _, right in plugin.rights]))
    if plugin.limits:
        p.append(array("SI_LIMITS", plugin.limits))
    if plugin.roles:
        p.append(array("SI_PLUGIN_ROLES", plugin.roles))
    if plugin.property_rights:
        p.append(bag("SI_PROPERTY_RIGHTS",
                     [prop("SI_TOTAL", "Long", len(plugin.property_rights))]
                     + [bag(str(i), entry) for i, entry in enumerate(plugin.property_rights, start=1)],
                     "Array"))
    return descriptor_text(plugin.progid, p)


# --- Default objects ----------------------------------------------------------

class DefaultObject:
    def __init__(self, category, number, name, cuid):
        self.category, self.number, self.name, self.cuid = category, number, name, cuid
        self.properties = []
        self.file_version = 1

    @property
    def file_name(self):
        return f"{self.category}_{self.number:06d}_dfo.xml"


def principal_rights(rng, principals, kinds):
    """SI_ADM_PRINCIPAL_RIGHTS for 1..3 principals given by CUID, with a role
    and/or explicit rights (Boolean and numeric, default or explicit scope)."""
    entries = []
    for principal in rng.sample(principals, min(len(principals), rng.randint(1, 3))):
        entry = [prop("SI_PRINCIPAL_CUID", "String", principal)]
        if rng.random() < 0.7:
            entry.append(bag("SI_ROLE", [prop("SI_CUID", "String", rng.choice(ROLE_CUIDS))]))
        rights = []
        for _ in range(rng.randint(0, 3)):
            if rng.random() < 0.8:
                right = [prop("SI_ID", "Long", rng.choice([3, 8, 50, 51])), prop("SI_RIGHT_TYPE", "Long", 0),
                         prop("SI_VALUE", "Bool", rng.choice(["true", "false"]))]
                if rng.random() < 0.4:
                    right += [prop("SI_KIND", "String", FOLDER_KIND),
                              prop("SI_RIGHT_SCOPE", "String", rng.choice(["this", "descendants"])),
                              prop("SI_RIGHT_APPLIES_TO_KIND", "String", rng.choice(["Any"] + kinds))]
            else:
                right = [prop("SI_ID", "Long", 8), prop("SI_RIGHT_TYPE", "Long", 1),
                         prop("SI_VALUE", "Long", rng.randint(1, 100))]
            rights.append(right)
        if rights:
            entry.append(array("SI_RIGHTS", rights))
        entries.append(entry)
    return array("SI_ADM_PRINCIPAL_RIGHTS", entries)


def plan_default_objects(rng, cuids, count, kinds):
    """Shares of the M objects: users 30 %, groups 12 %, relationship objects
    3 % (at least one of each when M >= 8), the role objects that plugins and
    rights name (when M >= 8), folders the rest."""
    counts = {"user": count * 30 // 100, "group": count * 12 // 100, "relationship": count * 3 // 100}
    if count >= 8:
        counts = {k: max(1, v) for k, v in counts.items()}
    counts["role"] = len(LEGACY_ROLES) if count >= 8 else 0
    counts["folder"] = count - sum(counts.values())

    users = [DefaultObject("user", n, f"Bench User {n:06d}", cuids.next()) for n in range(1, counts["user"] + 1)]
    groups = [DefaultObject("group", n, f"Bench Group {n:06d}", cuids.next()) for n in range(1, counts["group"] + 1)]
    folders = [DefaultObject("folder", n, f"Bench Folder {n:06d}", cuids.next())
               for n in range(1, counts["folder"] + 1)]
    relations = [DefaultObject("relationship", n, f"Bench Relationship {n:06d}", cuids.next())
                 for n in range(1, counts["relationship"] + 1)]
    roles = [DefaultObject("role", number, f"Bench Role {number}", cuid)
             for number, cuid in sorted(LEGACY_ROLES.items())[:counts["role"]]]
    principals = [g.cuid for g in groups] + [EVERYONE_GROUP_CUID, ADMIN_GROUP_CUID]
    right_kinds = kinds[:50]  # a handful of kinds suffices for applies-to rights

    for user in users:
        user.properties = [prop("SI_OBTYPE", "Long", 19), prop("SI_PROGID", "String", USER_PROGID),
                           prop("SI_PARENTID", "Long", FOLDER_USERS_ID),
                           prop("SI_DESCRIPTION", "String", f"Synthetic user {user.number}")]
    for group in groups:
        members = [("String", u.cuid) for u in rng.sample(users, min(len(users), rng.randint(1, 10)))]
        if rng.random() < 0.2:
            members.append(("Long", ADMINISTRATOR_USER_ID))
        group.properties = [prop("SI_PROGID", "String", GROUP_PROGID),
                            prop("SI_PARENT_CUID", "String", GROUPS_FOLDER_CUID),
                            prop("SI_DESCRIPTION", "String", f"Synthetic group {group.number}"),
                            bag("SI_DEFAULT_RELATIONSHIPS", [array("SI_VLT_GROUP_MEMBERS", members)]),
                            principal_rights(rng, [ADMIN_GROUP_CUID], right_kinds)]
    for index, folder in enumerate(folders):
        # The first folders hang below folder 23, every later one below a
        # folder before it: a tree with parents given by CUID.
        parent = (PUBLIC_FOLDER_CUID if index < max(3, len(folders) // 50)
                  else folders[rng.randrange(index)].cuid)
        folder.properties = [prop("SI_PROGID", "String", FOLDER_PROGID), prop("SI_PARENT_CUID", "String", parent)]
        if rng.random() < 0.2:
            folder.properties.append(prop("SI_OBJECT_CATEGORY", "Long", 1))
        if rng.random() < 0.1:
            folder.file_version = 2
            folder.properties.append(prop("SI_DESCRIPTION", "String", "Revised synthetic folder", version=2))
        else:
            folder.properties.append(prop("SI_DESCRIPTION", "String", f"Synthetic folder {folder.number}"))
        if rng.random() < 0.6:
            folder.properties.append(principal_rights(rng, principals, right_kinds))
    for relation in relations:
        target = rng.choice(groups).cuid if groups else ADMIN_GROUP_CUID
        relation.properties = [prop("SI_OBTYPE", "Long", 46), prop("SI_PARENTID", "Long", 46),
                               prop("SI_RELATION_TARGET_CUID", "String", target)]
    for role in roles:
        role.properties = [prop("SI_OBTYPE", "Long", 57), prop("SI_PROGID", "String", ROLE_PROGID),
                           prop("SI_PARENT_CUID", "String", ROLES_FOLDER_CUID)]
    return folders + users + groups + relations + roles


def default_object_descriptor(obj):
    props = [prop("SI_CUID", "String", obj.cuid), prop("SI_NAME", "String", obj.name)] + obj.properties
    return descriptor_text(obj.name, props, obj.file_version)


# --- Writing ------------------------------------------------------------------

def write_file(path, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode, **({} if mode == "wb" else {"encoding": "utf-8", "newline": "\n"})) as out:
        out.write(data)


def generate(out_dir, plugin_count, object_count, seed):
    rng = random.Random(seed)
    cuids = CuidSource(rng)
    plugins = plan_core_plugins(cuids) + plan_generated_plugins(rng, cuids, plugin_count - len(CORE_TYPES))
    objects = plan_default_objects(rng, cuids, object_count,
                                   [p.kind for p in plugins[len(CORE_TYPES):]])

    os.makedirs(out_dir, exist_ok=True)
    for plugin in plugins:
        write_file(os.path.join(out_dir, plugin.file_name), plugin_descriptor(plugin))
        for icon in plugin.icons:
            colour = zlib.crc32(icon.encode()) & 0xFFFFFF
            write_file(os.path.join(out_dir, icon), png_bytes(colour.to_bytes(3, "big")))
        for major, minor in plugin.xsd_versions:
            write_file(os.path.join(out_dir, f"{plugin.file_stem}.{major}.{minor}.xsd"),
                       xsd_text(plugin.kind + "Options", major, minor))
    for obj in objects:
        write_file(os.path.join(out_dir, obj.file_name), default_object_descriptor(obj))
    return len(plugins), len(objects)


def main(argv):
    parser = argparse.ArgumentParser(description="Write a synthetic plugin directory for the benchmarks.")
    parser.add_argument("out_dir", help="directory to write (created when missing; existing files are overwritten)")
    parser.add_argument("--plugins", type=int, required=True,
                        help=f"plugin descriptors (at least {len(CORE_TYPES) + 1})")
    parser.add_argument("--objects", type=int, required=True, help="default-object files")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    args = parser.parse_args(argv)
    if args.plugins <= len(CORE_TYPES) or args.objects < 0:
        parser.error(f"--plugins must be more than {len(CORE_TYPES)} and --objects not negative")
    written = generate(args.out_dir, args.plugins, args.objects, args.seed)
    print(f"{args.out_dir}: {written[0]} plugin descriptors, {written[1]} default-object files")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
