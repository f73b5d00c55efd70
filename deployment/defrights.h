// The compiled-in rights of the built-in objects.
#pragma once

#include "rightspecs.h"

class CDeploy;

// Fills `map` with the rights and roles of built-in object `id`.
void DefaultRights(CDeploy* deploy, OBJECT_ID id, PrincipalToRightsMap& map, bool isPluginObject);

// Whether DefaultRights gives object `id` anything, without computing it.
bool HasDefaultRights(OBJECT_ID id, bool isPluginObject);
