// Property ids of the property vocabulary. The names are registered in the
// static property map (wireobject.cpp); names compare without regard to case.
#pragma once

#include <cstdint>

using PropId = int32_t;

namespace PropIds {
// Each id here needs a row in kFixedNames built from the same identifier. Without that row,
// looking the name up registers it as a dynamic name with a different id, and PropertyName prints
// this id as "#" and its number.
constexpr PropId SI_VALUE = 1;
constexpr PropId SI_ID = 2;
constexpr PropId SI_NAME = 3;
constexpr PropId SI_OBJECT_CATEGORY = 4;
constexpr PropId SI_PARENTID = 21;
constexpr PropId SI_PROGID = 26;
constexpr PropId SI_KIND = 27;
constexpr PropId SI_PARENT_CUID = 28;
constexpr PropId SI_TOTAL = 32;
constexpr PropId SI_PLUGIN_FLAG_144 = 144;
constexpr PropId SI_PLUGIN_FLAG_145 = 145;
constexpr PropId SI_INSTANCE_PROGID = 155;
constexpr PropId SI_SERVER_NAME = 240;
constexpr PropId SI_PLUGIN_STRING_399 = 399;
constexpr PropId SI_PLUGIN_DESCRIPTOR_FILE = 400;
constexpr PropId SI_PLUGIN_STRING_405 = 405;
constexpr PropId SI_AUTH_FLAG_477 = 477;
constexpr PropId SI_AUTH_FLAG_478 = 478;
constexpr PropId SI_RELATIONS_REFRESH = 508;
constexpr PropId SI_PLUGIN_URL = 514;
constexpr PropId SI_PLUGIN_LOAD_STATE = 562;
constexpr PropId SI_PLUGIN_FLAG_567 = 567;
constexpr PropId SI_AUTH_FLAG_568 = 568;
constexpr PropId SI_PLUGIN_SCHEDULABLE = 572;
constexpr PropId SI_AUTH_FLAG_577 = 577;
constexpr PropId SI_PLUGIN_DESTINATIONABLE = 578;
constexpr PropId SI_PLUGIN_ROOTFOLDER_CUIDS = 587;
constexpr PropId SI_PLUGIN_KIND = 588;
constexpr PropId SI_PLUGIN_ROOTFOLDER_ID = 596;
constexpr PropId SI_PLUGIN_IS_LEAF = 613;
constexpr PropId SI_RIGHTS = 620;
constexpr PropId SI_PLUGIN_ROLES = 621;
constexpr PropId SI_ROLE_RIGHTS = 622;
constexpr PropId SI_RIGHT_FLAG_29 = 623;
constexpr PropId SI_LIMITS = 624;
constexpr PropId SI_RIGHT_TYPE_INDEPENDENT = 647;
constexpr PropId SI_PLUGIN_AUDITABLE = 680;
constexpr PropId SI_NAME_RESOURCE_ID = 770;
constexpr PropId SI_INDEX_VALUE_TYPE = 1708;
constexpr PropId SI_RELATION_TARGET_CUID = 1720;
constexpr PropId SI_LANGUAGE = 1740;
constexpr PropId SI_RELATION_TARGET_ID = 1758;
constexpr PropId SI_PLUGIN_XSD_TEXT = 1915;
constexpr PropId SI_PLUGIN_XSD_FILENAME = 1916;
constexpr PropId SI_DESCRIPTION_RESOURCE_ID = 1934;
constexpr PropId SI_PLUGIN_FLAG_1951 = 1951;
constexpr PropId SI_DESCRIPTOR_VERSION = 2204;
constexpr PropId SI_PROPERTY_RIGHTS = 2493;
constexpr PropId SI_DEFAULT_RELATIONSHIPS = 2512;
constexpr PropId SI_PLUGIN_XSDS = 2592;
constexpr PropId SI_XSD_MAJOR = 2593;
constexpr PropId SI_XSD_MINOR = 2594;
constexpr PropId SI_XSD_VALUE_PROP = 2595;
constexpr PropId SI_PLUGIN_XSD_FILENAME_BASE = 2600;
constexpr PropId SI_PLUGIN_HAS_URL = 2609;
constexpr PropId SI_DEFAULT_OBJECT_MARK = 2851;
constexpr PropId SI_PLUGIN_ICON_FILENAMES = 3072;
constexpr PropId SI_PLUGIN_PARENT_TYPES = 3222;
constexpr PropId SI_PLUGIN_EXISTS_UNDER_ALL_TYPES = 3223;
constexpr PropId SI_PLUGIN_EXISTS_ABOVE_ALL_TYPES = 3224;
constexpr PropId SI_PLUGIN_CHILD_TYPES = 3225;
constexpr PropId SI_PLUGIN_RIGHT_COLLECTION = 3248;
constexpr PropId SI_INDEX_FILE_PATH = 3278;
constexpr PropId SI_PROPERTY_RIGHT_IDS = 3400;
// Ids must stay distinct, because Add keeps only the first name given to an id. They must also
// stay below DynamicBase, or FindOrAdd could hand the same id out again to an unknown name.
constexpr PropId SI_SYSTEM_RIGHTS = 3420;

// Names without a binding id get ids of this project's choice from 5000 up.
constexpr PropId SI_PLUGIN_MUSTCREATEUNDERROOTFOLDER = 5000;
// The ids from 5000 run without gaps up to 5029, so the next free id in this block is 5030.
constexpr PropId SI_OBTYPE = 5001;
constexpr PropId SI_CUID = 5002;
constexpr PropId SI_GUID = 5003;
constexpr PropId SI_RUID = 5004;
constexpr PropId SI_OWNERID = 5005;
constexpr PropId SI_FLAGS = 5006;
constexpr PropId SI_VERSION = 5007;
constexpr PropId SI_UPDATE_TS = 5008;
constexpr PropId SI_DESCRIPTION = 5009;
constexpr PropId SI_OWNER = 5010;
constexpr PropId SI_ALIASES = 5011;
constexpr PropId SI_DISABLED = 5012;
constexpr PropId SI_VLT_GROUP_MEMBERS = 5013;
constexpr PropId ADM_NewPassword = 5014;
constexpr PropId SI_ADM_PRINCIPAL_RIGHTS = 5015;
constexpr PropId SI_PRINCIPAL_ID = 5016;
constexpr PropId SI_PRINCIPAL_CUID = 5017;
constexpr PropId SI_ROLE = 5018;
constexpr PropId SI_RIGHT_TYPE = 5019;
constexpr PropId SI_RIGHT_SCOPE = 5020;
constexpr PropId SI_RIGHT_APPLIES_TO_KIND = 5021;
constexpr PropId SI_RIGHT = 5022;
constexpr PropId SI_PROPERTY_NAME = 5023;
constexpr PropId SI_CLUSTER_NAME = 5024;
constexpr PropId SI_COMMUNICATION_PROTOCOL = 5025;
constexpr PropId SI_OptionsNewObjectInputDirectory = 5026;
constexpr PropId SI_OptionsReportLocationOnVIV = 5027;
// The deployment's own bookkeeping of unfinished start-up work.
constexpr PropId SI_DEPLOYMENT_PENDING = 5028;
// The last fixed id, 5029, leaves the whole span up to DynamicBase (1000000) unused by either
// fixed or dynamic names.
constexpr PropId SI_DEPLOYMENT_UNFINISHED = 5029;

// Names that are canonical decimal numbers ("1", "2", ...: array elements) map to
// ArrayElementBase + n, so the elements of an array bag sort in numeric order.
constexpr PropId ArrayElementBase = 0x40000000;
// ArrayElementMax is 0x3FFFFFFF (1073741823), so the largest element id is ArrayElementBase +
// 1073741823 = 0x7FFFFFFF, the top of PropId, and base + n never overflows. Its ten digits are
// also the longest element name ParseElementName accepts. Dynamic ids fill 1000000 up to
// 0x3FFFFFFF, which is 1072741824 ids, before FindOrAdd throws.
constexpr PropId ArrayElementMax = 0x7FFFFFFF - ArrayElementBase;
// Names the map does not know get ids from here up, in order of first use.
constexpr PropId DynamicBase = 1000000;
}  // namespace PropIds
