// Info objects as the host hands them to subsystems.
#pragma once

#include "objmodel/infoobject.h"
