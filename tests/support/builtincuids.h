// CUIDs of built-in objects and roles that test descriptors refer to.
#pragma once

namespace builtin {

constexpr const char* kEveryoneGroupCuid = "AWiHvq39Xe9FtwJZUWJ31h0";        // group 1
constexpr const char* kAdministratorsGroupCuid = "AS3BN0tYDc5DtiS5dx5ehNg";  // group 2
constexpr const char* kAdministratorCuid = "AfRWaT5_131NlLLf5bRMLKY";        // user 12
constexpr const char* kUsersFolderCuid = "AXhmigik4CBKra9ZYzR2ezE";          // folder 19
constexpr const char* kGroupsFolderCuid = "AW7cVzZFpgFGjOVUdCiOpfE";         // folder 20
constexpr const char* kEveryoneRoleCuid = "Acagufm667pEuwpfj0zYpaQ";         // legacy role 2
constexpr const char* kAdminRoleCuid = "AVog52Tl72ZGvIReeqKndUA";            // legacy role 5

}  // namespace builtin
