// Every unit of the few system calls at once, for the files that have not
// yet moved to the ones they use: new code includes win/text.h,
// win/files.h, win/process.h, win/folders.h or win/drives.h itself.
#pragma once
#include "win/drives.h"
#include "win/files.h"
#include "win/folders.h"
#include "win/process.h"
#include "win/text.h"
