// The finish of a journal: read whole, checked when found at the start,
// then rolled back or, after a commit, cleaned up; the journal and its
// marker go when that is all done (FinishJournal, Journal.h, for one
// found at the start).
#pragma once
#include "setupwork/Journal.h"
#include "win/handles.h"

#include <string>

namespace setupwork::journal {

// Finishes the journal at journalPath through held, the handle it was
// written or read with (so that no other can open it meanwhile), which
// deletes it at the end.
FinishReport FinishHeld(const std::string& journalPath, win::UniqueFile held, const std::string& markerKey,
                        const JournalScope* scope, const ServerRegistrar* servers);

}  // namespace setupwork::journal
