// Every window of the program, for the entry and the handlers that open
// another unit's window.
#pragma once
#include "app/Main.h"
#include "install/Dirfrm.h"
#include "install/SetFrm.h"
#include "maintenance/setCheck.h"
#include "upgrade/infofrm.h"
#include "upgrade/infofrm2.h"
#include "upgrade/modifyFrm.h"
