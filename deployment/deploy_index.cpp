// Index objects: the objects described by the *_idx.xml files of the plugin
// directory, handed to the caller with fresh ids and never written to the
// repository here.
#include "deploy.h"

#include "foundation/locale.h"
#include "foundation/trace.h"
#include "pluginhandler.h"
#include "propbag/propids.h"

namespace {
constexpr OBJECT_ID kIndexFolderId = 44;  // built-in folder the index objects hang under
constexpr ObjectType kIndexObjectType = 44;
constexpr OBJECT_ID kIndexOwnerId = 12;   // built-in user that owns them

// The server's language as an RFC 1766 tag, passed through the locale number so
// that it takes the canonical form of the tag.
SWCharString ServerLanguageTag() {
    return SLocale::LcidToRfc1766(SLocale::Rfc1766ToLcid(SLocale::GetFullLanguageId()));
}

void PrepareIndexObject(CInfoObject& object, const SWCharString& filePath, IObjectSubsystem& objSys) {
    const SGUID cuid = object.GetCUID();
    object.SetId(objSys.NewObjectId());
    object.SetCUID(cuid);
    object.SetParent(kIndexFolderId);
    object.SetType(kIndexObjectType);
    object.SetPropString(PropIds::SI_INDEX_FILE_PATH, filePath, 0);
    object.SetOwnerId(kIndexOwnerId);

    SWCharString language;
    SWCharString valueType;
    if (!object.GetPropString(PropIds::SI_LANGUAGE, language) &&
        object.GetPropString(PropIds::SI_INDEX_VALUE_TYPE, valueType) && valueType.EqualsNoCase(u"string")) {
        object.SetPropString(PropIds::SI_LANGUAGE, ServerLanguageTag(), 0);
    }
}
}  // namespace

void CDeploy::GetIndexObjects(std::vector<InfoObjectPtr>& out) {
    DEPLOY_SCOPE_TRACE(6, "CDeploy::GetIndexObjects");
    if (Manager() == nullptr) throw HostErrors::SubsystemNotAvailable();
    IObjectSubsystem& objSys = Manager()->GetObjSys();

    SWCharString directory;
    GetPluginDirectory(directory, -1);
    std::vector<VersionedInfoObjectPtr> files;
    m_pluginHelper.ReadIndexObjectFiles(directory, files);

    for (const VersionedInfoObjectPtr& file : files) {
        const InfoObjectPtr& object = file->m_obj;
        out.push_back(object);
        PrepareIndexObject(*object, file->m_path, objSys);
    }
}
